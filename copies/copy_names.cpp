// The names of a working copy; see copy_names.h.
#include "copies/copy_names.h"

#include <string.h>

#include <atomic>
#include <random>

#include "core/text.h"
#include "platform/platform.h"
#include "tandrel/tandrel.h"

namespace tandrel {
namespace {

// Whether the first length bytes of text are those of start, ASCII letters in either case: names
// that differ only in case are one name to Windows, and to the lookups of the POSIX back end.
bool same_start(const char* text, const char* start, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        char a = text[i], b = start[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// "%s<separator>%s%s": the copy's folder, its base name and an extension, joined with one
// separator whatever the folder ends in.
bool join(char* out, const char* folder, const char* base, const char* ext) {
    const char separator[2] = {platform::path_separator(), '\0'};
    return copy_text(out, kPathCapacity, folder) && append_text(out, kPathCapacity, separator) &&
           append_text(out, kPathCapacity, base) && append_text(out, kPathCapacity, ext);
}

constexpr int kTagDigits = 8;
constexpr size_t kNumberDigits = 12; // a 32-bit number in decimal, and its terminator

// The digits of number in base 10 or 16, at least width of them (zeros before), lower case.
void format_number(uint32_t number, uint32_t base, int width, char (&out)[kNumberDigits]) {
    char digits[kNumberDigits];
    int count = 0;
    do {
        digits[count++] = "0123456789abcdef"[number % base];
        number /= base;
    } while (number != 0 || count < width);
    int at = 0;
    while (count > 0)
        out[at++] = digits[--count];
    out[at] = '\0';
}

// Draws follow one another through a counter that every thread advances in one indivisible step,
// from a start taken once from the system's source of randomness (and, should there be none, from
// the time and the process), each mixed into a tag (SplitMix64): no lock and no per-thread state
// that a fork or an unload would have to take care of. A child that fork made draws what its
// parent draws, under a process id of its own. The start is set with one compare-exchange, not
// through the guard of a local static, which a fork during the first draw would leave taken in
// the child.
std::atomic<uint64_t> g_start{0};
std::atomic<uint64_t> g_drawn{0};

uint64_t start_of_draws() {
    const uint64_t known = g_start.load();
    if (known != 0) return known;
    // The clock of the platform table, not std::chrono's, which under mingw-w64 is winpthread's
    // and would bring it into the DLL; where the library was loaded adds what a second lacks.
    uint64_t seed = static_cast<uint64_t>(platform::os().now()) ^
                    (uint64_t{platform::os().process_id()} << 32) ^
                    static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&g_drawn));
    try {
        std::random_device device;
        seed ^= (uint64_t{device()} << 32) ^ device();
    } catch (...) {
        // No source of randomness: the time and the process alone.
    }
    seed |= 1; // 0 stands for "not yet"
    uint64_t expected = 0;
    return g_start.compare_exchange_strong(expected, seed) ? seed : expected;
}

uint32_t fresh_tag() {
    uint64_t z = start_of_draws() + (g_drawn.fetch_add(1) + 1) * 0x9E3779B97F4A7C15u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
}

bool is_writer_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

struct Writer {
    char computer[kComputerCapacity];
    uint32_t pid;
    size_t name_length; // of the name that the partial file stands for
};

// Reads "<name>.<computer>.<pid>.<tag>.tandrel-partial" from its end; the name must not be empty.
bool parse_partial(const char* file_name, Writer* writer) {
    const size_t length = strlen(file_name), suffix = strlen(kPartialSuffix);
    if (length < suffix || strcmp(file_name + length - suffix, kPartialSuffix) != 0) return false;
    size_t at = length - suffix; // just past the tag
    if (at < kTagDigits + 1) return false;
    for (size_t i = at - kTagDigits; i < at; ++i)
        if (!is_hex(file_name[i])) return false;
    at -= kTagDigits;
    if (file_name[--at] != '.') return false;
    uint64_t pid = 0, scale = 1;
    size_t digits = 0;
    for (; at > 0 && file_name[at - 1] >= '0' && file_name[at - 1] <= '9'; --at, ++digits) {
        if (digits == 10) return false;
        pid += static_cast<uint64_t>(file_name[at - 1] - '0') * scale;
        scale *= 10;
    }
    if (digits == 0 || pid > UINT32_MAX || at == 0 || file_name[--at] != '.') return false;
    const size_t computer_end = at;
    while (at > 0 && is_writer_char(file_name[at - 1]) && computer_end - at < kComputerCapacity)
        --at;
    const size_t computer_length = computer_end - at;
    if (computer_length == 0 || computer_length >= kComputerCapacity || at < 2 ||
        file_name[at - 1] != '.' || platform::is_path_separator(file_name[at - 2]))
        return false;
    memcpy(writer->computer, file_name + at, computer_length);
    writer->computer[computer_length] = '\0';
    writer->pid = static_cast<uint32_t>(pid);
    writer->name_length = at - 1;
    return true;
}

struct Watch {
    const CopyNames* names;
    const char* bases[kMemberCount];
    char stems[kMemberCount][kStemCapacity];
    char computer[kComputerCapacity];
    bool written = false; // a partial file lies there that its writer may still write
    bool removed = false; // a partial file that was left behind has been removed
};

enum class Partial {
    kNone,      // no partial file of base
    kWritten,   // one whose writer may still write it
    kLeftBehind // one whose writer on this computer has ended
};

// What entry, a name in the copy's folder, is to the file base, whose partial names begin with
// stem.
Partial partial_of(const char* entry, const char* base, const char* stem, const char* computer) {
    const size_t length = strlen(entry), base_length = strlen(base), stem_length = strlen(stem),
                 suffix = strlen(kPartialSuffix);
    if (length < suffix || strcmp(entry + length - suffix, kPartialSuffix) != 0)
        return Partial::kNone;
    // The older forms, which name no writer, carry the whole name.
    if (length >= base_length + suffix && same_start(entry, base, base_length)) {
        const char* rest = entry + base_length;
        const size_t rest_length = length - base_length - suffix;
        if (rest_length == 0) return Partial::kWritten;
        bool numbered = rest[0] == '.' && rest_length > 1;
        for (size_t i = 1; i < rest_length && numbered; ++i)
            numbered = rest[i] >= '0' && rest[i] <= '9';
        if (numbered) return Partial::kWritten;
    }
    Writer writer;
    if (length < stem_length + suffix || !same_start(entry, stem, stem_length) ||
        !parse_partial(entry, &writer) || writer.name_length != stem_length)
        return Partial::kNone;
    return strcmp(writer.computer, computer) != 0 || platform::os().process_alive(writer.pid)
               ? Partial::kWritten
               : Partial::kLeftBehind;
}

void look_at(const char* entry, void* context) {
    Watch& watch = *static_cast<Watch*>(context);
    for (int i = 0; i < watch.names->sources.count && !watch.written; ++i)
        watch.written =
            partial_of(entry, watch.bases[i], watch.stems[i], watch.computer) == Partial::kWritten;
}

// The base name of a path: what follows its last separator (or its drive).
const char* base_of(const char* path) {
    const char* base = path;
    for (const char* at = path; *at != '\0'; at = next_char(at))
        if (platform::is_path_separator(*at) || (platform::paths_have_drives() && *at == ':'))
            base = at + 1;
    return base;
}

// The base names of the copy's files, in the copy's folder, and the stems of their partial names.
void base_names(const CopyNames& names, Watch* watch) {
    watch->names = &names;
    for (int i = 0; i < names.sources.count; ++i) {
        watch->bases[i] = base_of(names.targets[i]);
        partial_stem(watch->bases[i], watch->stems[i]);
    }
    partial_computer(watch->computer);
}

// Removing an entry while the folder is listed is safe on both systems: the listing may or may
// not show what changed since it began, and nothing else.
void remove_if_left(const char* entry, void* context) {
    Watch& watch = *static_cast<Watch*>(context);
    for (int i = 0; i < watch.names->sources.count; ++i) {
        if (partial_of(entry, watch.bases[i], watch.stems[i], watch.computer) !=
            Partial::kLeftBehind)
            continue;
        char path[kPartialCapacity];
        const char separator[2] = {platform::path_separator(), '\0'};
        if (copy_text(path, sizeof path, watch.names->folder) &&
            append_text(path, sizeof path, separator) && append_text(path, sizeof path, entry) &&
            platform::os().delete_file(path))
            watch.removed = true;
        return;
    }
}

// A number of 1 to 10 digits that fits 32 bits, at text; its length, 0 when there is none.
size_t read_number(const char* text, uint32_t* number) {
    uint64_t value = 0;
    size_t digits = 0;
    for (; text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        if (digits == 10) return 0;
        value = value * 10 + static_cast<uint64_t>(text[digits] - '0');
    }
    if (digits == 0 || value > UINT32_MAX) return 0;
    *number = static_cast<uint32_t>(value);
    return digits;
}

struct TempSearch {
    uint32_t highest = 0;
    uint32_t entries = 0;
};

void look_for_temp(const char* entry, void* context) {
    TempSearch& search = *static_cast<TempSearch*>(context);
    ++search.entries;
    if (!same_start(entry, "temp", 4) || strlen(entry) < 5) return;
    uint32_t number = 0;
    const size_t digits = read_number(entry + 4, &number);
    const char after = entry[4 + digits];
    if (digits > 0 && (after == '.' || after == '\0') && number > search.highest)
        search.highest = number;
}

} // namespace

bool partial_name(const char* name, char (&out)[kPartialCapacity]) {
    const char* const base = base_of(name);
    const size_t folder_length = static_cast<size_t>(base - name);
    if (folder_length >= kPartialCapacity) return false;
    char stem[kStemCapacity], computer[kComputerCapacity], pid[kNumberDigits], tag[kNumberDigits];
    partial_stem(base, stem);
    partial_computer(computer);
    format_number(platform::os().process_id(), 10, 1, pid);
    format_number(fresh_tag(), 16, kTagDigits, tag);
    memcpy(out, name, folder_length);
    out[folder_length] = '\0';
    return append_text(out, kPartialCapacity, stem) && append_text(out, kPartialCapacity, ".") &&
           append_text(out, kPartialCapacity, computer) &&
           append_text(out, kPartialCapacity, ".") && append_text(out, kPartialCapacity, pid) &&
           append_text(out, kPartialCapacity, ".") && append_text(out, kPartialCapacity, tag) &&
           append_text(out, kPartialCapacity, kPartialSuffix);
}

// A long name keeps its start, cut at a character's end (and never inside a UTF-8 sequence),
// then "~" and the hash: FNV-1a of the name, with ASCII letters in lower case.
void partial_stem(const char* base, char (&out)[kStemCapacity]) {
    const size_t length = strlen(base);
    if (length < kStemCapacity) {
        memcpy(out, base, length + 1);
        return;
    }
    uint32_t hash = 2166136261u;
    for (const unsigned char* at = reinterpret_cast<const unsigned char*>(base); *at != 0; ++at) {
        const unsigned char c =
            *at >= 'A' && *at <= 'Z' ? static_cast<unsigned char>(*at + 32) : *at;
        hash = (hash ^ c) * 16777619u;
    }
    const size_t room = kStemCapacity - 1 - 1 - kTagDigits;
    size_t kept = 0;
    for (const char* at = base; *at != '\0';) {
        const char* next = next_char(at);
        if (static_cast<size_t>(next - base) > room) break;
        at = next;
        if ((static_cast<unsigned char>(*at) & 0xC0) != 0x80) kept = static_cast<size_t>(at - base);
    }
    char digits[kNumberDigits];
    format_number(hash, 16, kTagDigits, digits);
    memcpy(out, base, kept);
    out[kept] = '~';
    memcpy(out + kept + 1, digits, kTagDigits + 1);
}

void partial_computer(char (&out)[kComputerCapacity]) {
    char name[256];
    DWORD size = sizeof name;
    size_t length = 0;
    if (platform::os().computer_name(name, &size))
        for (; length < kComputerCapacity - 1 && name[length] != '\0'; ++length)
            out[length] = is_writer_char(name[length]) ? name[length] : '_';
    if (length == 0) out[length++] = '_';
    out[length] = '\0';
}

bool partial_writer(const char* file_name, char* computer, uint32_t* pid) {
    Writer writer;
    if (file_name == nullptr || !parse_partial(file_name, &writer)) return false;
    copy_text(computer, kComputerCapacity, writer.computer);
    *pid = writer.pid;
    return true;
}

bool copy_being_written(const CopyNames& names) {
    Watch watch;
    base_names(names, &watch);
    platform::os().list_folder(names.folder, look_at, &watch);
    return watch.written;
}

bool remove_left_partials(const CopyNames& names) {
    Watch watch;
    base_names(names, &watch);
    platform::os().list_folder(names.folder, remove_if_left, &watch);
    if (watch.removed) platform::os().flush_folder(names.folder);
    return watch.removed;
}

bool highest_temp_number(const char* folder, uint32_t* highest, uint32_t* entries) {
    TempSearch search;
    if (folder == nullptr || !platform::os().list_folder(folder, look_for_temp, &search))
        return false;
    *highest = search.highest;
    *entries = search.entries;
    return true;
}

// A bare name lies in the current folder (of its drive, on Windows): "." stands for it, since an
// empty folder names nothing that could be flushed or listed.
bool folder_of(const char* path, char* out) {
    PathParts parts;
    if (path == nullptr || path[0] == '\0' || !split_path(path, &parts)) return false;
    const char* folder = parts.folder[0] != '\0' ? parts.folder : ".";
    return make_path(out, kPathCapacity, parts.drive, folder, nullptr, nullptr);
}

TempName::TempName(uint32_t number) : text{'T', 'e', 'm', 'p'} {
    char digits[11];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    int at = 4;
    while (count > 0)
        text[at++] = digits[--count];
    text[at] = '\0';
}

bool name_copy(const char* guarded_path, int kind, const char* folder, const char* base,
               const char* explicit_path, CopyNames* names) {
    PathParts guarded;
    if (!name_file_set(guarded_path, kind, &names->sources) ||
        !split_path(guarded_path, &guarded) || !copy_text(names->folder, kPathCapacity, folder))
        return false;
    if (explicit_path != nullptr ? !copy_text(names->recorded, kPathCapacity, explicit_path)
                                 : !join(names->recorded, folder, base, guarded.ext))
        return false;
    if (kind == FILE_TYPE_SINGLE)
        return copy_text(names->targets[0], kPathCapacity, names->recorded);
    // Member i of the copy, or the archive, bears the extension of its source.
    for (int i = 0; i < names->sources.count; ++i) {
        const MemberExt member(i + 1);
        const char* ext = kind == FILE_TYPE_MULTIPART ? member.text : kArchiveExt;
        if (!join(names->targets[i], folder, base, ext)) return false;
    }
    return true;
}

} // namespace tandrel
