// tandrel: who holds a guarded file and since when, whose lock a crash left behind, a safe way to
// clear such a lock, and editing sessions that cannot lose data.
//
//   tandrel status FILE... [--json]      kind, lock file, holder, lock time, working copy
//   tandrel whoami [--json]              the identity that this user's locks record
//   tandrel kind EXT...                  the kind of each extension
//   tandrel edit FILE [--copy PATH] -- COMMAND [ARG...]
//   tandrel release FILE [--force] [--rollback | --keep]
//                                        removes a lock whose holder is gone
//   tandrel check DIR [--json]           what a folder guarantees to the computers sharing it
#include <stdio.h>

#include <CLI/CLI.hpp>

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

} // namespace

constexpr const char* kExitStatuses =
    "Exit status:\n"
    "  0   done; status: none of the files is locked\n"
    "  1   status: some file is locked; release: refused, and the message says what it needs\n"
    "  2   usage error\n"
    "  74  the lock file could not be removed\n"
    "  75  try again later: the file is held, or no working copy could be made\n"
    "  76  edit: the lock was taken away while COMMAND ran; the working copy stays\n"
    "  edit otherwise exits with COMMAND's own status (127: it could not be run).";

int main(int argc, char** argv) {
    CLI::App app("Tandrel: advisory locks and working copies of guarded files", "tandrel");
    app.footer(kExitStatuses);
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "help for every command");

    tandrel::cli::FileOptions options;
    std::vector<std::string> files, extensions, command;
    std::string file, copy;
    bool json = false;
    tandrel::cli::ReleaseOptions how;

    CLI::App* status =
        app.add_subcommand("status", "who holds each file, since when, and its copy");
    status->add_option("FILE", files, "guarded files")->required();
    status->add_flag("--json", json, "one JSON object per file, as an array");
    add_file_options(status, &options);

    CLI::App* whoami = app.add_subcommand("whoami", "the identity that this user's locks record");
    whoami->add_flag("--json", json, "as a JSON object");

    CLI::App* kind = app.add_subcommand("kind", "the kind of each extension");
    kind->add_option("EXT", extensions, "extensions, with or without their dot")->required();

    CLI::App* edit = app.add_subcommand(
        "edit", "lock FILE, back it up, run COMMAND; commit when it succeeds, else roll back");
    edit->add_option("FILE", file, "the guarded file")->required();
    edit->add_option("--copy", copy, "the working copy's path (default: the user's copy folder)");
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
    release->add_flag("--keep", how.keep, "keep FILE as it is and delete the recorded working copy")
        ->excludes(rollback);
    add_file_options(release, &options);

    CLI::App* check = app.add_subcommand(
        "check", "what DIR guarantees to the computers that share it; 1 when it cannot keep two "
                 "of them from holding the same lock");
    check->add_option("DIR", file, "the folder")->required();
    check->add_flag("--json", json, "as a JSON object");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? 0 : tandrel::cli::kUsageError;
    }
    if (status->parsed()) return tandrel::cli::status(files, options, json);
    if (whoami->parsed()) return tandrel::cli::whoami(json);
    if (kind->parsed()) return tandrel::cli::kind(extensions);
    if (edit->parsed()) return tandrel::cli::edit(file, options, copy, command);
    if (check->parsed()) return tandrel::cli::check(file, json);
    return tandrel::cli::release(file, options, how);
}
