// A real user of this machine for one test: made by the test as root with useradd, and removed
// again with what its processes left in /dev/shm. POSIX only.
#ifndef TANDREL_TESTS_SUPPORT_TEST_USER_H
#define TANDREL_TESTS_SUPPORT_TEST_USER_H

#include <string>
#include <vector>

namespace tandrel::test {

struct TestUser {
    std::string name, home; // an empty name: the user could not be made
    unsigned uid = 0, gid = 0;
};

// Why no test user can be made here ("" when one can): not root, or useradd, userdel or setpriv
// missing. A test skips with it.
std::string why_no_test_users();

// The user "<prefix>-<tag><pid>", with home as its home folder, made and given to the user (0700)
// when make_home is set. A name of the test's own prefix cannot meet another test's user.
TestUser make_test_user(const std::string& prefix, const std::string& tag, const std::string& home,
                        bool make_home = true);

// Removes the user, when it was made, and its objects in /dev/shm.
void remove_test_user(const TestUser& user);

// The arguments of /usr/bin/setpriv that run what follows them as user, without the groups of
// the one who runs it.
std::vector<std::string> as_user(const TestUser& user);

} // namespace tandrel::test

#endif
