/*
 * Decides whether the functions a module imports and exports are covered by the permissions its
 * image definition grants. The module's bytes are decoded first, then the imports and after them
 * the exports are held against every permission table. Findings and hints go to the caller's
 * stream as they turn up, while the closing message travels in the returned error. On success the
 * decoded module is handed back, so the caller need not decode it again.
 */
#include "image/permission_check.hpp"

#include <algorithm>
#include <ostream>

#include "image/definition.hpp"
#include "image/module_file.hpp"

namespace kesu::image {

namespace {

// The name must match an entry exactly, case included; an empty list grants nothing.
bool isGranted(const model::ImageDefinition& definition, const std::string& permission) {
  const auto& granted = definition.Config.Permissions;
  return std::find(granted.begin(), granted.end(), permission) != granted.end();
}

// A template so that imports and exports share one loop; an element needs only Module and
// Function. The result is true when nothing in the list needs a permission that is missing.
template <typename Functions>
bool checkFunctions(const Functions& functions, const char* what, const PermissionTable& table,
                    const model::ImageDefinition& definition, std::ostream& out) {
  // One grant covers the whole table, so the functions need no look at all.
  if (isGranted(definition, table.name)) return true;
  bool clean = true;
  for (const auto& function : functions) {
    if (!table.Contains(function.Module, function.Function)) continue;
    out << table.name << " permission not granted for " << what << ": " << function.Module << "." << function.Function
        << "\n";
    // The loop goes on after a finding, so one run lists every function that lacks this
    // permission.
    clean = false;
  }
  return clean;
}

void printHint(const std::string& permission, std::ostream& out) {
  out << "Please add '" << permission << "' to the permissions of the config section in the build.yaml file.\n";
  out << "Example:\r\nconfig:\r\n  permissions:\r\n    - " << permission << "\n";
}

// Runs one check over every table in order, with a hint for each one that fails.
template <typename Check>
bool checkAllTables(Check check, std::ostream& out) {
  // The hint follows its table's findings and comes once per table: two imports from one ungranted
  // table give two lines and one hint.
  bool passed = true;
  for (const auto& table : PermissionTables()) {
    if (check(table)) continue;
    printHint(table.name, out);
    passed = false;
  }
  return passed;
}

constexpr const char* kCheckFailed =
    "\n"
    "Permissions check failed. Please add the missing permissions to the config section in the build.yaml file.\n"
    "You can use the --skip-validation flag to skip this check, but it is not recommended.\n"
    "\n";

}  // namespace

bool checkImportsForPermissions(const DecodedModule& module, const PermissionTable& table,
                                const model::ImageDefinition& definition, std::ostream& out) {
  return checkFunctions(module.Imports, "import", table, definition, out);
}

bool checkExportsForPermissions(const DecodedModule& module, const PermissionTable& table,
                                const model::ImageDefinition& definition, std::ostream& out) {
  return checkFunctions(module.Exports, "export", table, definition, out);
}

std::expected<DecodedModule, BuildError> checkWasmModulePermissions(const std::string& definitionDir,
                                                                    const CheckOptions& options,
                                                                    const model::ImageDefinition& definition,
                                                                    std::ostream& out) {
  // Only the first binary is read, and the definition must have one: front() on an empty list is
  // undefined.
  auto bytes = ReadModuleFile(ModulePath(definitionDir, definition.Binaries.front().Path));
  if (!bytes) return std::unexpected(Failure("error reading Wasm file: " + bytes.error()));
  ModuleBytes module = ModuleBytes::Prepare(std::move(*bytes));
  return checkModuleBytesPermissions(module, options, definition, out);
}

std::expected<DecodedModule, BuildError> checkModuleBytesPermissions(ModuleBytes& moduleBytes,
                                                                     const CheckOptions& options,
                                                                     const model::ImageDefinition& definition,
                                                                     std::ostream& out,
                                                                     const std::function<void()>& beforeSplit) {
  auto module = DecodeWasmModule(moduleBytes, beforeSplit);
  if (!module) return std::unexpected(FinalOutput("Error parsing Wasm module: " + module.error() + "\n", true));
  // Skipping comes after decoding, so a module that cannot be decoded is refused even then.
  if (options.skipValidation) return std::move(*module);

  if (options.verbose) out << "Checking Imports for necessary permissions...\n";
  // Each pass keeps its own result and both run before either is tested, so failing imports do not
  // hide failing exports. A table that fails in both gets its hint twice.
  const bool importsPassed = checkAllTables(
      [&](const PermissionTable& table) { return checkImportsForPermissions(*module, table, definition, out); }, out);
  if (options.verbose) out << "Checking Exports for necessary permissions...\n";
  const bool exportsPassed = checkAllTables(
      [&](const PermissionTable& table) { return checkExportsForPermissions(*module, table, definition, out); }, out);

  if (!importsPassed || !exportsPassed) return std::unexpected(FinalOutput(kCheckFailed, false));
  return std::move(*module);
}

}  // namespace kesu::image
