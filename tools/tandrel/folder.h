// What a folder guarantees to the computers that share it: whether exclusive creation and
// byte-range locks hold between computers, how long another computer's changes may stay hidden
// behind cached attributes, and whether letter case tells names apart. The file system and its
// guarantees are the library's own answer (TRGetFileSystemFacts), so that the tool says what the
// library does; the letter case is probed.
#ifndef TANDREL_TOOLS_TANDREL_FOLDER_H
#define TANDREL_TOOLS_TANDREL_FOLDER_H

#include <string>
#include <vector>

namespace tandrel::cli {

enum class Answer { kYes, kNo, kUnknown };
const char* answer_name(Answer answer);

// The file system that holds a folder, as the library describes it.
struct MountFacts {
    bool found = false;         // the folder is there and was looked at
    bool local_disk = false;    // a disk of this computer
    bool network_drive = false; // Windows: a drive of its own network client
    std::string type;           // "ext4", "nfs4", "cifs", "fuse.sshfs", ...; "NTFS" on Windows
    std::string source;         // "//server/share", "user@host:/path", a device
    std::string mount_point;    // the folder that the file system is mounted on, or the volume root
    std::string options;        // the mount and super options, comma-separated
    Answer exclusive_create = Answer::kUnknown; // between computers
    Answer byte_range_locks = Answer::kUnknown; // the mark, seen by the other computers
    std::string why;                            // what falls short and what to use instead
};

struct FolderReport {
    MountFacts mount;
    Answer exclusive_create = Answer::kUnknown; // between computers
    Answer byte_range_locks = Answer::kUnknown; // seen by the other computers
    std::string attribute_cache;                // what the options say, in words
    std::string letter_case;                    // "distinguished", "ignored" or "unknown"
    std::vector<std::string> warnings;          // why, and what to use instead
    // The heartbeat that holders renew where the mark does not reach every computer: whether it
    // is needed, whether the file server's time can be read here (a probe file's change time),
    // and whether birth times are kept, without which a stopped heartbeat stays unknown.
    Answer heartbeat_needed = Answer::kUnknown;
    Answer server_time = Answer::kUnknown;
    Answer birth_times = Answer::kUnknown;
    bool excludes_computers() const { return exclusive_create == Answer::kYes; }
    // The heartbeat in words, for the table.
    std::string heartbeat() const;
    // What a reader makes of a holder whose heartbeat stopped: "left-behind", "unknown", or ""
    // where no heartbeat is needed or nothing is known.
    std::string stopped_heartbeat() const;
};

// The library's facts of the folder's file system (folder.cpp).
MountFacts mount_of(const std::string& folder);

// The OS's side (folder_posix.cpp, folder_win32.cpp). Creates a temporary file in folder, looks for it under another case, and removes it.
std::string probe_letter_case(const std::string& folder);

// The library's heartbeat facts of the folder (folder.cpp), which makes a probe file in it and
// removes it again where a heartbeat is needed.
void probe_heartbeat(const std::string& folder, FolderReport* report);

// The report, the same on every OS. The letter case is left to the caller, who may not want a
// file made.
FolderReport judge(const MountFacts& mount);

} // namespace tandrel::cli

#endif
