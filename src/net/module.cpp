// The entry point of the network module: the one symbol it exports.
#include "image/zip_directory.hpp"
#include "net/net_module.hpp"

extern "C" __attribute__((visibility("default"))) const kesu::net::Interface* kesu_net_interface() {
  static const kesu::net::Interface interface = [] {
    kesu::net::Interface table;
    table.send = &kesu::hub::Send;
    table.connectLogStream = &kesu::cmd::show::logs::ConnectLogStream;
    table.zipDirectory = &kesu::image::zipDirectory;
    table.openExchange = &kesu::hub::OpenExchange;
    return table;
  }();
  return &interface;
}
