// The module's ZIP writer over libzip (the format is described in zip_writer.cpp).
#pragma once

#include <expected>
#include <string>

namespace kesu::net::module {

// The body of net::zipDirectory.
std::expected<void, std::string> WriteZipArchive(const std::string& directory, const std::string& archivePath);

}  // namespace kesu::net::module
