// A temporary folder on disk for the benchmarks, and the settings they need.
#ifndef TANDREL_BENCH_BENCH_SUPPORT_H
#define TANDREL_BENCH_BENCH_SUPPORT_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "vizuvor.h"

namespace tandrel::bench {

// Below base, or the current folder (a disk, where /tmp may be memory), removed at the end.
class BenchDir {
public:
    explicit BenchDir(const std::string& base = "") {
        const std::filesystem::path below =
            base.empty() ? std::filesystem::current_path() : std::filesystem::path(base);
        path_ = (below / ("tandrel-bench-" + std::to_string(rand()))).string();
        std::filesystem::create_directories(path_);
        const std::string store = path_ + "/settings.conf";
        setenv("VIZUVOR_STORE", store.c_str(), 1);
        ZuRegSetProductInfo("Current Product", "Quorant");
        ZuRegInitializeProduct("Quorant", 0);
        ZuRegSetUserInfo("InstallDir", "ClipboardDir", path_.c_str());
    }
    ~BenchDir() { std::filesystem::remove_all(path_); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void write_sized(const std::string& path, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string chunk(1 << 20, 'x');
    for (size_t done = 0; done < size; done += chunk.size())
        out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), size - done)));
}

// Lock never shows its messages in a benchmark.
inline void silence_messages() {
    platform::os().message_box = [](const char*, const char*) {};
}

} // namespace tandrel::bench

#endif
