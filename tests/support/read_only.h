// A folder that nobody may write, root included: a small tmpfs mounted read-only in a mount
// namespace of this test process alone (root ignores file permissions, so chmod would not do).
// Where it cannot be had (not root, no namespaces, Windows), reason() says why.
#ifndef TANDREL_TESTS_SUPPORT_READ_ONLY_H
#define TANDREL_TESTS_SUPPORT_READ_ONLY_H

#include <functional>
#include <string>

namespace tandrel::test {

class ReadOnlyFolder {
public:
    // Creates folder, mounts a tmpfs on it, lets fill write into it, then makes it read-only.
    ReadOnlyFolder(const std::string& folder, const std::function<void(const std::string&)>& fill);
    ~ReadOnlyFolder(); // unmounts it again
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool ready() const { return reason_.empty(); }
    const std::string& reason() const { return reason_; }

private:
    std::string folder_, reason_;
    bool mounted_ = false;
};

} // namespace tandrel::test

#endif
