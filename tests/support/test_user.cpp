/*
 * Creates and deletes real system accounts by running the system's own tools, and builds the
 * arguments that start a program under such an account. A caller first asks why no account can be
 * had, then makes one, runs programs as it and finally removes it. An empty name marks an account
 * that was not made, and the uid read back after creation drives both the switch of user and the
 * cleanup of shared memory.
 */
#include "tests/support/test_user.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#endif

namespace tandrel::test {

#if !defined(_WIN32)
namespace {

// The command goes through the shell unquoted, so names and paths put into it must hold no spaces
// or shell characters.
bool run_quietly(const std::string& command) {
    return system((command + " > /dev/null 2>&1").c_str()) == 0;
}

} // namespace

std::string why_no_test_users() {
    if (geteuid() != 0) return "a second user needs root to be made";
    for (const char* tool : {"/usr/sbin/useradd", "/usr/sbin/userdel", "/usr/bin/setpriv"})
        if (!std::filesystem::exists(tool)) return std::string(tool) + " is missing";
    return "";
}

TestUser make_test_user(const std::string& prefix, const std::string& tag, const std::string& home,
                        bool make_home) {
    TestUser user;
    // The remainder keeps the number to five digits at most: process 1234567 gives 34567.
    const std::string name = prefix + "-" + tag + std::to_string(getpid() % 100000);
    if (!run_quietly("/usr/sbin/useradd --no-create-home --home-dir " + home +
                     " --shell /usr/sbin/nologin " + name))
        return user;
    user.name = name;
    user.home = home;
    // stoul throws when id printed no number, so a uid of 0 is never taken over by mistake.
    user.uid = static_cast<unsigned>(std::stoul(run_program("/usr/bin/id", {"-u", name}).out));
    user.gid = static_cast<unsigned>(std::stoul(run_program("/usr/bin/id", {"-g", name}).out));
    if (make_home) {
        std::filesystem::create_directory(home);
        // The account exists by now, so it is deleted before the empty result tells the caller
        // that there is none.
        if (chown(home.c_str(), user.uid, user.gid) != 0 || chmod(home.c_str(), 0700) != 0) {
            remove_test_user(user);
            return {};
        }
    }
    return user;
}

void remove_test_user(const TestUser& user) {
    // Without this check a user that was not made, whose uid is still 0, would have root's shared
    // objects deleted.
    if (user.name.empty()) return;
    run_quietly("/usr/sbin/userdel " + user.name);
    remove_shared_objects_of(user.uid);
}

// The closing -- ends setpriv's own options, so the program and its arguments can follow directly.
std::vector<std::string> as_user(const TestUser& user) {
    return {"--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid),
            "--clear-groups", "--"};
}
#else
std::string why_no_test_users() {
    return "test users are made on POSIX";
}
TestUser make_test_user(const std::string&, const std::string&, const std::string&, bool) {
    return {};
}
void remove_test_user(const TestUser&) {}
std::vector<std::string> as_user(const TestUser&) {
    return {};
}
#endif

} // namespace tandrel::test
