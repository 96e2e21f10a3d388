// Reading a module file once into memory, so that the bytes checked, hashed
// and stored are the same bytes.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "image/code_runs.hpp"

namespace kesu::image {

// The bytes of the file at `path`, read in one pass and never mapped (a file
// cut short while it is read makes a short read, not a fault). A regular
// file that changes while it is read (a different size, modification or
// status-change time afterwards, or a read that ends before its size or goes
// past it) is an error, "read <path>: file changed while it was read". Other
// errors are worded "<operation> <path>: <reason>". With `sha256`, the
// bytes are hashed as they arrive, on a thread of their own for a large
// file, and their SHA-256 in hexadecimal is put there. `beforeRead`, for
// tests, runs between the first look at the file and the read of its bytes.
std::expected<Buffer, std::string> ReadModuleFile(const std::string& path,
                                                  const std::function<void()>& beforeRead = nullptr,
                                                  std::string* sha256 = nullptr);

}  // namespace kesu::image
