// The user's journal of working copies; see journal.h.
//
// A record is 8-bit text, one "Key: value" a line, the paths with every control character and
// "%" written as "%" and two hex digits:
//
//     Tandrel-Copy: 1
//     Copy: /home/ann/.config/halvex/copies/Temp3.dat
//     Given: ../copies/Temp3.dat                     (only when the lock file names it so)
//     File: /srv/shared/report.dat
//     LockFile: /srv/shared/report.lck
//     Kind: 0
//     Made: 1766620000
//     Computer: PC1
//     Member: 1 2049 1835012 5120
//
// A record's name is a hash of the copy's path, so that the copy a lock file names is found with
// one read; the record itself says which copy it is.
#include "copies/journal.h"

#include <stdlib.h>
#include <string.h>

#include "copies/copy_folder.h"
#include "core/acting_paths.h"
#include "core/text.h"
#include "platform/platform.h"
#include "tandrel/tandrel.h"

using tandrel::platform::FileInfo;
using tandrel::platform::os;
using tandrel::platform::Outcome;

namespace tandrel::journal {
namespace {

constexpr const char* kFolderName = "tandrel-journal";
constexpr const char* kRecordExt = ".copy";
constexpr const char* kMagic = "Tandrel-Copy: 1\n";
constexpr uint32_t kRecordLimit = 8192; // three escaped paths and five members fit easily
constexpr int kPartialAttempts = 8;

// Hex digits of a 64-bit value, always 16 of them.
void put_hex(uint64_t value, char (&out)[17]) {
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 15; i >= 0; --i, value >>= 4)
        out[i] = kDigits[value & 0xf];
    out[16] = '\0';
}

// The record's path in the journal folder: FNV-1a of the copy path's bytes.
bool record_path(const char* journal, const char* copy, char* out) {
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char* at = reinterpret_cast<const unsigned char*>(copy); *at; ++at)
        hash = (hash ^ *at) * 1099511628211ull;
    char digits[17];
    put_hex(hash, digits);
    return make_path(out, kPathCapacity, nullptr, journal, digits, kRecordExt);
}

// A growing text of bounded size; once something does not fit, it stays spoilt.
struct Text {
    char data[kRecordLimit];
    uint32_t length = 0;
    bool fits = true;

    void put(const char* text, size_t size) {
        if (!fits || size > sizeof data - length) {
            fits = false;
            return;
        }
        memcpy(data + length, text, size);
        length += static_cast<uint32_t>(size);
    }
    void put(const char* text) { put(text, strlen(text)); }
    void put_number(uint64_t value) {
        char digits[21];
        int at = sizeof digits;
        do
            digits[--at] = static_cast<char>('0' + value % 10);
        while ((value /= 10) != 0);
        put(digits + at, sizeof digits - at);
    }
    void put_escaped(const char* text) {
        static const char kDigits[] = "0123456789ABCDEF";
        for (const unsigned char* at = reinterpret_cast<const unsigned char*>(text); *at; ++at) {
            if (*at >= 0x20 && *at != 0x7f && *at != '%') {
                put(reinterpret_cast<const char*>(at), 1);
                continue;
            }
            const char escaped[3] = {'%', kDigits[*at >> 4], kDigits[*at & 0xf]};
            put(escaped, 3);
        }
    }
    void line(const char* key, const char* value) {
        put(key);
        put(": ");
        put_escaped(value);
        put("\n");
    }
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Undoes put_escaped into out (kPathCapacity bytes); false for anything put_escaped never writes.
bool unescape(const char* text, size_t length, char* out) {
    size_t at = 0;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return false;
        if (c == '%') {
            if (i + 2 >= length) return false;
            const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
            if (high < 0 || low < 0) return false;
            c = static_cast<unsigned char>(high * 16 + low);
            if (c == 0) return false;
            i += 2;
        }
        if (at + 1 >= kPathCapacity) return false;
        out[at++] = static_cast<char>(c);
    }
    out[at] = '\0';
    return at > 0;
}

// A decimal number that fills the whole text.
bool parse_number(const char* text, size_t length, uint64_t* out) {
    if (length == 0 || length > 20) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

// "number volume index size"
bool parse_member(const char* text, size_t length, Member* out) {
    uint64_t fields[4];
    size_t start = 0;
    for (int n = 0; n < 4; ++n) {
        size_t end = start;
        while (end < length && text[end] != ' ')
            ++end;
        if (!parse_number(text + start, end - start, &fields[n])) return false;
        if ((n < 3) != (end < length)) return false;
        start = end + 1;
    }
    if (fields[0] < 1 || fields[0] > kMemberCount) return false;
    *out = {static_cast<int>(fields[0]), fields[1], fields[2], fields[3]};
    return true;
}

bool parse(const char* text, Record* out) {
    *out = {};
    if (strncmp(text, kMagic, strlen(kMagic)) != 0) return false;
    bool copy = false, file = false, lock_file = false, kind = false, made = false;
    for (const char* line = text + strlen(kMagic); *line != '\0';) {
        const char* end = strchr(line, '\n');
        if (end == nullptr) return false; // every line ends, the last one too
        const char* colon = static_cast<const char*>(memchr(line, ':', end - line));
        if (colon == nullptr || colon + 1 >= end || colon[1] != ' ') return false;
        const size_t key = static_cast<size_t>(colon - line);
        const char* value = colon + 2;
        const size_t length = static_cast<size_t>(end - value);
        const auto is = [&](const char* name) {
            return key == strlen(name) && strncmp(line, name, key) == 0;
        };
        uint64_t number = 0;
        if (is("Copy")) {
            copy = unescape(value, length, out->copy);
        } else if (is("Given")) {
            if (!unescape(value, length, out->given)) return false;
        } else if (is("File")) {
            file = unescape(value, length, out->file);
        } else if (is("LockFile")) {
            lock_file = unescape(value, length, out->lock_file);
        } else if (is("Kind")) {
            kind = parse_number(value, length, &number) && number <= INT32_MAX;
            out->kind = static_cast<int>(number);
        } else if (is("Made")) {
            made = parse_number(value, length, &number) && number <= INT64_MAX;
            out->made = static_cast<int64_t>(number);
        } else if (is("Computer")) {
            if (length >= sizeof out->computer) return false;
            memcpy(out->computer, value, length);
            out->computer[length] = '\0';
        } else if (is("Member")) {
            if (out->count == kMemberCount ||
                !parse_member(value, length, &out->members[out->count]))
                return false;
            ++out->count;
        }
        line = end + 1;
    }
    if (out->given[0] == '\0') memcpy(out->given, out->copy, sizeof out->given);
    return copy && file && lock_file && kind && made && from_root(out->copy);
}

// The record at path, read whole; false for anything that is not one.
bool read_record(const char* path, Record* out) {
    HANDLE handle = os().open_to_read(path);
    if (handle == nullptr) return false;
    char text[kRecordLimit + 1];
    uint32_t length = 0, got = 0;
    bool read = true;
    while (read && length < sizeof text - 1) {
        read = os().read_file(handle, text + length, sizeof text - 1 - length, &got) != 0;
        if (!read || got == 0) break;
        length += got;
    }
    os().close_file(handle);
    if (!read || length == sizeof text - 1) return false; // too long to be a record
    text[length] = '\0';
    return strlen(text) == length && parse(text, out);
}

// Whether a and b name the same file from the root: the same folder, and the name in any letter
// case, as the library finds names.
bool same_path(const char* a, const char* b) {
    if (platform::paths_have_drives()) return equal_ignoring_case(a, b);
    const char* slash_a = strrchr(a, '/');
    const char* slash_b = strrchr(b, '/');
    if (slash_a == nullptr || slash_b == nullptr || slash_a - a != slash_b - b ||
        strncmp(a, b, static_cast<size_t>(slash_a - a)) != 0)
        return false;
    return equal_ignoring_case(slash_a + 1, slash_b + 1);
}

} // namespace

bool folder(const char* copy_folder, char* out) {
    CopyFolder in_use;
    if (copy_folder == nullptr) {
        if (!choose_copy_folder(&in_use)) return false;
        copy_folder = in_use.path;
    }
    return copy_folder[0] != '\0' &&
           make_path(out, kPathCapacity, nullptr, copy_folder, kFolderName, nullptr) &&
           os().private_folder(out);
}

bool record(const char* copy_folder, const char* copy, const char* given, const char* file,
            const char* lock_file, int kind, const CopyNames& names) {
    char journal[kPathCapacity], path[kPathCapacity];
    char full_file[kPathCapacity], full_lock[kPathCapacity];
    if (!from_root(copy) || given == nullptr || given[0] == '\0' || !folder(copy_folder, journal) ||
        !record_path(journal, copy, path) ||
        os().full_path(file, full_file, sizeof full_file) == 0 ||
        os().full_path(lock_file, full_lock, sizeof full_lock) == 0)
        return false;
    Names identity;
    read_names(&identity);

    Text text;
    text.put(kMagic);
    text.line("Copy", copy);
    if (strcmp(given, copy) != 0) text.line("Given", given);
    text.line("File", full_file);
    text.line("LockFile", full_lock);
    text.put("Kind: ");
    text.put_number(static_cast<uint32_t>(kind));
    text.put("\nMade: ");
    text.put_number(static_cast<uint64_t>(os().now()));
    text.put("\n");
    text.line("Computer", identity.computer);
    for (int i = 0; i < names.sources.count; ++i) {
        FileInfo info;
        if (!os().file_info(names.targets[i], &info)) continue; // a member the set lacks
        if (!info.regular) return false;
        text.put("Member: ");
        text.put_number(static_cast<uint64_t>(i + 1));
        text.put(" ");
        text.put_number(info.volume);
        text.put(" ");
        text.put_number(info.index);
        text.put(" ");
        text.put_number(info.size);
        text.put("\n");
    }
    if (!text.fits) return false;

    // Written whole under a partial name, then put in place in one step.
    char partial[kPartialCapacity];
    Outcome written = Outcome::kExists;
    for (int n = 0; n < kPartialAttempts && written == Outcome::kExists; ++n)
        written = partial_name(path, partial)
                      ? os().write_new(partial, text.data, text.length)
                      : Outcome::kFailed;
    if (written != Outcome::kDone) return false;
    if (os().replace_file(partial, path) != Outcome::kDone) {
        os().delete_file(partial);
        return false;
    }
    return os().flush_folder(journal) != 0;
}

void forget(const char* copy_folder, const char* copy) {
    char journal[kPathCapacity], path[kPathCapacity];
    if (!folder(copy_folder, journal) || !record_path(journal, copy, path)) return;
    if (os().delete_file(path)) os().flush_folder(journal);
}

bool find(const char* copy_folder, const char* copy, Record* out) {
    char journal[kPathCapacity], path[kPathCapacity];
    return copy != nullptr && copy[0] != '\0' && folder(copy_folder, journal) &&
           record_path(journal, copy, path) && read_record(path, out) &&
           strcmp(out->copy, copy) == 0;
}

bool intact(const Record& record) {
    FileSet set;
    if (!name_file_set(record.copy, record.kind, &set)) return false;
    for (int i = 0; i < record.count; ++i) {
        const Member& member = record.members[i];
        FileInfo info;
        if (member.number > set.count || !os().file_info(set.names[member.number - 1], &info) ||
            !info.regular || info.volume != member.volume || info.index != member.index ||
            info.size != member.size)
            return false;
    }
    return record.count > 0;
}

bool made_for(const Record& record, const char* lock_file, int kind) {
    char full[kPathCapacity];
    return record.kind == kind && os().full_path(lock_file, full, sizeof full) != 0 &&
           same_path(record.lock_file, full);
}

bool find_mine(const char* copy, const char* lock_file, int kind, Record* out) {
    if (copy == nullptr || copy[0] == '\0' || lock_file == nullptr) return false;
    if (from_root(copy))
        return find(nullptr, copy, out) && strcmp(out->given, copy) == 0 &&
               made_for(*out, lock_file, kind) && intact(*out);
    // A relative path names nothing by itself: the record is the one that was given it for this
    // very lock file. Records are kept by the path from the root, so the journal is looked
    // through; it holds one record for each copy that the user has not ended.
    struct Search {
        const char* copy;
        const char* lock_file;
        int kind;
        Record* out;
        bool found;
    } search = {copy, lock_file, kind, out, false};
    each(
        nullptr,
        [](const Record& record, const char*, void* context) {
            Search& search = *static_cast<Search*>(context);
            if (!search.found && strcmp(record.given, search.copy) == 0 &&
                made_for(record, search.lock_file, search.kind) && intact(record)) {
                *search.out = record;
                search.found = true;
            }
        },
        &search);
    return search.found;
}

bool is_mine(const char* copy, const char* lock_file, int kind) {
    Record found;
    return find_mine(copy, lock_file, kind, &found);
}

void each(const char* copy_folder, void (*visit)(const Record&, const char* path, void*),
          void* context) {
    struct Walk {
        char journal[kPathCapacity];
        void (*visit)(const Record&, const char*, void*);
        void* context;
    } walk;
    if (!folder(copy_folder, walk.journal)) return;
    walk.visit = visit;
    walk.context = context;
    os().list_folder(
        walk.journal,
        [](const char* name, void* at) {
            const Walk& walk = *static_cast<const Walk*>(at);
            const size_t length = strlen(name), ext = strlen(kRecordExt);
            char path[kPathCapacity];
            Record record;
            if (length > ext && strcmp(name + length - ext, kRecordExt) == 0 &&
                make_path(path, sizeof path, nullptr, walk.journal, name, nullptr) &&
                read_record(path, &record))
                walk.visit(record, path, walk.context);
        },
        &walk);
}

} // namespace tandrel::journal
