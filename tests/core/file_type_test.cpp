// The classification of extensions into kinds.
#include <gtest/gtest.h>

#include <string>

#include "tandrel/tandrel.h"

namespace {

// Runs a table of extensions through TRGetFileType and expects 2 for qrx, 1 for D01 to D05 in
// either letter case with at most one leading dot, 0 for other text and -1 for empty or null.
TEST(FileType, ClassifiesExtensions) {
    const std::string long_ext(300, 'x');
    const struct {
        const char* ext;
        int kind;
    } cases[] = {
        {"qrx", 2},  {".qrx", 2}, {"QRX", 2},      {"QrX", 2},    {"d03", 1},
        {".D05", 1}, {"D01", 1},  {"D06", 0},      {"D00", 0},    {"D1", 0},
        {"D001", 0}, {"txt", 0},  {"proj.qrx", 0}, {"..qrx", 0},  {" qrx", 0},
        {"qrx ", 0}, {".", 0},    {"", -1},        {nullptr, -1}, {long_ext.c_str(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TRGetFileType(c.ext), c.kind) << (c.ext ? c.ext : "(null)");
}

} // namespace
