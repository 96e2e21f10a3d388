/*
 * Builds the fixed list that maps each permission group to the host functions it covers. A small
 * helper turns one group's name, import module and function names into a table, a second function
 * lists the groups, and the public accessor keeps the result in a function-local static, so all
 * callers share one read-only list.
 */
#include "image/permission_tables.hpp"

#include <initializer_list>

namespace kesu::image {

namespace {

// All functions of one table share a single import module; a group spanning two modules could not
// be built with one call.
PermissionTable table(std::string name, const std::string& module, std::initializer_list<const char*> functions) {
  PermissionTable built{std::move(name), {}};
  // Stores the module with each name, the same pair that Contains builds for its lookup: the first
  // networking entry becomes {"wasi_snapshot_preview1", "sock_bind"}. A name listed twice is kept
  // once, since the functions form a set.
  for (const char* function : functions) built.functions.insert(model::Permission{module, function});
  return built;
}

std::vector<PermissionTable> buildTables() {
  // The order of the entries here is the order in which callers iterate over the groups.
  return {
      // The WASI socket functions; poll_oneoff is counted as networking too.
      table("networking", "wasi_snapshot_preview1",
            {"sock_bind",
             "sock_listen",
             "sock_send_to",
             "sock_recv_from",
             "sock_open",
             "sock_addr_local",
             "sock_addr_remote",
             "sock_set_recv_timeout",
             "sock_set_send_timeout",
             "sock_set_send_buf_size",
             "sock_set_recv_buf_size",
             "sock_set_keep_alive",
             "sock_set_reuse_addr",
             "sock_set_reuse_port",
             "sock_set_linger",
             "sock_set_broadcast",
             "sock_set_tcp_no_delay",
             "sock_set_tcp_keep_idle",
             "sock_set_tcp_keep_intvl",
             "sock_set_tcp_fastopen_connect",
             "sock_set_tcp_quick_ack",
             "sock_set_ip_multicast_loop",
             "sock_set_ip_add_membership",
             "sock_set_ip_drop_membership",
             "sock_set_ip_ttl",
             "sock_set_ip_multicast_ttl",
             "sock_set_ipv6_only",
             "poll_oneoff",
             "sock_accept",
             "sock_recv",
             "sock_send"}),
      table("vrim_messaging", "env", {"vrim_msg_system_init", "vrim_publish_message", "vrim_subscribe_message"}),
      table("vrim_sensors", "env",
            {"vrim_sensors_init", "vrim_sensors_discover", "vrim_sensors_open", "vrim_sensors_get_handle",
             "vrim_sensors_get_channel_count", "vrim_sensors_get_channel_type", "vrim_sensors_read"}),
      // The permission is plural, its functions are named vrim_timer_*.
      table("vrim_timers", "env",
            {"vrim_timer_create", "vrim_timer_start", "vrim_timer_stop", "vrim_timer_delete",
             "vrim_timer_get_remaining", "vrim_timer_set_dispatcher"}),
      table("vrim_gpio", "env",
            {"vrim_gpio_init", "vrim_gpio_configure", "vrim_gpio_pin_set", "vrim_gpio_pin_get", "vrim_gpio_pin_toggle",
             "vrim_gpio_register_callback", "vrim_gpio_unregister_callback"}),
  };
}

}  // namespace

// Built on first use: most runs of the program never check a module.
const std::vector<PermissionTable>& PermissionTables() {
  // The language runs this initializer once even if several threads arrive together; if it throws,
  // the next call tries again. The returned reference stays valid until static destruction at
  // exit.
  static const std::vector<PermissionTable> tables = buildTables();
  return tables;
}

}  // namespace kesu::image
