// tandrel: who holds a guarded file and since when, whose lock a crash left behind, a safe way to
// clear such a lock, and editing sessions that cannot lose data.
//
//   tandrel status FILE... [--json]      kind, lock file, holder, lock time, working copy
//   tandrel whoami [--json]              the identity that this user's locks record
//   tandrel kind EXT...                  the kind of each extension
//   tandrel edit FILE [--copy PATH] [--wait[=SECONDS]] -- COMMAND [ARG...]
//   tandrel release FILE [--force] [--rollback | --rollback-from PATH | --keep]
//                                        removes a lock whose holder is gone
//   tandrel list DIR [--json]            every lock in a folder
//   tandrel copies [--prune DAYS [--dry-run]] [--json]
//                                        the user's working copies
//   tandrel check DIR [--json]           what a folder guarantees to the computers sharing it
#include <stdio.h>

#include <algorithm>

#include <CLI/CLI.hpp>

#include "tandrel/version.h"
#include "tools/tandrel/child.h"
#include "tools/tandrel/commands.h"

namespace {

void add_file_options(CLI::App* command, tandrel::cli::FileOptions* options) {
    command->add_option("--lock-ext", options->lock_ext, "extension of the lock file")
        ->capture_default_str();
    command
        ->add_option("--kind", options->kind,
                     "single, multipart or archive (default: from the extension)")
        ->check(CLI::IsMember({"single", "multipart", "archive"}));
}

// A bare --wait waits as long as it takes. It is given its value here, so that the parser does
// not take the next word (FILE) for the number of seconds.
std::vector<std::string> spell_out_wait(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::string& arg : args) {
        if (arg == "--") break;
        if (arg == "--wait") arg = "--wait=-1";
    }
    return args;
}

} // namespace

constexpr const char* kExitStatuses =
    "Exit status:\n"
    "  0   done\n"
    "  1   status --check: some file is not free: locked by anyone (you included),\n"
    "      left behind, damaged or unknown;\n"
    "      release: refused, and the message says what it would need\n"
    "  2   usage error\n"
    "  65  edit: the lock file is damaged; release --force removes it\n"
    "  66  no such file or folder\n"
    "  69  edit: the lock was left behind by a holder that is gone; release clears it\n"
    "  73  the lock file or the working copy cannot be created\n"
    "  74  the lock file could not be removed\n"
    "  75  try again later: a live holder has the file, it is busy, or --wait gave up\n"
    "  76  edit: the lock was taken away while COMMAND ran; the working copy stays\n"
    "  77  permission denied\n"
    "  edit otherwise exits with COMMAND's own status (127: it could not be run).";

int main(int argc, char** argv) {
    // Before anything is opened: a lock file that took the place of a closed standard error would
    // get the tool's messages written into it.
    tandrel::cli::keep_standard_descriptors();
    CLI::App app("Tandrel: advisory locks and working copies of guarded files", "tandrel");
    app.footer(kExitStatuses);
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "help for every command");
    app.set_version_flag("--version", "tandrel " TANDREL_VERSION);

    tandrel::cli::FileOptions options;
    std::vector<std::string> files, extensions, command;
    std::string file, copy;
    bool json = false, check = false;
    double wait_seconds = 0;
    int prune_days = -1;
    tandrel::cli::ReleaseOptions how;

    CLI::App* status =
        app.add_subcommand("status", "who holds each file, since when, and its copy");
    status->add_option("FILE", files, "guarded files")->required();
    status->add_flag("--json", json, "one JSON object per file, as an array");
    status->add_flag("--check", check,
                     "exit 1 unless every file is free: a lock of anyone's, your own other "
                     "sessions' too, left behind, damaged or unknown, refuses an edit now");
    add_file_options(status, &options);

    CLI::App* whoami = app.add_subcommand("whoami", "the identity that this user's locks record");
    whoami->add_flag("--json", json, "as a JSON object");

    CLI::App* kind = app.add_subcommand("kind", "the kind of each extension");
    kind->add_option("EXT", extensions, "extensions, with or without their dot")->required();
    kind->add_flag("--json", json, "as a JSON array");

    CLI::App* edit = app.add_subcommand(
        "edit", "lock FILE, back it up, run COMMAND; commit when it succeeds, else roll back");
    edit->add_option("FILE", file, "the guarded file")->required();
    edit->add_option("--copy", copy, "the working copy's path (default: the user's copy folder)");
    edit->add_option("--wait", wait_seconds,
                     "wait while a live holder has FILE, at most SECONDS (no value: as long as "
                     "it takes); then exit 75")
        ->type_name("[=SECONDS]");
    edit->add_option("COMMAND", command, "the command and its arguments, after --")->required();
    edit->prefix_command(false);
    add_file_options(edit, &options);

    CLI::App* release = app.add_subcommand(
        "release", "remove a lock on FILE whose holder is gone, as a crashed session leaves it");
    release->add_option("FILE", file, "the guarded file")->required();
    release->add_flag("--force", how.force,
                      "also a lock of someone else, or one whose holder the folder cannot tell; "
                      "never a live one");
    CLI::Option* rollback = release->add_flag("--rollback", how.rollback,
                                              "put the recorded working copy back over FILE first");
    CLI::Option* rollback_from = release->add_option(
        "--rollback-from", how.rollback_from,
        "put the working copy at PATH back over FILE first: a copy that the lock names but your "
        "journal does not record, once you have checked it");
    rollback_from->excludes(rollback);
    release
        ->add_flag("--keep", how.keep,
                   "keep FILE as it is and delete the recorded working copy (one your journal "
                   "records; any other is left alone)")
        ->excludes(rollback)
        ->excludes(rollback_from);
    add_file_options(release, &options);

    // list and copies
    std::string folder;
    CLI::App* list = app.add_subcommand("list", "every lock in a folder: holder, time, state, copy");
    list->add_option("DIR", folder, "the folder")->required();
    list->add_flag("--json", json, "one JSON object per lock file, as an array");
    list->add_option("--lock-ext", options.lock_ext, "extension of the lock files")
        ->capture_default_str();
    CLI::App* copies = app.add_subcommand(
        "copies", "the working copies in your copy folder; --prune removes old ones");
    bool dry_run = false;
    CLI::Option* prune = copies
                             ->add_option("--prune", prune_days,
                                          "remove copies made DAYS or more days ago that no lock "
                                          "file records, and partial files left behind")
                             ->check(CLI::NonNegativeNumber);
    copies->add_flag("--dry-run", dry_run, "with --prune: show what would go, remove nothing")
        ->needs(prune);
    copies->add_flag("--json", json, "one JSON object per copy, as an array");

    std::vector<std::string> args = spell_out_wait(argc, argv);
    const bool has_dashes = std::find(args.begin(), args.end(), "--") != args.end();
    std::reverse(args.begin(), args.end()); // as the parser takes them

    CLI::App* check_folder = app.add_subcommand(
        "check", "what DIR guarantees to the computers that share it, as the library decides "
                 "it; 1 when it cannot keep two of them from holding the same lock or that is not "
                 "known, 66 when DIR is not there");
    check_folder->add_option("DIR", file, "the folder")->required();
    check_folder->add_flag("--json", json, "as a JSON object");

    try {
        app.parse(args);
    } catch (const CLI::Success& done) {
        return app.exit(done);
    } catch (const CLI::ParseError& error) {
        // "edit -- vi" names no FILE: the parser took vi for it.
        std::string what = error.what();
        if (edit->parsed() && what.find("COMMAND") != std::string::npos)
            what = has_dashes ? "edit needs FILE before --: tandrel edit FILE -- COMMAND [ARG...]"
                              : "edit needs a command after --: tandrel edit FILE -- COMMAND";
        fprintf(stderr, "tandrel: %s\nRun 'tandrel --help' for more information.\n", what.c_str());
        return tandrel::cli::kUsageError;
    }
    tandrel::cli::take_library_messages();
    if (status->parsed()) return tandrel::cli::status(files, options, json, check);
    if (whoami->parsed()) return tandrel::cli::whoami(json);
    if (kind->parsed()) return tandrel::cli::kind(extensions, json);
    if (edit->parsed()) return tandrel::cli::edit(file, options, copy, wait_seconds, command);
    if (list->parsed()) return tandrel::cli::list(folder, options, json);
    if (copies->parsed()) return tandrel::cli::copies(prune_days, dry_run, json);
    if (check_folder->parsed()) return tandrel::cli::check(file, json);
    return tandrel::cli::release(file, options, how);
}
