// The platform table of the POSIX back end, and the path syntax of POSIX: no drives, '/' only.
#include "platform/posix/backend.h"

namespace tandrel::platform {
namespace {

constexpr Table kPosix = {
    posix::exists,
    posix::open_lock_file,
    posix::read_file,
    posix::write_file,
    posix::truncate_file,
    posix::duplicate_file,
    posix::close_file,
    posix::delete_file,
    posix::copy_file,
    posix::create_dir,
    posix::long_path,
    posix::open_mutex,
    posix::wait_mutex,
    posix::release_mutex,
    posix::duplicate_mutex,
    posix::close_mutex,
    posix::counter_load,
    posix::counter_fetch_add,
    posix::counter_compare_exchange,
    posix::user_name,
    posix::computer_name,
    posix::netbios,
    posix::message_box,
    posix::now,
    posix::local_time,
    posix::is_lead_byte,
};

Table g_table = kPosix;

} // namespace

Table& os() {
    return g_table;
}
const Table& defaults() {
    return kPosix;
}
const char* backend_name() {
    return "posix";
}

char path_separator() {
    return '/';
}
bool is_path_separator(char c) {
    return c == '/';
}
bool paths_have_drives() {
    return false;
}

namespace posix {

// UTF-8 has no lead bytes in the ANSI sense: neither '/' nor '.' occurs inside a character.
int is_lead_byte(unsigned char) {
    return 0;
}

} // namespace posix
} // namespace tandrel::platform
