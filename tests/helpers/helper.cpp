// The other process of multi-process tests, linked with the library's objects. Message boxes are
// never shown: each is written to standard output as "message <caption>: <text>", with its line
// feeds as "\n". A helper started by a test meets the test run's named objects
// (tests/support/run_objects.h); one started without the run's variable (as another user with a
// cleared environment, say) meets the user's real ones, as the product's tool does.
//
//   helper hold-mutex NAME MS [LOCK] takes the named mutex, says "held", holds it MS ms, releases
//                                    it; with LOCK, the mutex of the lock file LOCK under that
//                                    name (the named mutex itself on Windows, its stripe on POSIX)
//   helper abandon-mutex NAME [LOCK] takes the mutex as hold-mutex does, says "held", ends without
//                                    releasing it
//   helper counter-advance N         advances the back end's own copy counter N times, saying
//                                    each value taken
//   helper lock-hold FILE MS         locks FILE, says "locked R", holds it MS ms, unlocks
//   helper lock-leave FILE           locks FILE, says "locked R", ends without unlocking
//   helper hold-open PATH MS         opens PATH as older holders and readers did (on Windows
//                                    without sharing its deletion), says "opened", keeps it MS ms
//   helper race FILE ROUNDS WITNESS [HOLD_US] [takeover|ext=EXT]  locks and unlocks FILE ROUNDS
//                                    times (with takeover: takes over its lock, as recovery does,
//                                    whenever it is left behind; ext=: with that lock extension
//                                    in place of lck); while it holds the lock, HOLD_US
//                                    microseconds (200), it owns WITNESS, made with exclusive
//                                    creation. Says "done HELD OVERLAPS FAILED BLANK": an overlap
//                                    is a witness already there (two holders at once); FAILED
//                                    counts failed Unlocks, BLANK refusals that named no holder
//                                    or no time
//   helper read-loop FILE STOP       reads the lock of FILE as readers do (both entries and the
//                                    state) until the file STOP exists (a minute at most); says
//                                    "read N EMPTY LEFT", EMPTY counting the
//                                    reads that found no holder in a lock file that was there
//                                    before the read and still is after it, LEFT the states that
//                                    were left behind
//   helper state PATH                says "state S", S the state of the lock file at PATH
//   helper other-machine HOST FILE MS  as lock-hold, from a host of its own (a UTS and a mount
//                                    namespace with a private /dev/shm); POSIX only
//   helper lock-for FILE MS          locks FILE, says "locked R", holds it MS ms, unlocks, says
//                                    "unlocked US" with the monotonic clock's microseconds
//   helper lock-poll FILE MS         tries to lock FILE every millisecond for up to MS ms; says
//                                    "locked US TRIES" (then unlocks) or "timeout TRIES"
//   helper create-new PATH MS        creates the lock file PATH as Lock does, without looking
//                                    first, keeps what it made MS ms and removes it; says
//                                    "created FROM TO" (the monotonic microseconds it held the
//                                    file), "exists" or "failed"
//   helper copies FILE COPY          locks FILE; CreateCopy to COPY, overwrites FILE's start,
//                                    Rollback, CreateCopy, Commit; says "copies CREATE ROLLBACK
//                                    COMMIT" in ms, or "failed STEP" when one gives 0
//   helper copy-session OP KIND PATH BAK  locks PATH (of KIND), and for OP "create" says "begin"
//                                    and copies it to BAK; for "commit" and "rollback" copies it
//                                    to BAK, edits every member (4 KiB at its start and in its
//                                    middle become 'E'), says "begin" and commits or rolls back.
//                                    Then says "done R" with the result and ends without unlocking.
//                                    BAK "temp" makes temporary copies instead
//   helper planted-counter N        in a /dev/shm of its own, lets user 65534 plant this user's
//                                    copy counter object first (mode 0666, holding 41), then
//                                    advances the back end's own copy counter N times, saying
//                                    each value taken, and says "planted V" with what the planted
//                                    object holds;
//                                    POSIX only, as root
//   helper fork-child OP PATH        locks PATH with a static CzuTandrelLk and a working copy,
//   forks
//                                    a worker that does OP (unlock, commit, rollback, copy,
//                                    locked-by-me, exit, kill) and ends, says "child R", then
//                                    "held L STATE C" and waits a minute; POSIX only
//   helper half-made-lock FILE       on a host of its own, leaves the lock mutex half-made, as a
//                                    maker killed before initialising it would, and locks FILE
//                                    as lock-hold does; POSIX only, as root
//   helper try-mutex NAME MS         waits MS ms for the named mutex; says "obtained", "abandoned",
//                                    "timed out" or "failed", then "place P" with where it lives
//   helper adopt PATH MS             holds the existing lock file PATH as its holder, with the
//                                    mark, says "adopted" (or "refused") and holds it MS ms
//   helper write-file PATH TEXT CODE writes TEXT into PATH and ends with exit status CODE
//   helper write-later PATH TEXT MS  says "waiting", waits MS ms, then writes TEXT into PATH
//   helper write-and-wait PATH TEXT  writes TEXT into PATH, says "written" and waits a minute
//   helper tree PIDS MS N            appends its process id to PIDS, starts `tree PIDS MS N-1`
//                                    when N > 0 (which it does not wait for), and ends after MS ms
//   helper state-from HOST PATH      as state, from a host of its own (see other-machine)
//   helper copy-held FILE GO         locks FILE and makes a temporary copy of it whose bytes wait:
//                                    its first file copy says "copying" and waits (a minute at
//                                    most) until the file GO exists; then says "copied R COPY",
//                                    waits until GO is gone again, commits, says "committed R"
//                                    and unlocks
//   helper older-hold PATH MS [HOLDER]  creates the lock file PATH as holders before the mark
//                                    did (on Windows read and write, sharing both but not
//                                    deletion), writes the holder lines of HOLDER (this user's
//                                    holder name) into it, takes no mark, says "held" and keeps
//                                    it open MS ms
//   helper take-over FILE            TakeOverLock(0) of FILE's lock, and Unlock of what it took;
//                                    says "taken 0", or "taken 1 unlocked U"
//   helper mark-shared PATH MS       opens PATH sharing read, write and delete, takes its mark as
//                                    Unlock does while it deletes, says "marked" and keeps it MS
//                                    ms; Windows only
//   helper pose-as-wine-server PATH MS  names itself "wineserver", opens PATH to read, says
//                                    "opened" and keeps it MS ms; POSIX only
//   helper mark-late PATH GO DONE    creates the lock file PATH as Lock does, says "created" and
//                                    waits (a minute at most) until the file GO exists before it
//                                    takes the mark, as a holder descheduled in between would;
//                                    then removes it as Unlock does, makes the file DONE and says
//                                    "removed"; Windows only
//   helper state-late-look PATH GO DONE  as state, but the first look after the marks (whether
//                                    somebody refuses the file's deletion) first makes the file
//                                    GO and waits (a minute at most) until the file DONE exists
//   helper wake-hold OP FILE COPY GO  locks FILE, makes its working copy COPY, says "held",
//                                    waits (three minutes at most) until the file GO exists, says
//                                    "mine M" with IsLockedByMe, then does OP (unlock, commit or
//                                    rollback) and says "done R"
//
// Two variables of the environment stand in for the test overrides of the platform table, for
// a test that cannot swap the helper's entries itself: TANDREL_TEST_HEARTBEAT_MS, the heartbeat's
// interval, and TANDREL_TEST_MARKS_STAY, a file system whose marks do not reach every computer.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/mutex_hold.h"
#include "platform/platform.h"
#include "tandrel/tandrel.h"
#include "tests/support/run_objects.h"
#include "tools/tandrel/state_name.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using tandrel::platform::defaults;
using tandrel::platform::os;
using tandrel::platform::WaitResult;

namespace {

struct Counter : CzuTandrel {
    static volatile DWORD* storage() { return &m_dwNextCookie; }
};

void say(const std::string& text) {
    printf("%s\n", text.c_str());
    fflush(stdout);
}

void print_message(const char* text, const char* caption) {
    std::string line = std::string("message ") + caption + ": ";
    for (const char* c = text; *c != '\0'; ++c)
        line += *c == '\n' ? std::string("\\n") : std::string(1, *c);
    say(line);
}

// Ends at once, as a crash would, holding whatever it holds. A helper that owns a run of its own
// (a Linux helper of a Windows test) removes the run's objects first, which nobody else meets.
[[noreturn]] void end_now(int status) {
    tandrel::test::end_run_objects();
    _Exit(status);
}

void pause_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int take(const char* name, HANDLE* mutex, const char* lock = nullptr) {
    *mutex = os().open_mutex(name);
    HANDLE waited = lock != nullptr ? os().path_mutex(*mutex, lock) : *mutex;
    const WaitResult result = os().wait_mutex(waited, 0xFFFFFFFFu);
    if (result != WaitResult::kObtained && result != WaitResult::kAbandoned) {
        say("failed");
        return 0;
    }
    say("held");
    return 1;
}

int lock_hold(const char* path, int ms) {
    CzuTandrel file(path, FILE_TYPE_SINGLE, "lck");
    const int locked = file.Lock();
    say("locked " + std::to_string(locked));
    pause_ms(ms);
    if (locked) say("unlocked " + std::to_string(file.Unlock() != 0));
    return 0;
}

long long monotonic_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int lock_for(const char* path, int ms) {
    CzuTandrel file(path, FILE_TYPE_SINGLE, "lck");
    const int locked = file.Lock();
    say("locked " + std::to_string(locked));
    if (!locked) return 1;
    pause_ms(ms);
    const int unlocked = file.Unlock();
    say((unlocked ? "unlocked " : "not unlocked ") + std::to_string(monotonic_us()));
    return unlocked ? 0 : 1;
}

int lock_poll(const char* path, int ms) {
    os().message_box = [](const char*, const char*) {};
    CzuTandrel file(path, FILE_TYPE_SINGLE, "lck");
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int tries = 0;
    while (std::chrono::steady_clock::now() < end) {
        ++tries;
        if (file.Lock()) {
            say("locked " + std::to_string(monotonic_us()) + " " + std::to_string(tries));
            file.Unlock();
            return 0;
        }
        pause_ms(1);
    }
    say("timeout " + std::to_string(tries));
    return 1;
}

int copies(const char* path, const char* copy) {
    CzuTandrel file(path, FILE_TYPE_SINGLE, "lck");
    if (!file.Lock()) {
        say("failed lock");
        return 1;
    }
    std::string times = "copies";
    const auto step = [&](const char* name, auto call) {
        const auto start = std::chrono::steady_clock::now();
        if (!call()) {
            say(std::string("failed ") + name);
            return false;
        }
        times += " " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
        return true;
    };
    const auto spoil = [&] {
        FILE* out = fopen(path, "r+b");
        const bool written = out != nullptr && fputs("spoilt by the edit", out) >= 0;
        return out != nullptr && fclose(out) == 0 && written;
    };
    const bool ok = step("create", [&] { return file.CreateCopy(copy); }) && spoil() &&
                    step("rollback", [&] { return file.Rollback(); }) && file.CreateCopy(copy) &&
                    step("commit", [&] { return file.Commit(); });
    file.Unlock();
    if (ok) say(times);
    return ok ? 0 : 1;
}

// The edit of a copy session: 4 KiB at the start and in the middle of each member become 'E'.
void edit_members(const char* path, int kind) {
    char names[5][512];
    int count = 1;
    snprintf(names[0], sizeof names[0], "%s", path);
    if (kind == FILE_TYPE_MULTIPART) {
        const std::string stem = std::string(path).substr(0, std::string(path).rfind('.'));
        count = 5;
        for (int i = 0; i < 5; ++i)
            snprintf(names[i], sizeof names[i], "%s.d0%d", stem.c_str(), i + 1);
    }
    const std::string block(4096, 'E');
    for (int i = 0; i < count; ++i) {
        FILE* file = fopen(names[i], "r+b");
        if (file == nullptr) continue;
        fseek(file, 0, SEEK_END);
        const long middle = ftell(file) / 2;
        fseek(file, 0, SEEK_SET);
        fwrite(block.data(), 1, block.size(), file);
        fseek(file, middle, SEEK_SET);
        fwrite(block.data(), 1, block.size(), file);
        fclose(file);
    }
}

int copy_session(const std::string& op, int kind, const char* path, const char* bak) {
    CzuTandrel file(path, static_cast<enumFileType>(kind), "lck");
    if (strcmp(bak, "temp") == 0) bak = nullptr; // into the copy folder
    if (!file.Lock()) return 1;
    int result;
    if (op == "create") {
        say("begin");
        result = file.CreateCopy(bak);
    } else {
        if (!file.CreateCopy(bak)) return 1;
        edit_members(path, kind);
        say("begin");
        result = op == "commit" ? file.Commit() : file.Rollback();
    }
    say("done " + std::to_string(result));
    end_now(0);
}

std::string g_go;

// A copy of the bytes that waits for the test before it begins.
tandrel::platform::Outcome waiting_copy(const char* source, const char* target,
                                        const tandrel::platform::FileInfo* like) {
    say("copying");
    for (int waited = 0; waited < 60000 && !os().exists(g_go.c_str()); waited += 10)
        pause_ms(10);
    return tandrel::platform::defaults().copy_new(source, target, like);
}

int copy_held(const char* path, const char* go) {
    g_go = go;
    CzuTandrel file(path, FILE_TYPE_SINGLE, "lck");
    if (!file.Lock()) return 1;
    int made;
    {
        tandrel::platform::ScopedOverride held(&tandrel::platform::Table::copy_new, waiting_copy);
        made = file.CreateCopy(nullptr);
    }
    char copy[512];
    file.GetCopyFilePath(copy);
    say("copied " + std::to_string(made) + " " + copy);
    for (int waited = 0; waited < 60000 && os().exists(go); waited += 10)
        pause_ms(10);
    say("committed " + std::to_string(file.Commit()));
    return file.Unlock() ? 0 : 1;
}

std::atomic<int> g_blank_refusals{0};

int race(const char* path, int rounds, const char* witness, int hold_us, bool take_over,
         const char* lock_ext = "lck") {
    // Losing a round is the normal case; a refusal that names nobody is not.
    os().message_box = [](const char* text, const char*) {
        const std::string shown = text;
        if (shown.find("locked by \n") != std::string::npos ||
            shown.find("at the time .") != std::string::npos)
            ++g_blank_refusals;
    };
    CzuTandrel file(path, FILE_TYPE_SINGLE, lock_ext);
    int held = 0, overlaps = 0, failed = 0;
    for (int i = 0; i < rounds; ++i) {
        if (!(take_over ? file.TakeOverLock(0) : file.Lock())) continue;
        ++held;
        HANDLE mine = os().create_lock_file(witness, "", 0);
        if (mine == nullptr) ++overlaps;
        std::this_thread::sleep_for(std::chrono::microseconds(hold_us));
        if (mine != nullptr) os().remove_lock_file(mine, witness);
        if (!file.Unlock()) ++failed;
    }
    say("done " + std::to_string(held) + " " + std::to_string(overlaps) + " " +
        std::to_string(failed) + " " + std::to_string(g_blank_refusals.load()));
    return 0;
}

int read_loop(const char* path, const char* stop) {
    const CzuTandrel file(path, FILE_TYPE_SINGLE, "lck");
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    char lock[512];
    file.GetLockFilePath(lock);
    int reads = 0, empty = 0, left = 0;
    char holder[300], time[64];
    while (std::chrono::steady_clock::now() < until && !os().exists(stop)) {
        HANDLE before = os().open_to_read(lock);
        file.GetLockFileInfo(holder, sizeof holder, LF_ENTRY_USERNAME);
        file.GetLockFileInfo(time, sizeof time, LF_ENTRY_LOCKTIME);
        if (file.GetLockState() == LS_LEFT_BEHIND) ++left;
        if (before != nullptr && holder[0] == '\0' && os().is_file_at(before, lock)) ++empty;
        os().close_file(before);
        ++reads;
    }
    say("read " + std::to_string(reads) + " " + std::to_string(empty) + " " + std::to_string(left));
    return 0;
}

int wake_hold(const std::string& op, const char* path, const char* copy, const char* go) {
    CzuTandrel file(path, FILE_TYPE_SINGLE, "lck");
    if (!file.Lock() || !file.CreateCopy(copy)) {
        say("failed");
        return 1;
    }
    say("held");
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!os().exists(go) && std::chrono::steady_clock::now() < until)
        pause_ms(10);
    say("mine " + std::to_string(file.IsLockedByMe()));
    const int result = op == "unlock"   ? file.Unlock()
                       : op == "commit" ? file.Commit()
                                        : file.Rollback();
    say("done " + std::to_string(result));
    return 0;
}

uint32_t g_heartbeat_ms = 0;

// The files of state-late-look, for its stand-in of delete_refused, which takes no context.
const char* g_late_go = nullptr;
const char* g_late_done = nullptr;

void make_file(const char* path) {
    if (FILE* out = fopen(path, "wb")) fclose(out);
}

bool wait_for_file(const char* path) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!os().exists(path)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        pause_ms(1);
    }
    return true;
}

int late_look(const char* path) {
    make_file(g_late_go);
    wait_for_file(g_late_done);
    return defaults().delete_refused(path);
}

int state_late_look(const char* path, const char* go, const char* done) {
    g_late_go = go;
    g_late_done = done;
    tandrel::platform::ScopedOverride late(&tandrel::platform::Table::delete_refused, late_look);
    say(std::string("state ") + tandrel::cli::state_name(TRGetLockState(path)));
    return 0;
}

// As holders and readers before the mark did: on Windows read and write, sharing both but not
// deletion.
int hold_open(const char* path, int ms) {
#if defined(_WIN32)
    HANDLE file =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool opened = file != INVALID_HANDLE_VALUE;
#else
    const int file = open(path, O_RDWR);
    const bool opened = file >= 0;
#endif
    say(opened ? "opened" : "not opened");
    pause_ms(ms);
#if defined(_WIN32)
    if (opened) CloseHandle(file);
#else
    if (opened) close(file);
#endif
    say("closed");
    return 0;
}

// A holder from before the mark: the lock file made and written, held open, never marked.
int older_hold(const char* path, int ms, const std::string& holder) {
    const std::string text = "UserName:" + holder + "\nLockTime:Wed Nov  1 22:13:20 2023\n";
#if defined(_WIN32)
    HANDLE file =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    const bool held =
        file != INVALID_HANDLE_VALUE &&
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
        written == text.size();
#else
    const int file = open(path, O_RDWR | O_CREAT | O_EXCL, 0666);
    const bool held =
        file >= 0 && write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
#endif
    say(held ? "held" : "not held");
    pause_ms(ms);
#if defined(_WIN32)
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
#else
    if (file >= 0) close(file);
#endif
    return held ? 0 : 1;
}

#if !defined(_WIN32)
int become_other_machine(const char* host) {
    if (unshare(CLONE_NEWUTS | CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        sethostname(host, strlen(host)) != 0 ||
        mount("tandrel-shm", "/dev/shm", "tmpfs", 0, "size=1m") != 0) {
        say(std::string("no other machine: ") + strerror(errno));
        return 0;
    }
    return 1;
}
#endif

#if !defined(_WIN32)
// A host that holds PATH's lock, with a working copy, through a static self-locking object, and
// forks a worker that does OP with its copy of the object and ends. Says "child R" with what the
// worker's call gave (or "child killed"), then "held L S C": whether the lock is still this
// process's own, the lock's state, and whether the copy is still recorded; then waits a minute.
int fork_child(const std::string& op, const char* path) {
    static CzuTandrelLk host(path, FILE_TYPE_SINGLE, "lck");
    if (!host.IsLockedByMe() || !host.CreateCopy()) return 1;
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        int result = -1;
        if (op == "unlock") result = host.Unlock();
        if (op == "commit") result = host.Commit();
        if (op == "rollback") result = host.Rollback();
        if (op == "copy") result = host.CreateCopy();
        if (op == "locked-by-me") result = host.IsLockedByMe();
        if (op == "kill") ::kill(getpid(), SIGKILL);
        if (op == "exit") exit(0); // the static object's destructor runs here, and unlocks
        _exit(result < 0 ? 2 : result);
    }
    int status = 0;
    waitpid(child, &status, 0);
    say(WIFSIGNALED(status) ? std::string("child killed")
                            : "child " + std::to_string(WEXITSTATUS(status)));
    char copy[512];
    host.GetCopyFilePath(copy);
    say("held " + std::to_string(host.IsLockedByMe()) + " " +
        tandrel::cli::state_name(host.GetLockState()) + " " +
        std::to_string(copy[0] != '\0' && host.HasMyCopy()));
    pause_ms(60000);
    end_now(0);
}

int planted_counter(int rounds) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tandrel-shm", "/dev/shm", "tmpfs", 0, "size=1m") != 0) {
        say(std::string("no /dev/shm of its own: ") + strerror(errno));
        return 3;
    }
    const std::string name = "/tandrel." + std::to_string(geteuid()) + ".copy-counter";
    const pid_t planter = fork();
    if (planter == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _Exit(1);
        // Open to everyone, so that only the owner's check keeps it from being used.
        const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        const uint32_t value = 41;
        _Exit(fd >= 0 && fchmod(fd, 0666) == 0 && write(fd, &value, sizeof value) == sizeof value
                  ? 0
                  : 1);
    }
    int status = 0;
    if (planter < 0 || waitpid(planter, &status, 0) != planter || status != 0) {
        say("not planted");
        return 3;
    }
    for (int i = 0; i < rounds; ++i)
        say(std::to_string(defaults().counter_fetch_add(Counter::storage())));
    const int fd = shm_open(name.c_str(), O_RDONLY, 0);
    uint32_t value = 0;
    if (fd < 0 || read(fd, &value, sizeof value) != sizeof value) return 3;
    say("planted " + std::to_string(value));
    return 0;
}
#endif

// A process of a session's tree: it shows itself in pids, starts the next one and lives ms.
int tree(char** argv, int ms, int below) {
    if (FILE* out = fopen(argv[2], "ab")) {
        fprintf(out, "%lu\n", static_cast<unsigned long>(os().process_id()));
        fclose(out);
    }
    if (below > 0) {
        const std::string n = std::to_string(below - 1);
#if defined(_WIN32)
        char self[MAX_PATH];
        GetModuleFileNameA(nullptr, self, MAX_PATH);
        std::string line =
            std::string("\"") + self + "\" tree \"" + argv[2] + "\" " + argv[3] + " " + n;
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        if (CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &process)) {
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
#else
        if (fork() == 0) {
            char* args[] = {argv[0], argv[1], argv[2], argv[3], const_cast<char*>(n.c_str()),
                            nullptr};
            execv("/proc/self/exe", args);
            _exit(127);
        }
#endif
    }
    pause_ms(ms);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    tandrel::test::join_run_objects();
    os().message_box = print_message;
    if (const char* ms = getenv("TANDREL_TEST_HEARTBEAT_MS")) {
        g_heartbeat_ms = static_cast<uint32_t>(atoi(ms));
        os().heartbeat_interval = [] { return g_heartbeat_ms; };
    }
    if (getenv("TANDREL_TEST_MARKS_STAY") != nullptr)
        os().locks_reach_all = [](HANDLE, const char*) { return 0; };
    const std::string command = argc > 1 ? argv[1] : "";
    if ((argc == 4 || argc == 5) && command == "hold-mutex") {
        HANDLE mutex;
        const char* lock = argc == 5 ? argv[4] : nullptr;
        if (!take(argv[2], &mutex, lock)) return 1;
        pause_ms(atoi(argv[3]));
        os().release_mutex(lock != nullptr ? os().path_mutex(mutex, lock) : mutex);
        os().close_mutex(mutex);
        say("released");
        return 0;
    }
    if ((argc == 3 || argc == 4) && command == "abandon-mutex") {
        HANDLE mutex;
        if (!take(argv[2], &mutex, argc == 4 ? argv[3] : nullptr)) return 1;
        end_now(0);
    }
    if (argc == 3 && command == "counter-advance") {
        for (int i = atoi(argv[2]); i > 0; --i)
            say(std::to_string(defaults().counter_fetch_add(Counter::storage())));
        return 0;
    }
    if (argc == 4 && command == "lock-hold") return lock_hold(argv[2], atoi(argv[3]));
    if (argc == 3 && command == "lock-leave") {
        CzuTandrel file(argv[2], FILE_TYPE_SINGLE, "lck");
        say("locked " + std::to_string(file.Lock()));
        end_now(0);
    }
    if (argc == 4 && command == "hold-open") return hold_open(argv[2], atoi(argv[3]));
    if ((argc == 4 || argc == 5) && command == "older-hold")
        return older_hold(argv[2], atoi(argv[3]), argc == 5 ? argv[4] : CzuSysUtil().GetUsrName());
    if (argc == 3 && command == "take-over") {
        CzuTandrel file(argv[2], FILE_TYPE_SINGLE, "lck");
        const int taken = file.TakeOverLock(0);
        const int unlocked = taken && file.Unlock() != 0;
        say("taken " + std::to_string(taken) +
            (taken ? " unlocked " + std::to_string(unlocked) : ""));
        return 0;
    }
    if (argc == 4 && command == "read-loop") return read_loop(argv[2], argv[3]);
    if (argc == 4 && command == "adopt") {
        HANDLE held = os().adopt_lock_file(argv[2]);
        say(held != nullptr ? "adopted" : "refused");
        pause_ms(atoi(argv[3]));
        os().close_file(held);
        return 0;
    }
    if (argc == 5 && command == "write-later") {
        say("waiting");
        pause_ms(atoi(argv[4]));
        if (FILE* out = fopen(argv[2], "wb")) {
            fputs(argv[3], out);
            fclose(out);
        }
        return 0;
    }
    if (argc == 5 && command == "tree") return tree(argv, atoi(argv[3]), atoi(argv[4]));
    if (argc == 3 && command == "state") {
        say(std::string("state ") + tandrel::cli::state_name(TRGetLockState(argv[2])));
        return 0;
    }
    if (argc >= 5 && argc <= 7 && command == "race")
        return race(argv[2], atoi(argv[3]), argv[4], argc > 5 ? atoi(argv[5]) : 200,
                    argc > 6 && strcmp(argv[6], "takeover") == 0,
                    argc > 6 && strncmp(argv[6], "ext=", 4) == 0 ? argv[6] + 4 : "lck");
    if (argc == 4 && command == "lock-for") return lock_for(argv[2], atoi(argv[3]));
    if (argc == 4 && command == "lock-poll") return lock_poll(argv[2], atoi(argv[3]));
    if (argc == 4 && command == "copies") return copies(argv[2], argv[3]);
    if (argc == 4 && command == "create-new") {
        errno = 0;
        HANDLE made = os().create_lock_file(argv[2], "", 0);
        if (made == nullptr) {
            say(errno == EEXIST ? "exists" : "failed");
            return 0;
        }
        const long long created = monotonic_us();
        pause_ms(atoi(argv[3]));
        const long long removing = monotonic_us();
        os().remove_lock_file(made, argv[2]);
        say("created " + std::to_string(created) + " " + std::to_string(removing));
        return 0;
    }

    if (argc == 4 && command == "copy-held") return copy_held(argv[2], argv[3]);
    if (argc == 6 && command == "copy-session")
        return copy_session(argv[2], atoi(argv[3]), argv[4], argv[5]);
    if ((argc == 5 && command == "write-file") || (argc == 4 && command == "write-and-wait")) {
        if (FILE* out = fopen(argv[2], "wb")) {
            fputs(argv[3], out);
            fclose(out);
        }
        if (argc == 5) return atoi(argv[4]);
        say("written");
        pause_ms(60000);
        return 0;
    }
    if (argc == 4 && command == "try-mutex") {
        HANDLE mutex = os().open_mutex(argv[2]);
        const WaitResult result = os().wait_mutex(mutex, static_cast<uint32_t>(atoi(argv[3])));
        say(result == WaitResult::kObtained    ? "obtained"
            : result == WaitResult::kAbandoned ? "abandoned"
            : result == WaitResult::kTimedOut  ? "timed out"
                                               : "failed");
        if (result == WaitResult::kObtained || result == WaitResult::kAbandoned)
            os().release_mutex(mutex);
        os().close_mutex(mutex);
        char place[256];
        os().mutex_place(argv[2], place, sizeof place);
        say(std::string("place ") + place);
        return 0;
    }
    if (argc == 6 && command == "wake-hold") return wake_hold(argv[2], argv[3], argv[4], argv[5]);
    if (argc == 5 && command == "state-late-look")
        return state_late_look(argv[2], argv[3], argv[4]);
#if defined(_WIN32)
    if (argc == 5 && command == "mark-late") {
        // The calls of create_lock_file, with the wait between the creation and the mark.
        HANDLE file =
            CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            say("not created");
            return 0;
        }
        say("created");
        const bool went = wait_for_file(argv[3]);
        OVERLAPPED at = {};
        at.OffsetHigh = static_cast<DWORD>(tandrel::platform::kMarkOffset >> 32);
        const bool marked =
            LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
        const int removed = os().remove_lock_file(file, argv[2]);
        make_file(argv[4]);
        say(!went ? "no go" : !marked ? "not marked" : removed ? "removed" : "not removed");
        return 0;
    }
    if (argc == 4 && command == "mark-shared") {
        HANDLE file = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        OVERLAPPED at = {};
        at.OffsetHigh = static_cast<DWORD>(tandrel::platform::kMarkOffset >> 32);
        const bool marked =
            file != INVALID_HANDLE_VALUE &&
            LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
        say(marked ? "marked" : "not marked");
        pause_ms(atoi(argv[3]));
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        return 0;
    }
#else
    if (argc == 3 && command == "planted-counter") return planted_counter(atoi(argv[2]));
    if (argc == 4 && command == "pose-as-wine-server") {
        prctl(PR_SET_NAME, "wineserver", 0, 0, 0);
        const int file = open(argv[2], O_RDONLY | O_CLOEXEC);
        say(file >= 0 ? "opened" : "not opened");
        pause_ms(atoi(argv[3]));
        if (file >= 0) close(file);
        return 0;
    }
    if (argc == 4 && command == "fork-child") return fork_child(argv[2], argv[3]);
    if (argc == 5 && command == "other-machine") {
        if (!become_other_machine(argv[2])) return 3;
        return lock_hold(argv[3], atoi(argv[4]));
    }
    if (argc == 4 && command == "state-from") {
        if (!become_other_machine(argv[2])) return 3;
        say(std::string("state ") + tandrel::cli::state_name(TRGetLockState(argv[3])));
        return 0;
    }
    if (argc == 3 && command == "half-made-lock") {
        if (!become_other_machine("HALFMADE")) return 3;
        char place[256];
        os().mutex_place(tandrel::kLockMutexName, place, sizeof place);
        // The size of the object, marked as being initialised by a maker that is gone.
        const int planted = open(place, O_RDWR | O_CREAT | O_EXCL, 0600);
        char half_made[48] = {1};
        const bool sized =
            planted >= 0 && write(planted, half_made, sizeof half_made) == sizeof half_made;
        if (planted >= 0) close(planted);
        if (!sized) {
            say(std::string("no other machine: cannot plant ") + place);
            return 3;
        }
        return lock_hold(argv[2], 0);
    }
#endif
    fprintf(stderr, "usage: see the head of helper.cpp\n");
    return 2;
}
