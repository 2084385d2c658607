// What each kind of file system guarantees to the computers that share it, by the name and the
// options that /proc/self/mountinfo gives (which the Win32 back end reads under Wine too), and
// how a path's mount is found in that table. No OS header: both back ends include it.
#ifndef TANDREL_PLATFORM_POSIX_FILE_SYSTEMS_H
#define TANDREL_PLATFORM_POSIX_FILE_SYSTEMS_H

#include <stdlib.h>
#include <string.h>

#include "platform/platform.h"

namespace tandrel::platform::posix {

constexpr unsigned long kOverlayFs = 0x794C7630;

// The name, as mountinfo gives it, of a file system that lives on a disk of this computer, by
// statfs's f_type (cut to 32 bits); null for any other. Used where the mount is not listed, and
// where a disk of this computer is all that is to be told.
inline const char* local_type_name(unsigned long type) {
    switch (type) {
    case 0xEF53:
        return "ext4"; // ext2 and ext3 too
    case 0x58465342:
        return "xfs";
    case 0x9123683E:
        return "btrfs";
    case 0x01021994:
        return "tmpfs";
    case 0x858458F6:
        return "ramfs";
    case 0xF2F52010:
        return "f2fs";
    case 0x2FC12FC1:
        return "zfs";
    case 0xCA451A4E:
        return "bcachefs";
    case 0x3153464A:
        return "jfs";
    case 0x52654973:
        return "reiserfs";
    case 0x4D44:
        return "vfat";
    case 0x2011BAB0:
        return "exfat";
    case 0x7366746E:
        return "ntfs3";
    case 0x482B:
        return "hfsplus";
    case 0x3434:
        return "nilfs2";
    case 0x15013346:
        return "udf";
    default:
        return nullptr;
    }
}

// Every change to one of these passes through this computer's kernel, so that its byte-range
// locks and its exclusive creations hold for every user of the disk, and inotify reports every
// change. overlayfs is not among them: two overlays over one lower folder are two folders.
inline bool is_local_name(const char* type) {
    static const char* const kLocal[] = {
        "ext2",     "ext3", "ext4",     "xfs",  "btrfs", "tmpfs", "ramfs",   "f2fs",   "zfs",
        "bcachefs", "jfs",  "reiserfs", "vfat", "exfat", "ntfs3", "hfsplus", "nilfs2", "udf",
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

// Copies text into out of capacity bytes, cut if need be, always terminated.
inline void put_text(char* out, size_t capacity, const char* text, size_t length) {
    if (capacity == 0) return;
    if (length >= capacity) length = capacity - 1;
    memcpy(out, text, length);
    out[length] = '\0';
}
template <size_t N> void put_text(char (&out)[N], const char* text) {
    put_text(out, N, text, strlen(text));
}

// Appends text to the terminated text in out of capacity bytes, cut if need be.
inline void append_text(char* out, size_t capacity, const char* text) {
    const size_t used = strnlen(out, capacity);
    if (used < capacity) put_text(out + used, capacity - used, text, strlen(text));
}

// Fills the facts from a file system's type and options as mountinfo names them; the type,
// source, mount point and options themselves are the caller's.
inline void judge_mount(const char* type, const char* options, FileSystemFacts* out) {
    out->local_disk = false;
    out->network_drive = false;
    out->marks_reach_all = Fact::kUnknown;
    out->exclusive_create = Fact::kUnknown;
    out->index_trusted = false;
    out->why[0] = '\0';
    const char* kept_by = nullptr; // the option that keeps byte-range locks on this computer
    const bool nfs4 = strcmp(type, "nfs4") == 0 ||
                      (strcmp(type, "nfs") == 0 && has_option(options, "vers=4", true));
    const bool fuse =
        strcmp(type, "fuse") == 0 || strcmp(type, "fuseblk") == 0 || strncmp(type, "fuse.", 5) == 0;
    if (is_local_name(type)) {
        out->local_disk = true;
        out->marks_reach_all = Fact::kYes;
        out->exclusive_create = Fact::kYes;
        out->index_trusted = true;
    } else if (strcmp(type, "overlay") == 0) {
        put_text(out->why,
                 "overlayfs: whoever shares its lower folder through another overlay works in a "
                 "folder of their own, since each overlay copies a file up into its own upper "
                 "folder, and copy-ups race: neither the mark nor an exclusive creation is seen "
                 "through the other overlay. Share the folder itself, through a bind mount");
    } else if (nfs4) {
        // NFSv4 carries byte-range locks to the server unless local_lock keeps them here;
        // local_lock=flock keeps only flock's, which the mark is not.
        out->exclusive_create = Fact::kYes;
        if (has_option(options, "local_lock=posix") || has_option(options, "local_lock=all"))
            kept_by = "local_lock";
        out->marks_reach_all = kept_by != nullptr ? Fact::kNo : Fact::kYes;
    } else if (strcmp(type, "nfs") == 0) {
        // NFSv3 creates exclusively, but its lock manager drops a lock without a word when the
        // server restarts and the reclaim fails, and the holder runs on: a free mark proves
        // nothing. NFSv2 has no exclusive creation.
        out->exclusive_create = has_option(options, "vers=2") ? Fact::kNo : Fact::kYes;
        out->marks_reach_all = Fact::kNo;
        if (has_option(options, "nolock") || has_option(options, "local_lock=posix") ||
            has_option(options, "local_lock=all"))
            kept_by = "nolock";
        else
            put_text(out->why, "NFSv3's lock manager loses a lock without a word when the server "
                               "restarts and the lock cannot be reclaimed, so a free mark proves "
                               "nothing: a lock file is never taken for one left behind. Mount "
                               "with vers=4");
    } else if (strcmp(type, "cifs") == 0 || strcmp(type, "smb3") == 0) {
        // The kernel's SMB client sends byte-range locks to the server unless nobrl keeps them.
        out->exclusive_create = Fact::kYes;
        if (has_option(options, "nobrl")) kept_by = "nobrl";
        out->marks_reach_all = kept_by != nullptr ? Fact::kNo : Fact::kYes;
    } else if (fuse) {
        // A FUSE client keeps byte-range locks on this computer; whether it creates exclusively
        // on the server is its own affair: sshfs does (SFTP's exclusive open), smbnetfs does not.
        out->marks_reach_all = Fact::kNo;
        kept_by = "";
        if (strcmp(type, "fuse.sshfs") == 0) {
            out->exclusive_create = Fact::kYes;
        } else if (strcmp(type, "fuse.smbnetfs") == 0) {
            out->exclusive_create = Fact::kNo;
            put_text(out->why, "smbnetfs does not create files exclusively on the server: two "
                               "computers can both take the same lock here. Mount the share with "
                               "the kernel's SMB client instead (mount -t cifs //SERVER/SHARE DIR "
                               "-o vers=3.1.1), or use sshfs or NFSv4. ");
        } else {
            put_text(out->why, "whether this FUSE file system creates files exclusively between "
                               "computers is not known: keep shared files on NFSv4, SMB through "
                               "the kernel's client (cifs) or Windows' own, or sshfs. ");
        }
    } else {
        put_text(out->why, "whether this file system creates files exclusively between computers "
                           "and carries byte-range locks to them is not known: keep shared files "
                           "on NFSv4, SMB through the kernel's client (cifs) or Windows' own, or "
                           "sshfs");
    }
    if (kept_by != nullptr) {
        append_text(out->why, sizeof out->why, "Byte-range locks stay on this computer");
        if (kept_by[0] != '\0') {
            append_text(out->why, sizeof out->why, " (");
            append_text(out->why, sizeof out->why, kept_by);
            append_text(out->why, sizeof out->why, ")");
        }
        append_text(out->why, sizeof out->why,
                    ": a holder on another computer is seen alive from here by the heartbeat "
                    "that it renews alone, and one whose heartbeat stopped is taken for left "
                    "behind only where the file system keeps birth times");
    }
}

// One line of /proc/self/mountinfo, its fields as they stand in the text (not terminated):
// "36 35 98:0 /root /mnt rw,noatime master:1 - ext4 /dev/root rw,errors=continue".
struct MountLine {
    long long id;
    unsigned major, minor;
    const char* point;
    size_t point_length;
    const char* options; // the mount's own
    size_t options_length;
    const char* type;
    size_t type_length;
    const char* source;
    size_t source_length;
    const char* super; // the file system's own options
    size_t super_length;
};

// The blank-separated field at *at, and *at moved past it; false at the end of the line.
inline bool next_field(const char** at, const char* end, const char** field, size_t* length) {
    const char* c = *at;
    while (c < end && *c == ' ')
        ++c;
    if (c == end) return false;
    const char* start = c;
    while (c < end && *c != ' ')
        ++c;
    *field = start;
    *length = static_cast<size_t>(c - start);
    *at = c;
    return true;
}

// Cuts the line from line to end (its line feed left out) into its fields.
inline bool cut_mount_line(const char* line, const char* end, MountLine* out) {
    const char* at = line;
    const char* field;
    size_t length;
    if (!next_field(&at, end, &field, &length)) return false;
    char* number_end = nullptr;
    out->id = strtoll(field, &number_end, 10);
    if (number_end != field + length) return false;
    if (!next_field(&at, end, &field, &length)) return false; // the parent
    if (!next_field(&at, end, &field, &length)) return false; // MAJ:MIN
    out->major = static_cast<unsigned>(strtoul(field, &number_end, 10));
    if (*number_end != ':') return false;
    out->minor = static_cast<unsigned>(strtoul(number_end + 1, &number_end, 10));
    if (number_end != field + length) return false;
    if (!next_field(&at, end, &field, &length)) return false; // the root within the file system
    if (!next_field(&at, end, &out->point, &out->point_length)) return false;
    if (!next_field(&at, end, &out->options, &out->options_length)) return false;
    // Optional fields ("shared:1", "master:2") up to the lone "-".
    do
        if (!next_field(&at, end, &field, &length)) return false;
    while (!(length == 1 && field[0] == '-'));
    if (!next_field(&at, end, &out->type, &out->type_length)) return false;
    if (!next_field(&at, end, &out->source, &out->source_length)) return false;
    if (!next_field(&at, end, &out->super, &out->super_length)) out->super_length = 0;
    return true;
}

// A field with the kernel's escapes undone (it writes a blank, a tab, a line feed and a
// backslash in octal, as \040), into out of capacity bytes, cut if need be.
inline void unescape_field(const char* field, size_t length, char* out, size_t capacity) {
    size_t n = 0;
    for (size_t i = 0; i < length && n + 1 < capacity; ++n) {
        if (field[i] == '\\' && i + 3 < length && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' &&
            field[i + 3] <= '7') {
            out[n] = static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                       (field[i + 3] - '0'));
            i += 4;
        } else {
            out[n] = field[i++];
        }
    }
    if (capacity > 0) out[n] = '\0';
}

// Whether the mount point (escaped as mountinfo writes it) is real_path or a folder above it.
inline bool point_holds(const MountLine& line, const char* real_path) {
    char point[1024];
    unescape_field(line.point, line.point_length, point, sizeof point);
    const size_t length = strlen(point);
    if (strcmp(point, "/") == 0) return real_path[0] == '/';
    return strncmp(real_path, point, length) == 0 &&
           (real_path[length] == '\0' || real_path[length] == '/');
}

// What mount_of found: the facts filled but for judge_mount's part.
inline void describe(const MountLine& line, FileSystemFacts* out) {
    unescape_field(line.type, line.type_length, out->type, sizeof out->type);
    unescape_field(line.source, line.source_length, out->source, sizeof out->source);
    unescape_field(line.point, line.point_length, out->mount_point, sizeof out->mount_point);
    char options[sizeof out->options];
    put_text(options, sizeof options, line.options, line.options_length);
    if (line.super_length > 0) {
        append_text(options, sizeof options, ",");
        const size_t used = strlen(options);
        put_text(options + used, sizeof options - used, line.super, line.super_length);
    }
    put_text(out->options, options);
}

// Finds in the text of a mountinfo table the mount that a file lies on and judges it: the mount
// of that id when mount_id is not negative (statx's, which is exact); else, among the mounts of
// its device (major:minor), the one whose mount point is the longest prefix of the file's real
// location, a later line winning a tie, as it is mounted on top (findmnt -T answers so); else the
// last mount of the device, whose file system is the file's at least (the location may lie
// outside this process's view of the mounts); else the longest prefix among every mount. False
// when no line fits.
inline bool facts_from_mountinfo(const char* text, long long mount_id, unsigned major,
                                 unsigned minor, const char* real_path, FileSystemFacts* out) {
    MountLine best{}, last_of_device{};
    bool found = false, best_of_device = false, device_listed = false;
    size_t best_length = 0;
    for (const char* line = text; *line != '\0';) {
        const char* end = strchr(line, '\n');
        if (end == nullptr) end = line + strlen(line);
        MountLine mount;
        if (cut_mount_line(line, end, &mount)) {
            if (mount_id >= 0) {
                if (mount.id == mount_id) {
                    best = mount;
                    found = true;
                }
            } else {
                const bool of_device = mount.major == major && mount.minor == minor;
                if (of_device) {
                    last_of_device = mount;
                    device_listed = true;
                }
                if (real_path != nullptr && point_holds(mount, real_path) &&
                    (!found || (of_device && !best_of_device) ||
                     (of_device == best_of_device && mount.point_length >= best_length))) {
                    best = mount;
                    best_of_device = of_device;
                    best_length = mount.point_length;
                    found = true;
                }
            }
        }
        line = *end == '\n' ? end + 1 : end;
    }
    if (mount_id < 0 && device_listed && !best_of_device) {
        best = last_of_device;
        found = true;
    }
    if (!found) return false;
    describe(best, out);
    judge_mount(out->type, out->options, out);
    return true;
}

// The POSIX back end's answer for an open descriptor, as file_system_facts gives it; asked by the
// folder index too, which must not resolve letter case (it serves that resolution).
int facts_of(int fd, FileSystemFacts* out);

// The facts of the mount of that id (statx's) on device major:minor, from the mount table alone:
// nothing is asked of the file system itself, so that a shared folder costs no round trip to its
// server. False when the table does not list it.
bool mount_facts(long long mount_id, unsigned major, unsigned minor, FileSystemFacts* out);

} // namespace tandrel::platform::posix

#endif
