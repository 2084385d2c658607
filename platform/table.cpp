// The platform table: every entry starts out as the compiled back end's own.
#include "platform/backend.h"

namespace tandrel::platform {
namespace {

// Entries bind to the fields of Table by position alone, so this order has to follow the
// declaration of Table exactly. The compiler catches a slip only where the signatures differ:
// flush_folder and flush_path both take one path and return int, so swapping those two would build
// and then call the wrong one.
constexpr Table kBackEnd = {
    backend::exists,
    backend::lock_entry,
    backend::create_lock_file,
    backend::adopt_lock_file,
    backend::open_to_read,
    backend::remove_lock_file,
    backend::is_file_at,
    backend::read_file,
    backend::write_file,
    backend::truncate_file,
    backend::duplicate_file,
    backend::own_handle,
    backend::close_file,
    backend::delete_file,
    backend::copy_file,
    backend::create_dir,
    backend::long_path,
    backend::probe_mark,
    backend::delete_refused,
    backend::locks_reach_all,
    backend::open_mutex,
    backend::wait_mutex,
    backend::release_mutex,
    backend::duplicate_mutex,
    backend::close_mutex,
    backend::mutex_place,
    backend::counter_load,
    backend::counter_fetch_add,
    backend::counter_compare_exchange,
    backend::user_name,
    backend::computer_name,
    backend::netbios,
    backend::process_id,
    backend::process_alive,
    backend::message_box,
    backend::now,
    backend::pause,
    backend::local_time,
    backend::is_lead_byte,
    backend::copy_new,
    backend::rename_new,
    backend::replace_file,
    backend::file_info,
    backend::flush_folder,
    backend::flush_file,
    backend::flush_path,
    backend::list_folder,
    backend::user_copy_folder,
    backend::write_new,
    backend::private_folder,
    backend::ownership,
    backend::full_path,
    backend::inherit_file,
    backend::lock_spelling,
    backend::visible_desktop,
    backend::read_at,
    backend::link_file,
    backend::creation_time,
    backend::create_new,
    backend::mark_held_here,
    backend::absolute_path,
    backend::opened_unseen,
    backend::path_kind,
    backend::file_system_facts,
    backend::shares_data,
    backend::path_mutex,
    backend::found_spelling,
    backend::set_modified,
    backend::heartbeat_interval,
    backend::start_thread,
    backend::end_thread,
    backend::modified_time,
    backend::uptime_ms,
    backend::link_unnamed_in,
};

// The writable copy that os() hands out; kBackEnd stays untouched beside it, so a replaced entry
// can be put back.
Table g_table = kBackEnd;

} // namespace

// The reference is to the one table of the process, so an entry written through it changes for
// every caller of os() at once. No lock is taken here.
Table& os() {
    return g_table;
}
// Gives the back end's own entries whatever has been written through os(), so a replacement can
// still call the function it stands in for.
const Table& defaults() {
    return kBackEnd;
}

} // namespace tandrel::platform
