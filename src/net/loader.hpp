// The network side of the program (HTTP transport, log broker client, image
// archive writer) lives in a private shared module, lib/kesu/kesu-net.so
// beside the program's prefix, so that commands which never talk to the hub
// start without loading libcurl, the NATS client, OpenSSL or libzip. The
// functions declared in net/ load it on first use and forward to it.
#pragma once

#include <expected>
#include <string>

namespace kesu::net {

// The module's path for a program at `executable`: the installed layout
// (<prefix>/bin/kesu, <prefix>/lib/kesu/) first, then the build tree's
// (build/kesu, build/lib/kesu/). When neither file exists, the installed one.
std::string ModulePath(const std::string& executable);

// Loads the module from `path` instead of from beside the program. For
// programs that are not kesu (the test programs and benchmarks, which the build
// tells where the module is); to be called before anything is sent.
void UseModuleFile(std::string path);

// Loads the module on the first call; later calls give the same outcome. The
// error is the line to show, without "Error: ": "cannot load the network
// module <path>: <reason>". A function of net/ called when the module cannot
// be loaded returns that same text as its error.
std::expected<void, std::string> LoadModule();

}  // namespace kesu::net
