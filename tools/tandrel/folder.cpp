// What each kind of file system guarantees between computers, as the shared-folder tests found
// it, and what a user should mount instead where it falls short.
#include "tools/tandrel/folder.h"

namespace tandrel::cli {
namespace {

// Whether the comma-separated options hold name, alone or as name=VALUE; value gets VALUE.
bool find_option(const std::string& options, const std::string& name, std::string* value) {
    size_t start = 0;
    while (start < options.size()) {
        size_t end = options.find(',', start);
        if (end == std::string::npos) end = options.size();
        const std::string option = options.substr(start, end - start);
        if (option == name || option.compare(0, name.size() + 1, name + "=") == 0) {
            if (value != nullptr)
                *value = option.size() > name.size() ? option.substr(name.size() + 1) : "";
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool has_option(const std::string& options, const std::string& name) {
    return find_option(options, name, nullptr);
}

std::string option_value(const std::string& options, const std::string& name) {
    std::string value;
    return find_option(options, name, &value) ? value : "";
}

std::string seconds_of(const std::string& value, const char* what) {
    return value + " s (" + what +
           "): a change made on another computer may take that long to "
           "show here";
}

// NFS: noac turns the cache off; actimeo sets every bound; otherwise Linux keeps attributes
// for 3 to 60 s.
std::string nfs_cache(const std::string& options) {
    if (has_option(options, "noac")) return "off (noac)";
    const std::string actimeo = option_value(options, "actimeo");
    if (!actimeo.empty())
        return actimeo == "0" ? "off (actimeo=0)" : seconds_of(actimeo, "actimeo");
    return "3 to 60 s (the default; actimeo=0 or noac turns it off): a change made on another "
           "computer may take that long to show here";
}

// cifs shows actimeo (or acregmax and acdirmax) among its options; 1 s is its default.
std::string cifs_cache(const std::string& options) {
    std::string actimeo = option_value(options, "actimeo");
    if (actimeo.empty()) actimeo = option_value(options, "acregmax");
    if (actimeo.empty()) actimeo = "1";
    return actimeo == "0" ? "off (actimeo=0)" : seconds_of(actimeo, "actimeo");
}

} // namespace

const char* answer_name(Answer answer) {
    switch (answer) {
    case Answer::kYes:
        return "yes";
    case Answer::kNo:
        return "no";
    default:
        return "unknown";
    }
}

FolderReport judge(const MountFacts& mount) {
    FolderReport report;
    report.mount = mount;
    report.letter_case = "unknown";
    const std::string& type = mount.type;
    const std::string& options = mount.options;
    if (!mount.found) {
        report.attribute_cache = "unknown";
        report.warnings.push_back("the file system of this folder could not be read (" +
                                  mount.error + ")");
    } else if (mount.local_disk) {
        report.exclusive_create = Answer::kYes;
        report.byte_range_locks = Answer::kYes;
        report.attribute_cache = "none (a disk of this computer)";
    } else if (mount.network_drive) {
        report.exclusive_create = Answer::kYes;
        report.byte_range_locks = Answer::kYes;
        report.attribute_cache = "10 s for file information and folders, 5 s for missing names "
                                 "(the defaults of Windows' SMB client)";
    } else if (type == "nfs4" || type == "nfs") {
        report.exclusive_create = Answer::kYes;
        // local_lock keeps locks on this computer; nolock is the NFSv3 spelling of the same.
        const std::string local_lock = option_value(options, "local_lock");
        const bool kept_here =
            has_option(options, "nolock") || (!local_lock.empty() && local_lock != "none");
        report.byte_range_locks = kept_here ? Answer::kNo : Answer::kYes;
        report.attribute_cache = nfs_cache(options);
    } else if (type == "cifs" || type == "smb3") {
        report.exclusive_create = Answer::kYes;
        report.byte_range_locks = has_option(options, "nobrl") ? Answer::kNo : Answer::kYes;
        report.attribute_cache = cifs_cache(options);
    } else if (type == "fuse.sshfs") {
        report.exclusive_create = Answer::kYes;
        report.byte_range_locks = Answer::kNo;
        report.attribute_cache =
            "not shown among the mount options; sshfs keeps names and attributes for 20 s by "
            "default, so mount it with dir_cache=no,attr_timeout=0,entry_timeout=0,"
            "negative_timeout=0";
    } else if (type == "fuse.smbnetfs") {
        report.exclusive_create = Answer::kNo;
        report.byte_range_locks = Answer::kNo;
        report.attribute_cache = "unknown";
        report.warnings.push_back(
            "smbnetfs does not create files exclusively on the server: two computers can both "
            "take the same lock here. Mount the share with the kernel's SMB client instead "
            "(mount -t cifs //SERVER/SHARE DIR -o vers=3.1.1), or use sshfs or NFSv4");
    } else {
        const bool fuse = type == "fuse" || type == "fuseblk" || type.compare(0, 5, "fuse.") == 0;
        report.byte_range_locks = fuse ? Answer::kNo : Answer::kUnknown;
        report.attribute_cache = "unknown";
        report.warnings.push_back(
            "whether " + type +
            " creates files exclusively between computers is not known: keep shared files on "
            "NFSv4, SMB through the kernel's client (cifs) or Windows' own, or sshfs");
    }
    if (report.byte_range_locks == Answer::kNo)
        report.warnings.push_back(
            "byte-range locks stay on this computer" +
            std::string(has_option(options, "nobrl")        ? " (nobrl)"
                        : has_option(options, "nolock")     ? " (nolock)"
                        : has_option(options, "local_lock") ? " (local_lock)"
                                                            : "") +
            ": a holder on another computer is not seen alive from here, and a lock file is "
            "never taken for one left behind");
    return report;
}

} // namespace tandrel::cli
