// Libraries that few commands use are opened when first needed, so that a
// start of the program maps none of them. These are the two steps every such
// opening takes; what a missing library or entry point means is the caller's.
#pragma once

#include <dlfcn.h>

#include <expected>
#include <string>

namespace kesu::util {

// Opens the library `name` (an soname) for good; the error is the loader's
// reason, or the name when it gives none.
inline std::expected<void*, std::string> OpenSharedLibrary(const char* name) {
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle != nullptr) return handle;
  const char* reason = ::dlerror();
  return std::unexpected(std::string(reason != nullptr ? reason : name));
}

// Sets `entry` to the library's function `symbol`; false when it has none.
template <class F>
bool BindSymbol(void* library, const char* symbol, F& entry) {
  entry = reinterpret_cast<F>(::dlsym(library, symbol));
  return entry != nullptr;
}

}  // namespace kesu::util
