// The file systems that live on a disk of this computer, by the type that statfs gives.
#ifndef TANDREL_PLATFORM_POSIX_FILE_SYSTEMS_H
#define TANDREL_PLATFORM_POSIX_FILE_SYSTEMS_H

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

} // namespace tandrel::platform::posix

#endif
