// The other process of multi-process tests, linked with the library's objects. Message boxes are
// never shown: each is written to standard output as "message <caption>: <text>", with its line
// feeds as "\n".
//
//   helper hold-mutex NAME MS        takes the named mutex, says "held", holds it MS ms, releases
//   it helper abandon-mutex NAME        takes the named mutex, says "held", ends without releasing
//   it helper counter-advance N         advances the copy counter N times, saying each value taken
//   helper lock-hold FILE MS         locks FILE, says "locked R", holds it MS ms, unlocks
//   helper lock-leave FILE           locks FILE, says "locked R", ends without unlocking
//   helper open-file PATH MS         opens PATH as the library opens lock files, says "opened",
//                                    keeps it open MS ms
//   helper race FILE ROUNDS WITNESS  locks and unlocks FILE ROUNDS times; while it holds the lock
//                                    it owns WITNESS, made with exclusive creation. Says
//                                    "done HELD FAULTS RETRIED": a fault is a witness already
//                                    there (two holders at once) or a lock file that stayed;
//                                    RETRIED counts Unlocks whose deletion had to be repeated
//   helper other-machine HOST FILE MS  as lock-hold, from a host of its own (a UTS and a mount
//                                    namespace with a private /dev/shm); POSIX only
//   helper lock-for FILE MS          locks FILE, says "locked R", holds it MS ms, unlocks, says
//                                    "unlocked US" with the monotonic clock's microseconds
//   helper lock-poll FILE MS         tries to lock FILE every millisecond for up to MS ms; says
//                                    "locked US TRIES" (then unlocks) or "timeout TRIES"
//   helper create-new PATH           creates PATH exclusively, as Lock does; says "created" or
//                                    "failed exists" / "failed other"
//   helper copies FILE COPY          locks FILE; CreateCopy to COPY, Rollback, CreateCopy,
//                                    Commit; says "copies CREATE ROLLBACK COMMIT" in ms and
//                                    "failed STEP" when one gives 0
//   helper mark-hold PATH MS         takes a write lock on the byte at 2^40 of PATH, says
//                                    "held" or "refused", holds it MS ms; POSIX only
//   helper mark-seen PATH            says "seen PID" when someone holds that byte, else "free"
//   helper write-file PATH TEXT CODE writes TEXT into PATH and ends with exit status CODE
//   helper write-and-wait PATH TEXT  writes TEXT into PATH, says "written" and waits a minute
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "tandrel/tandrel.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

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

void pause_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int take(const char* name, HANDLE* mutex) {
    *mutex = os().open_mutex(name);
    const WaitResult result = os().wait_mutex(*mutex, 0xFFFFFFFFu);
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
    const bool ok = step("create", [&] { return file.CreateCopy(copy); }) &&
                    step("rollback", [&] { return file.Rollback(); }) &&
                    file.CreateCopy(copy) && step("commit", [&] { return file.Commit(); });
    file.Unlock();
    if (ok) say(times);
    return ok ? 0 : 1;
}

int race(const char* path, int rounds, const char* witness) {
    os().message_box = [](const char*, const char*) {}; // losing a round is the normal case
    CzuTandrel file(path, FILE_TYPE_SINGLE, "lck");
    char lock[512];
    file.GetLockFilePath(lock);
    int held = 0, faults = 0, retried = 0;
    for (int i = 0; i < rounds; ++i) {
        if (!file.Lock()) continue;
        ++held;
        HANDLE mine = os().open_lock_file(witness, tandrel::platform::OpenMode::kCreateNew);
        if (mine == nullptr) ++faults;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (mine != nullptr) {
            os().close_file(mine);
            os().delete_file(witness);
        }
        if (file.Unlock()) continue;
        // On Windows a loser reading the lock file at this moment keeps it from deletion. The
        // lock is given up all the same and its file is ours: delete it, as a host would.
        ++retried;
        int tries = 0;
        while (!os().delete_file(lock) && ++tries < 20000)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (tries == 20000) ++faults;
    }
    say("done " + std::to_string(held) + " " + std::to_string(faults) + " " +
        std::to_string(retried));
    return 0;
}

#if !defined(_WIN32)
constexpr off_t kMarkOffset = off_t{1} << 40;

int mark_hold(const char* path, int ms) {
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    struct flock mark = {};
    mark.l_type = F_WRLCK;
    mark.l_whence = SEEK_SET;
    mark.l_start = kMarkOffset;
    mark.l_len = 1;
    if (fd < 0 || fcntl(fd, F_OFD_SETLK, &mark) != 0) {
        say(std::string("refused ") + strerror(errno));
        return 1;
    }
    say("held");
    pause_ms(ms);
    close(fd);
    return 0;
}

int mark_seen(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct flock mark = {};
    mark.l_type = F_WRLCK;
    mark.l_whence = SEEK_SET;
    mark.l_start = kMarkOffset;
    mark.l_len = 1;
    if (fd < 0 || fcntl(fd, F_OFD_GETLK, &mark) != 0) {
        say(std::string("error ") + strerror(errno));
        return 1;
    }
    close(fd);
    say(mark.l_type == F_UNLCK ? "free" : "seen " + std::to_string(mark.l_pid));
    return 0;
}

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

} // namespace

int main(int argc, char** argv) {
    os().message_box = print_message;
    const std::string command = argc > 1 ? argv[1] : "";
    if (argc == 4 && command == "hold-mutex") {
        HANDLE mutex;
        if (!take(argv[2], &mutex)) return 1;
        pause_ms(atoi(argv[3]));
        os().release_mutex(mutex);
        os().close_mutex(mutex);
        say("released");
        return 0;
    }
    if (argc == 3 && command == "abandon-mutex") {
        HANDLE mutex;
        if (!take(argv[2], &mutex)) return 1;
        _Exit(0);
    }
    if (argc == 3 && command == "counter-advance") {
        for (int i = atoi(argv[2]); i > 0; --i)
            say(std::to_string(os().counter_fetch_add(Counter::storage())));
        return 0;
    }
    if (argc == 4 && command == "lock-hold") return lock_hold(argv[2], atoi(argv[3]));
    if (argc == 3 && command == "lock-leave") {
        CzuTandrel file(argv[2], FILE_TYPE_SINGLE, "lck");
        say("locked " + std::to_string(file.Lock()));
        _Exit(0);
    }
    if (argc == 4 && command == "open-file") {
        HANDLE file = os().open_lock_file(argv[2], tandrel::platform::OpenMode::kOpenExisting);
        say(file != nullptr ? "opened" : "not opened");
        pause_ms(atoi(argv[3]));
        os().close_file(file);
        say("closed");
        return 0;
    }
    if (argc == 5 && command == "race") return race(argv[2], atoi(argv[3]), argv[4]);
    if (argc == 4 && command == "lock-for") return lock_for(argv[2], atoi(argv[3]));
    if (argc == 4 && command == "lock-poll") return lock_poll(argv[2], atoi(argv[3]));
    if (argc == 4 && command == "copies") return copies(argv[2], argv[3]);
    if (argc == 3 && command == "create-new") {
        errno = 0;
        HANDLE made = os().open_lock_file(argv[2], tandrel::platform::OpenMode::kCreateNew);
        say(made != nullptr ? "created" : errno == EEXIST ? "failed exists" : "failed other");
        os().close_file(made);
        return 0;
    }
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
#if !defined(_WIN32)
    if (argc == 4 && command == "mark-hold") return mark_hold(argv[2], atoi(argv[3]));
    if (argc == 3 && command == "mark-seen") return mark_seen(argv[2]);
    if (argc == 5 && command == "other-machine") {
        if (!become_other_machine(argv[2])) return 3;
        return lock_hold(argv[3], atoi(argv[4]));
    }
#endif
    fprintf(stderr, "usage: see the head of helper.cpp\n");
    return 2;
}
