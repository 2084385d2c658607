// A folder's report from the library's facts of its file system, and what its mount options say
// of the attribute cache.
#include "tools/tandrel/folder.h"

#include <string.h>

#include "tandrel/file_system.h"

namespace tandrel::cli {
namespace {

// Whether the comma-separated options hold name, alone or as name=VALUE; value gets VALUE.
bool find_option(const std::string& options, const std::string& name, std::string* value) {
    // Each pass handles the item between start and the next comma, or the end of the string. With
    // "rw,actimeo=0" the first pass sees offsets 0 to 1 ("rw"), the second 3 to 11 ("actimeo=0").
    size_t start = 0;
    while (start < options.size()) {
        size_t end = options.find(',', start);
        if (end == std::string::npos) end = options.size();
        const std::string option = options.substr(start, end - start);
        // The "=" is part of the prefix compared, so a search for "ac" does not match "actimeo=0".
        // Only a whole item counts, so "noac" does not answer for "ac" either.
        if (option == name || option.compare(0, name.size() + 1, name + "=") == 0) {
            // An item longer than name has matched with its "=", which the extra 1 skips:
            // "actimeo=0" gives "0". A bare name gives "".
            if (value != nullptr)
                *value = option.size() > name.size() ? option.substr(name.size() + 1) : "";
            // The first match wins; a later repeat of the same option is not looked at.
            return true;
        }
        // After the last item end is options.size(), so start lands one past it and the loop
        // stops.
        start = end + 1;
    }
    return false;
}

bool has_option(const std::string& options, const std::string& name) {
    return find_option(options, name, nullptr);
}

// An option that is absent and one without a value both give "", and the cache functions below
// treat either as not set.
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
    // Tested before actimeo, so "actimeo=30,noac" reads as off.
    if (has_option(options, "noac")) return "off (noac)";
    const std::string actimeo = option_value(options, "actimeo");
    if (!actimeo.empty())
        return actimeo == "0" ? "off (actimeo=0)" : seconds_of(actimeo, "actimeo");
    return "3 to 60 s (the default; actimeo=0 or noac turns it off): a change made on another "
           "computer may take that long to show here";
}

// cifs shows actimeo (or acregmax and acdirmax) among its options; 1 s is its default.
std::string cifs_cache(const std::string& options) {
    // The first of actimeo, acregmax and the default that has a value is used: "rw,acregmax=30"
    // gives 30 s, plain "rw" gives 1 s.
    std::string actimeo = option_value(options, "actimeo");
    if (actimeo.empty()) actimeo = option_value(options, "acregmax");
    if (actimeo.empty()) actimeo = "1";
    return actimeo == "0" ? "off (actimeo=0)" : seconds_of(actimeo, "actimeo");
}

// Every value other than the two named constants becomes kUnknown, so an unexpected fact is never
// reported as a guarantee.
Answer answer_of(int fact) {
    return fact == TR_FACT_YES ? Answer::kYes : fact == TR_FACT_NO ? Answer::kNo : Answer::kUnknown;
}

} // namespace

MountFacts mount_of(const std::string& folder) {
    MountFacts mount;
    TRFileSystemFacts facts;
    const int found = TRGetFileSystemFacts(folder.c_str(), &facts);
    // The facts are not read after a failure. The default MountFacts has found false and both
    // answers kUnknown, which judge() turns into a warning.
    if (found == 0) return mount;
    mount.found = true;
    mount.local_disk = facts.nLocalDisk == 1;
    mount.network_drive = facts.nNetworkDrive == 1;
    // The placeholder matches none of the types that judge() compares, so an unnamed file system
    // that is neither a local disk nor a network drive gets an unknown attribute cache.
    mount.type = facts.szType[0] != '\0' ? facts.szType : "unknown";
    mount.source = facts.szSource;
    mount.mount_point = facts.szMountPoint;
    mount.options = facts.szOptions;
    mount.exclusive_create = answer_of(facts.nExclusiveCreate);
    mount.byte_range_locks = answer_of(facts.nMarkReachesAll);
    mount.why = facts.szWhy;
    return mount;
}

// Call this after judge(), which builds a fresh report with these three answers unknown. If the
// library gives no facts they stay so, and heartbeat() says "unknown".
void probe_heartbeat(const std::string& folder, FolderReport* report) {
    TRHeartbeatFacts facts;
    if (TRGetHeartbeatFacts(folder.c_str(), &facts) == 0) return;
    report->heartbeat_needed = answer_of(facts.nNeeded);
    report->server_time = answer_of(facts.nServerTime);
    report->birth_times = answer_of(facts.nBirthTimes);
}

std::string FolderReport::stopped_heartbeat() const {
    if (heartbeat_needed != Answer::kYes) return "";
    // A stopped heartbeat counts as left behind only when the server's time and birth times can
    // both be read; through smbnetfs it stays unknown even then.
    if (server_time != Answer::kYes || mount.type == "fuse.smbnetfs") return "unknown";
    return birth_times == Answer::kYes ? "left-behind" : "unknown";
}

std::string FolderReport::heartbeat() const {
    // A known no and a missing answer are kept apart here, whereas stopped_heartbeat() gives ""
    // for both.
    if (heartbeat_needed == Answer::kNo) return "not needed (the mark reaches every computer)";
    if (heartbeat_needed != Answer::kYes) return "unknown";
    const std::string renewed = "holders renew one every 10 s";
    // The server sets the modification time of a file written through smbnetfs two seconds after
    // the write, over the holder's sign, and the renewals do not land after it.
    if (mount.type == "fuse.smbnetfs")
        return renewed + ", but through smbnetfs the server's own stamp of the lock file's "
                         "writing replaces them: a holder on another computer reads live only "
                         "for a minute, then unknown, and on the server's own folder left behind";
    if (server_time != Answer::kYes)
        return renewed + ", but no probe file can be made here to read the file server's time: "
                         "a holder on another computer reads unknown";
    if (birth_times == Answer::kYes)
        return renewed + "; the file server's time and birth times can be read here: a live "
                         "holder reads live, one whose heartbeat stopped left behind";
    return renewed + "; the file server's time can be read here, but no birth times: a live "
                     "holder reads live, one whose heartbeat stopped stays unknown";
}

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

// Works from mount alone and touches no file system. The letter case and the heartbeat answers
// stay unknown until the caller fills them in from the probes.
FolderReport judge(const MountFacts& mount) {
    FolderReport report;
    report.mount = mount;
    report.letter_case = "unknown";
    report.exclusive_create = mount.exclusive_create;
    report.byte_range_locks = mount.byte_range_locks;
    const std::string& type = mount.type;
    const std::string& options = mount.options;
    if (!mount.found) {
        report.attribute_cache = "unknown";
        report.warnings.push_back("the file system of this folder could not be read");
        return report;
    }
    // The order matters: the two flags are tested before the type, so a local disk or Windows
    // network drive is described without looking at its type or options. The type names must match
    // exactly.
    if (mount.local_disk)
        report.attribute_cache = "none (a disk of this computer)";
    else if (mount.network_drive)
        report.attribute_cache = "10 s for file information and folders, 5 s for missing names "
                                 "(the defaults of Windows' SMB client)";
    else if (type == "nfs4" || type == "nfs")
        report.attribute_cache = nfs_cache(options);
    else if (type == "cifs" || type == "smb3")
        report.attribute_cache = cifs_cache(options);
    else if (type == "fuse.sshfs")
        report.attribute_cache =
            "not shown among the mount options; sshfs keeps names and attributes for 20 s by "
            "default, so mount it with dir_cache=no,attr_timeout=0,entry_timeout=0,"
            "negative_timeout=0";
    else
        report.attribute_cache = "unknown";
    if (!mount.why.empty()) report.warnings.push_back(mount.why);
    return report;
}

} // namespace tandrel::cli
