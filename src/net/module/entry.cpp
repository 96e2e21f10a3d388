// The entry point of the network module: the one symbol it exports.
#include "net/entry_table.hpp"
#include "net/module/log_stream_client.hpp"
#include "net/module/transport.hpp"
#include "net/module/zip_writer.hpp"

extern "C" __attribute__((visibility("default"))) const kesu::net::Interface* kesu_net_interface() {
  static const kesu::net::Interface interface = [] {
    kesu::net::Interface table;
    table.send = &kesu::net::module::PerformRequest;
    table.connectLogStream = &kesu::net::module::OpenLogStream;
    table.zipDirectory = &kesu::net::module::WriteZipArchive;
    return table;
  }();
  return &interface;
}
