// Fuzzes the lock-file readers over arbitrary bytes: whatever lies in the lock file, every entry
// reads within its buffer, terminated, and the state query answers.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "tandrel/tandrel.h"

namespace {

struct Folder {
    Folder() {
        path =
            (std::filesystem::temp_directory_path() / ("tandrel-fuzz-" + std::to_string(getpid())))
                .string();
        std::filesystem::create_directories(path);
        guarded = path + "/proj.dat";
        lock = path + "/proj.lck";
        if (FILE* out = fopen(guarded.c_str(), "wb")) fclose(out);
        // An empty lock file is reread for a moment; the fuzzer need not wait for it.
        tandrel::platform::os().pause = [](uint32_t) {};
        tandrel::platform::os().message_box = [](const char*, const char*) {};
    }
    ~Folder() { std::filesystem::remove_all(path); }
    std::string path, guarded, lock;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Folder folder;
    if (FILE* out = fopen(folder.lock.c_str(), "wb")) {
        fwrite(data, 1, size, out);
        fclose(out);
    }
    const CzuTandrel file(folder.guarded.c_str(), FILE_TYPE_SINGLE, "lck");
    for (int type = LF_ENTRY_USERNAME; type <= LF_ENTRY_COPYFILE; ++type) {
        for (const int capacity : {1, 2, 50, 273, 1024}) {
            char value[1024 + 8];
            memset(value, 'z', sizeof value);
            file.GetLockFileInfo(value, capacity, static_cast<enumLFEntryType>(type));
            if (memchr(value, '\0', static_cast<size_t>(capacity)) == nullptr) __builtin_trap();
            for (size_t i = static_cast<size_t>(capacity); i < sizeof value; ++i)
                if (value[i] != 'z') __builtin_trap(); // written beyond its capacity
        }
    }
    if (file.GetLockState() != LS_LEFT_BEHIND) __builtin_trap(); // a plain file nobody holds
    file.IsLockedByMyUsrName();
    return 0;
}
