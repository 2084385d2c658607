// The named objects of a test run; see run_objects.h.
#include "tests/support/run_objects.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tandrel::test {
namespace {

using platform::Table;

char g_token[48];
char g_prefix[96]; // "Tandrel Test Run <token> "
Table g_run;       // the entries that the run installed
Table g_before;    // what they stood in front of
bool g_installed = false;
bool g_owns = false;

// Where the back end keeps a mutex of the run named "x", found once by the run's owner.
enum : int { kUnknown = 0, kNoting = 1, kKnown = 2 };
std::atomic<int> g_place_state{kUnknown};
char g_place[1024];

// The counter holds its value less one, so that a new, zero-filled object reads as 1, as the
// back ends' own counters do. Without its object the run counts within the process.
std::atomic<uint32_t> g_local{0};
std::atomic<uint32_t>* g_counter = &g_local;

unsigned long this_process() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

// The name of a run's object, into out; false when it does not fit, and the name is then not
// used (the real name never stands in for it).
bool run_name(const char* name, char* out, size_t capacity) {
    const int length = snprintf(out, capacity, "%s%s", g_prefix, name);
    return length > 0 && static_cast<size_t>(length) < capacity;
}

void sweep_ended_runs();

void note_place() {
    int expected = kUnknown;
    if (!g_owns || !g_place_state.compare_exchange_strong(expected, kNoting)) return;
    char mapped[512];
    if (run_name("x", mapped, sizeof mapped)) g_before.mutex_place(mapped, g_place, sizeof g_place);
    g_place_state.store(kKnown);
    sweep_ended_runs();
}

HANDLE run_open_mutex(const char* name) {
    note_place();
    if (name == nullptr) return g_before.open_mutex(name);
    char mapped[512];
    return run_name(name, mapped, sizeof mapped) ? g_before.open_mutex(mapped) : nullptr;
}

void run_mutex_place(const char* name, char* out, uint32_t capacity) {
    note_place();
    char mapped[512];
    if (run_name(name != nullptr ? name : "", mapped, sizeof mapped))
        g_before.mutex_place(mapped, out, capacity);
    else if (out != nullptr && capacity > 0)
        out[0] = '\0';
}

uint32_t run_counter_load(volatile DWORD*) {
    return g_counter->load() + 1;
}
uint32_t run_counter_fetch_add(volatile DWORD*) {
    return g_counter->fetch_add(1) + 1;
}
int run_counter_compare_exchange(volatile DWORD*, uint32_t expected, uint32_t desired) {
    uint32_t stored = expected - 1;
    return g_counter->compare_exchange_strong(stored, desired - 1);
}

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the counter is shared between processes as a plain 32-bit word");

#if defined(_WIN32)
// A named mapping of the session, as the DLL's shared section is one of every process that loads
// it: it lasts while one of the run's processes has it open.
void map_counter(bool) {
    char name[160];
    snprintf(name, sizeof name, "%sCopy Counter", g_prefix);
    HANDLE mapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name);
    if (mapping == nullptr) return;
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(uint32_t));
    if (view != nullptr) g_counter = static_cast<std::atomic<uint32_t>*>(view);
    // The view keeps the mapping; the handle stays open too, for the life of the process.
}

void set_variable(const char* value) {
    _putenv_s(kRunObjectsVariable, value);
}

void remove_objects() {}
void sweep_ended_runs() {}
#else
void counter_name(char* out, size_t capacity) {
    snprintf(out, capacity, "/tandrel-test-run-%s.copy-counter", g_token);
}

// Made by the run's owner alone, so that nothing outlives it: a helper of another user, who may not
// open the owner's object, counts within its process.
void map_counter(bool owner) {
    char name[128];
    counter_name(name, sizeof name);
    const int fd = shm_open(name, O_RDWR | O_CLOEXEC | (owner ? O_CREAT : 0), 0600);
    if (fd < 0) return;
    struct stat st;
    void* map = MAP_FAILED;
    if (fstat(fd, &st) == 0 &&
        (st.st_size >= static_cast<off_t>(sizeof(uint32_t)) || ftruncate(fd, 4096) == 0))
        map = mmap(nullptr, sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map != MAP_FAILED) g_counter = static_cast<std::atomic<uint32_t>*>(map);
}

void set_variable(const char* value) {
    setenv(kRunObjectsVariable, value, 1);
}

// Whether the run whose token begins at text ("p<process>-...") is over: its owner ended without
// removing its objects (killed at a time-out, or crashed), and no process of that id runs. One of
// that id that runs keeps them, whoever it is.
bool run_ended(const char* text) {
    if (text[0] != 'p') return false;
    char* end = nullptr;
    const unsigned long id = strtoul(text + 1, &end, 10);
    if (end == text + 1 || *end != '-' || id == 0 || id > 0x7fffffffUL) return false;
    return kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH;
}

// The objects of runs that are over, beside this run's: their mutex files in the folder of this
// run's, and their counters.
void sweep_ended_runs() {
    const std::string path = g_place;
    const size_t slash = path.rfind('/'), token = path.find(g_token, slash);
    if (slash == std::string::npos || token == std::string::npos) return;
    const std::string start = path.substr(slash + 1, token - slash - 1); // "Tandrel_Test_Run_"
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path.substr(0, slash), ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(start, 0) == 0 && run_ended(name.c_str() + start.size()))
            std::filesystem::remove(entry.path(), ignored);
    }
    const std::string counters = "tandrel-test-run-";
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(counters, 0) == 0 && run_ended(name.c_str() + counters.size()))
            shm_unlink(("/" + name).c_str());
    }
}

// The run's counter, and every mutex file of the run in the folder where the back end keeps them,
// which note_run_place found while the program ran: the library is not called again at the end of
// the process, where its own process-wide objects may be gone already.
void remove_objects() {
    char name[128];
    counter_name(name, sizeof name);
    shm_unlink(name);
    if (g_place_state.load() != kKnown) return;
    const std::string path = g_place;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || path.size() < slash + 2) return;
    const std::string folder = path.substr(0, slash);
    const std::string start = path.substr(slash + 1, path.size() - slash - 2); // without the "x"
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        if (entry.path().filename().string().rfind(start, 0) == 0)
            std::filesystem::remove(entry.path(), ignored);
}
#endif

void install(const char* token, bool owner) {
    snprintf(g_token, sizeof g_token, "%s", token);
    snprintf(g_prefix, sizeof g_prefix, "Tandrel Test Run %s ", g_token);
    Table& os = platform::os();
    g_before = os;
    os.open_mutex = run_open_mutex;
    os.mutex_place = run_mutex_place;
    os.counter_load = run_counter_load;
    os.counter_fetch_add = run_counter_fetch_add;
    os.counter_compare_exchange = run_counter_compare_exchange;
    g_run = os;
    map_counter(owner);
    g_installed = true;
}

// Removes the run's objects when the process that owns the run ends; a child of fork that ends
// first leaves them to it.
struct Owner {
    unsigned long process = 0;
    void end() {
        if (process != 0 && process == this_process()) remove_objects();
        process = 0;
    }
    ~Owner() { end(); }
} g_owner;

} // namespace

void own_run_objects() {
    if (g_installed) return;
    // The back end's initial says whose objects they are; the process id keeps runs that live at
    // the same time apart; the clock, a run from what an earlier one of the same id may have left.
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    char token[48];
    snprintf(token, sizeof token, "%c%lu-%llx", platform::backend_name()[0], this_process(),
             static_cast<unsigned long long>(stamp) & 0xffffffffffull);
    install(token, true);
    set_variable(g_token);
    g_owns = true;
    g_owner.process = this_process();
}

void note_run_place() {
    note_place();
}

void end_run_objects() {
    g_owner.end();
}

void join_run_objects() {
    if (g_installed) return;
    const char* token = getenv(kRunObjectsVariable);
    if (token == nullptr || token[0] == '\0' || strlen(token) >= sizeof g_token) return;
    // A Linux helper of a Windows test under Wine inherits a run whose objects are Windows' and
    // whose owner cannot remove its own: it makes a run of its own, which meets nobody's mutexes,
    // as no Linux process meets a Windows mutex anyway.
    if (token[0] != platform::backend_name()[0]) return own_run_objects();
    install(token, false);
}

const char* run_token() {
    return g_token;
}

const Table& run_table() {
    return g_installed ? g_run : platform::defaults();
}

} // namespace tandrel::test
