// The NetBIOS control block and adapter status. On Windows they come from <nb30.h>; the POSIX
// back end answers the same three commands and uses the same layout.
#ifndef TANDREL_PLATFORM_NETBIOS_H
#define TANDREL_PLATFORM_NETBIOS_H

#include "platform/win_names.h"

#if !defined(_WIN32)

#include <stdint.h>

// Names fill a fixed 16 bytes, padded rather than zero-terminated, so string functions must not be
// run on them.
#define NCBNAMSZ 16
#define NCBRESET 0x32
#define NCBASTAT 0x33
#define NCBENUM 0x37
#define NRC_GOODRET 0x00
#define NRC_BUFLEN 0x01
#define NRC_ILLCMD 0x03
#define NRC_BRIDGE 0x23

// Field order and widths are the layout itself: with 8-byte pointers, ncb_buffer sits at offset 8
// after four bytes of padding, and ncb_callname takes bytes 18 to 33.
typedef struct _NCB {
    UCHAR ncb_command;
    UCHAR ncb_retcode;
    UCHAR ncb_lsn;
    UCHAR ncb_num;
    UCHAR* ncb_buffer;
    uint16_t ncb_length;
    UCHAR ncb_callname[NCBNAMSZ];
    UCHAR ncb_name[NCBNAMSZ];
    UCHAR ncb_rto;
    UCHAR ncb_sto;
    void (*ncb_post)(struct _NCB*);
    UCHAR ncb_lana_num;
    UCHAR ncb_cmd_cplt;
    UCHAR ncb_reserve[18];
    HANDLE ncb_event;
} NCB;

// The fields pack without padding: the address takes bytes 0 to 5, duration starts at 10,
// xmit_success at 20 and name_count at 58, 60 bytes in all. Changing one width moves everything
// after it.
typedef struct _ADAPTER_STATUS {
    UCHAR adapter_address[6];
    UCHAR rev_major;
    UCHAR reserved0;
    UCHAR adapter_type;
    UCHAR rev_minor;
    uint16_t duration;
    uint16_t frmr_recv;
    uint16_t frmr_xmit;
    uint16_t iframe_recv_err;
    uint16_t xmit_aborts;
    uint32_t xmit_success;
    uint32_t recv_success;
    uint16_t iframe_xmit_err;
    uint16_t recv_buff_unavail;
    uint16_t t1_timeouts;
    uint16_t ti_timeouts;
    uint32_t reserved1;
    uint16_t free_ncbs;
    uint16_t max_cfg_ncbs;
    uint16_t max_ncbs;
    uint16_t xmit_buf_unavail;
    uint16_t max_dgram_size;
    uint16_t pending_sess;
    uint16_t max_cfg_sess;
    uint16_t max_sess;
    uint16_t max_sess_pkt_size;
    uint16_t name_count;
} ADAPTER_STATUS;

#endif

#endif
