// Packing an image directory into a ZIP archive for upload, carried out by
// the network module (which carries libzip).
#pragma once

#include <expected>
#include <string>

namespace kesu::net {

// Writes every regular file under `directory` into the archive at
// `archivePath` as a stored (uncompressed) entry, in lexical walk order, named
// by its path relative to `directory` with "/" separators and carrying its
// size, modification time and mode. Directories get no entry; any other kind
// of file (symbolic link, device, pipe) is refused. On failure the error says
// what failed and no archive is left at `archivePath`.
std::expected<void, std::string> zipDirectory(const std::string& directory, const std::string& archivePath);

}  // namespace kesu::net
