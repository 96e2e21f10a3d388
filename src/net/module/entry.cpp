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
    table.openExchange = &kesu::net::module::OpenExchange;
    table.startOnExchange = &kesu::net::module::StartOnExchange;
    table.waitOnExchange = &kesu::net::module::WaitOnExchange;
    table.closeExchange = &kesu::net::module::CloseExchange;
    return table;
  }();
  return &interface;
}
