// The file systems that live on a disk of this computer, by the type that statfs gives and by the
// name that /proc/self/mountinfo gives (which the Win32 back end reads under Wine), and the rules
// for the network file systems whose options decide. No OS header: both back ends include it.
#ifndef TANDREL_PLATFORM_POSIX_FILE_SYSTEMS_H
#define TANDREL_PLATFORM_POSIX_FILE_SYSTEMS_H

#include <string.h>

namespace tandrel::platform::posix {

constexpr unsigned long kOverlayFs = 0x794C7630;

// Every change to one of these passes through this computer's kernel, so that its byte-range
// locks are seen by every user of the disk. type is statfs's f_type, cut to 32 bits.
inline bool is_local(unsigned long type) {
    switch (type) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // xfs
    case 0x9123683E: // btrfs
    case 0x01021994: // tmpfs
    case 0x858458F6: // ramfs
    case 0xF2F52010: // f2fs
    case 0x2FC12FC1: // zfs
    case 0xCA451A4E: // bcachefs
    case 0x3153464A: // jfs
    case 0x52654973: // reiserfs
    case 0x4D44:     // vfat
    case 0x2011BAB0: // exfat
    case 0x7366746E: // ntfs3
    case 0x482B:     // hfsplus
    case 0x3434:     // nilfs2
    case kOverlayFs: // overlayfs, which locks the file beneath
    case 0x15013346: // udf
        return true;
    default:
        return false;
    }
}

// The names of the types above, as mountinfo gives them; kept in step with is_local.
inline bool is_local_name(const char* type) {
    static const char* const kLocal[] = {
        "ext2",  "ext3",    "ext4",     "xfs",     "btrfs",    "tmpfs", "ramfs",
        "f2fs",  "zfs",     "bcachefs", "jfs",     "reiserfs", "vfat",  "exfat",
        "ntfs3", "hfsplus", "nilfs2",   "overlay", "udf",
    };
    for (const char* name : kLocal)
        if (strcmp(type, name) == 0) return true;
    return false;
}

// Whether the comma-separated options hold option, or (with prefix) one that begins with it.
inline bool has_option(const char* options, const char* option, bool prefix = false) {
    const size_t length = strlen(option);
    for (const char* at = options; *at != '\0';) {
        const size_t token = strcspn(at, ",");
        if (token >= length && strncmp(at, option, length) == 0 && (prefix || token == length))
            return true;
        at += token;
        if (*at == ',') ++at;
    }
    return false;
}

// NFSv4 sends its locks to the server unless local_lock keeps them here; the kernel's SMB client
// does unless nobrl keeps them here.
inline bool nfs_locks_reach_all(const char* options) {
    return has_option(options, "vers=4", true) &&
           (has_option(options, "local_lock=none") || has_option(options, "local_lock=flock"));
}
inline bool smb_locks_reach_all(const char* options) {
    return !has_option(options, "nobrl");
}

// The whole rule by mountinfo's names: a FUSE file system ("fuse", "fuse.sshfs", ...) keeps its
// locks on this computer, and anything not known is not trusted.
inline bool mount_locks_reach_all(const char* type, const char* options) {
    if (is_local_name(type)) return true;
    if (strcmp(type, "nfs") == 0 || strcmp(type, "nfs4") == 0) return nfs_locks_reach_all(options);
    if (strcmp(type, "cifs") == 0 || strcmp(type, "smb3") == 0) return smb_locks_reach_all(options);
    return false;
}

} // namespace tandrel::platform::posix

#endif
