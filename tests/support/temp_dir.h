// A fresh temporary folder per test, removed with everything in it at the end; and small file
// helpers for the tests.
#ifndef TANDREL_TESTS_SUPPORT_TEMP_DIR_H
#define TANDREL_TESTS_SUPPORT_TEMP_DIR_H

#include <string>

namespace tandrel::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder, and a path inside it written with the target's separator.
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const;

private:
    std::string path_;
};

char separator(); // '\\' on Windows, '/' on POSIX
void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path); // empty when it cannot be read
bool file_exists(const std::string& path);
// Removes the folder at the absolute path with everything in it, deeper than 260 characters too.
void remove_tree(const std::string& path);

// Removes what the processes of a test's own user (made by the test, and deleted again) left in
// /dev/shm: the library's objects of that user id, under their names of old and of now, so that
// a later user of the same id finds none. POSIX only.
void remove_shared_objects_of(unsigned uid);

} // namespace tandrel::test

#endif
