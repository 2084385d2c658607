// The platform table of the Win32 back end, and the path syntax of Windows: drive letters, '\'
// and '/' both separate, '\' is the one the library writes.
#include "platform/win32/backend.h"

namespace tandrel::platform {
namespace {

constexpr Table kWin32 = {
    win32::exists,
    win32::open_lock_file,
    win32::read_file,
    win32::write_file,
    win32::truncate_file,
    win32::duplicate_file,
    win32::close_file,
    win32::delete_file,
    win32::copy_file,
    win32::create_dir,
    win32::long_path,
    win32::open_mutex,
    win32::wait_mutex,
    win32::release_mutex,
    win32::duplicate_mutex,
    win32::close_mutex,
    win32::counter_load,
    win32::counter_fetch_add,
    win32::counter_compare_exchange,
    win32::user_name,
    win32::computer_name,
    win32::netbios,
    win32::message_box,
    win32::now,
    win32::local_time,
    win32::is_lead_byte,
};

Table g_table = kWin32;

} // namespace

Table& os() {
    return g_table;
}
const Table& defaults() {
    return kWin32;
}
const char* backend_name() {
    return "win32";
}

char path_separator() {
    return '\\';
}
bool is_path_separator(char c) {
    return c == '\\' || c == '/';
}
bool paths_have_drives() {
    return true;
}

namespace win32 {

int is_lead_byte(unsigned char c) {
    return IsDBCSLeadByteEx(CP_ACP, c) != 0;
}

} // namespace win32
} // namespace tandrel::platform
