// The module permission check: every host function a module imports (or
// re-exports) that belongs to a permission group must have that group
// declared in the definition's permissions.
#pragma once

#include <expected>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "image/build_error.hpp"
#include "image/permission_tables.hpp"
#include "image/wasm_module.hpp"
#include "model/image_definition.hpp"

namespace kesu::image {

struct CheckOptions {
  bool verbose = false;
  bool skipValidation = false;
};

// Reads, decodes and checks the definition's module, printing violations and
// hints on `out`. An undecodable module (also with skipValidation) or a
// failed check is final output; an unreadable file is an ordinary failure.
std::expected<DecodedModule, BuildError> checkWasmModulePermissions(const std::string& definitionDir,
                                                                    const CheckOptions& options,
                                                                    const model::ImageDefinition& definition,
                                                                    std::ostream& out);

// As above for the module's bytes, already read, which the decoder may move
// into shares (see DecodeWasmModule) once `beforeSplit` has run.
std::expected<DecodedModule, BuildError> checkModuleBytesPermissions(
    ModuleBytes& module, const CheckOptions& options, const model::ImageDefinition& definition, std::ostream& out,
    const std::function<void()>& beforeSplit = nullptr);

// One line per offending function; true when there was none.
bool checkImportsForPermissions(const DecodedModule& module, const PermissionTable& table,
                                const model::ImageDefinition& definition, std::ostream& out);
bool checkExportsForPermissions(const DecodedModule& module, const PermissionTable& table,
                                const model::ImageDefinition& definition, std::ostream& out);

}  // namespace kesu::image
