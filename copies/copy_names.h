// The names of a working copy: the guarded files it copies, the files it makes, and the path it
// records. Every name is formed, and checked against its 511 characters, before any file is
// touched; nothing is composed from the emptied parts of a path that cannot be split.
#ifndef TANDREL_COPIES_COPY_NAMES_H
#define TANDREL_COPIES_COPY_NAMES_H

#include <stddef.h>
#include <stdint.h>

#include "core/file_set.h"

namespace tandrel {

struct CopyNames {
    FileSet sources;                           // the guarded files, by their kind
    char targets[kMemberCount][kPathCapacity]; // the copy's files, one for each source
    char recorded[kPathCapacity];              // the path recorded before any long form
    char folder[kPathCapacity];                // where the copy's files lie
};

// A file of the copy is written under a partial name until it is complete, and is then given its
// own name. A file whose name ends in this suffix is never a working copy: it is what a copy or a
// put-back that was interrupted left behind, and may be removed once nobody writes it any more.
constexpr const char* kPartialSuffix = ".tandrel-partial";

// The partial name of a file: "<name>.<computer>.<process>.<tag>.tandrel-partial" beside it, which
// names its writer (this computer, as partial_computer gives it, and this process's id) so that a
// file left behind can be told from one being written, and ends in a tag of 8 hex digits drawn at
// random for each call, so that nobody can take the name before it is made. <name> is the file's
// name as partial_stem gives it, so that the partial file's own name is no longer than a name
// may be. The path is longer than the file's, by up to kPartialExtra characters (a computer of
// 15, a process id of 10, a tag of 8, three dots and the suffix): out has kPartialCapacity bytes.
// False only for a path that does not fit there.
constexpr size_t kPartialExtra = 1 + 15 + 1 + 10 + 1 + 8 + 16;
constexpr size_t kPartialCapacity = kPathCapacity + kPartialExtra;
bool partial_name(const char* name, char (&out)[kPartialCapacity]);

// The <name> of a partial name for the base name of a file (a name of its folder, without it):
// the base name itself when a partial name of it fits in the 255 bytes that a name may have on
// either system; else as much of its start as fits with "~" and 8 hex digits of a hash of the
// whole name (ASCII letters in either case hashed alike, as names are compared), so that the
// partial files of two long names with the same start are told apart. out has kStemCapacity
// bytes.
constexpr size_t kNameLimit = 255;
constexpr size_t kStemCapacity = kNameLimit - kPartialExtra + 1;
void partial_stem(const char* base, char (&out)[kStemCapacity]);

// The computer's name as partial names carry it: at most 15 characters, each of [A-Za-z0-9_-]
// (any other as '_'), or "_" when the name cannot be had.
constexpr size_t kComputerCapacity = 16;
void partial_computer(char (&out)[kComputerCapacity]);

// The writer that a partial file's base name names: its computer (kComputerCapacity bytes) and
// process id. False, with neither set, for a name not in the form that partial_name gives.
bool partial_writer(const char* file_name, char* computer, uint32_t* pid);

// Whether a file of the copy is being written: a partial file of one of its target names lies in
// its folder whose writer may still write it. That is one that another computer wrote, one whose
// process still runs here, or one of the older forms that name no writer ("<name>.tandrel-partial"
// and "<name>.<n>.tandrel-partial"); a partial file whose writer here has ended is left behind,
// and writes nothing. A folder that cannot be read shows none.
bool copy_being_written(const CopyNames& names);

// Removes every partial file of the copy's target names whose writer on this computer has ended,
// which nobody will ever complete; true when it removed one.
bool remove_left_partials(const CopyNames& names);

// The highest N of the names "TempN" and "TempN.<anything>" (any letter case) in folder, 0 when
// none has that form, and the number of its entries, from one listing; false when it cannot be
// read.
bool highest_temp_number(const char* folder, uint32_t* highest, uint32_t* entries);

// The folder that path lies in, as drive and folder part, "./" (".\" on Windows) for a bare
// name; false when it cannot be formed.
bool folder_of(const char* path, char* out);

// "Temp%d" with the number.
struct TempName {
    explicit TempName(uint32_t number);
    char text[16];
};

// Names the copy of guarded_path (of kind) into folder under base. explicit_path is the caller's
// path in explicit mode, or null in temporary mode, where the recorded path is folder, the
// separator, base and the guarded file's extension. False when a name cannot be formed.
bool name_copy(const char* guarded_path, int kind, const char* folder, const char* base,
               const char* explicit_path, CopyNames* names);

} // namespace tandrel

#endif
