// The entries of the platform table, declared once. platform/posix and platform/win32 each
// define all of them; CMake compiles one of the two.
#ifndef TANDREL_PLATFORM_BACKEND_H
#define TANDREL_PLATFORM_BACKEND_H

#include "platform/cause.h"
#include "platform/platform.h"

namespace tandrel::platform::backend {

int exists(const char* path);
Entry lock_entry(const char* path);
HANDLE create_lock_file(const char* path, const void* text, uint32_t size);
HANDLE adopt_lock_file(const char* path);
HANDLE open_to_read(const char* path);
int remove_lock_file(HANDLE holder, const char* path);
int is_file_at(HANDLE file, const char* path);
int read_file(HANDLE file, void* buffer, uint32_t size, uint32_t* read_count);
int write_file(HANDLE file, const void* data, uint32_t size, uint32_t* written);
int truncate_file(HANDLE file, uint64_t size);
HANDLE duplicate_file(HANDLE file);
int own_handle(HANDLE file);
void close_file(HANDLE file);
int delete_file(const char* path);
int copy_file(const char* source, const char* target);
DirResult create_dir(const char* path);
uint32_t long_path(const char* path, char* out, uint32_t capacity);

Mark probe_mark(HANDLE file);
int delete_refused(const char* path);
int locks_reach_all(HANDLE file, const char* path);

HANDLE open_mutex(const char* name);
WaitResult wait_mutex(HANDLE mutex, uint32_t milliseconds);
int release_mutex(HANDLE mutex);
HANDLE duplicate_mutex(HANDLE mutex);
void close_mutex(HANDLE mutex);
void mutex_place(const char* name, char* out, uint32_t capacity);

uint32_t counter_load(volatile DWORD* storage);
uint32_t counter_fetch_add(volatile DWORD* storage);
int counter_compare_exchange(volatile DWORD* storage, uint32_t expected, uint32_t desired);

int user_name(char* buffer, DWORD* size);
int computer_name(char* buffer, DWORD* size);
UCHAR netbios(NCB* ncb);

uint32_t process_id();
int process_alive(uint32_t id);

void message_box(const char* text, const char* caption);

int64_t now();
void pause(uint32_t milliseconds);
int local_time(int64_t seconds, LocalTime* out);

int is_lead_byte(unsigned char c);

Outcome copy_new(const char* source, const char* target, const FileInfo* like);
Outcome rename_new(const char* from, const char* to);
Outcome replace_file(const char* replacement, const char* target);
int file_info(const char* path, FileInfo* info);
int flush_folder(const char* folder);
int flush_file(HANDLE file);
int flush_path(const char* path);
int list_folder(const char* folder, void (*each)(const char* name, void* context), void* context);
uint32_t user_copy_folder(char* out, uint32_t capacity);
Outcome write_new(const char* path, const void* data, uint32_t size);

int private_folder(const char* path);
Ownership ownership(const char* path, int follow);
uint32_t full_path(const char* path, char* out, uint32_t capacity);

int inherit_file(HANDLE file, int inherit);
uint32_t lock_spelling(const char* path, char* out, uint32_t capacity);

int visible_desktop();

int read_at(HANDLE file, uint64_t offset, void* buffer, uint32_t size, uint32_t* read_count);

int link_file(HANDLE file, const char* existing, const char* name);
int creation_time(HANDLE file, const char* path, int64_t* seconds);
Outcome create_new(const char* path);
int mark_held_here(HANDLE file);
uint32_t absolute_path(const char* path, char* out, uint32_t capacity);
int opened_unseen(HANDLE file);
PathKind path_kind(const char* path, char* spelt, uint32_t capacity, int* system_error);
int file_system_facts(HANDLE file, const char* path, FileSystemFacts* out);
int shares_data(const char* a, const char* b);
HANDLE path_mutex(HANDLE named, const char* path);
uint32_t found_spelling(const char* path, char* out, uint32_t capacity);
int set_modified(HANDLE file, int64_t seconds);
uint32_t heartbeat_interval();
HANDLE start_thread(void (*body)(void*), void* context);
void end_thread(HANDLE thread);
int modified_time(HANDLE file, int64_t* seconds, uint32_t* nanoseconds);
uint64_t uptime_ms();
int link_unnamed_in(HANDLE file, HANDLE folder, const char* name);

// Not an entry of the table, which a test may swap: the halves of a fork that ProcessLock
// registers once (process_lock.h). Windows has no fork, and registers nothing.
void watch_forks(void (*before)(), void (*in_parent)(), void (*in_child)());

// Not entries of the table either: the lock under a ProcessLock, in kNativeLockSize bytes of
// storage aligned to 16 that the ProcessLock keeps (process_lock.h). Made once, taken and let go
// by the same thread, not recursive, ended once.
void native_lock_init(void* storage);
void native_lock_take(void* storage);
void native_lock_give(void* storage);
void native_lock_end(void* storage);

// Not entries of the table either: the calling thread's last failure (platform/cause.h). fail
// translates the back end's own error number (errno, GetLastError()) through its one table and
// records it with the path; it leaves errno and the last error as they were, so that a failure
// point reports and goes on as before. thread_failure gives the thread's storage, made when make
// is set (null when it has none, or there is no memory for it).
struct ThreadFailure {
    Failure failure;
    uint64_t count; // failures recorded, restored ones too
    bool present;   // whether the thread has a last failure
};
ThreadFailure* thread_failure(bool make);
void fail(int64_t system_error, const char* path);
Cause cause_of(int64_t system_error);

} // namespace tandrel::platform::backend

#endif
