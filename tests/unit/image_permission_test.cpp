// The module permission check: violation lines, hints and their order, the
// closing block, and what skip-validation does and does not skip.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "image/permission_check.hpp"

namespace kesu::image {
namespace {

// Runs checkWasmModulePermissions on wasm fixtures and compares its two channels: the text it
// writes to a stream, and the decoded module or BuildError it returns. The check helper grants the
// listed permissions in a one-binary image definition and captures both channels in a CheckRun,
// while hint and kClosingBlock supply the expected wording. Violation lines and hints arrive in
// out, but the closing block comes back as the error's message. The last test reads
// PermissionTables directly, because the output follows the order of those tables.
struct CheckRun {
  std::expected<DecodedModule, BuildError> result;
  std::string out;
};

CheckRun check(const std::string& fixture, std::vector<std::string> permissions, CheckOptions options = {}) {
  model::ImageDefinition definition;
  definition.Version = "1";
  definition.Name = "app";
  // The binary's path is relative to the fixture directory passed below, so "perm_mixed" is read
  // from perm_mixed.wasm in that directory.
  definition.Binaries.push_back({fixture + ".wasm"});
  definition.Config.Permissions = std::move(permissions);
  std::ostringstream out;
  auto result = checkWasmModulePermissions(KESU_WASM_FIXTURE_DIR, options, definition, out);
  return {std::move(result), out.str()};
}

// The line endings are mixed and compared exactly: the first and last lines end in \n, the example
// lines between them in \r\n.
std::string hint(const std::string& permission) {
  return "Please add '" + permission + "' to the permissions of the config section in the build.yaml file.\n" +
         "Example:\r\nconfig:\r\n  permissions:\r\n    - " + permission + "\n";
}

const std::string kClosingBlock =
    "\nPermissions check failed. Please add the missing permissions to the config section in the build.yaml file.\n"
    "You can use the --skip-validation flag to skip this check, but it is not recommended.\n\n";

// perm_mixed imports env.vrim_gpio_init first, yet its line is expected after the other tables'
// lines; poll_oneoff and sock_open, second and seventh among the imports, come out together above
// a single hint.
TEST(PermissionCheck, ViolationsInTableOrderWithOneHintPerPermission) {
  auto run = check("perm_mixed", {});
  // Stops the test on an unexpected success, since error() may only be read when the result holds
  // no value.
  ASSERT_FALSE(run.result);
  EXPECT_TRUE(run.result.error().final);
  EXPECT_FALSE(run.result.error().toStderr);
  EXPECT_EQ(run.result.error().message, kClosingBlock);
  // Import order within a table, table order across them; fd_write, the
  // memory and the global named vrim_gpio_configure need nothing.
  EXPECT_EQ(run.out,
            "networking permission not granted for import: wasi_snapshot_preview1.poll_oneoff\n"
            "networking permission not granted for import: wasi_snapshot_preview1.sock_open\n" +
                hint("networking") + "vrim_messaging permission not granted for import: env.vrim_publish_message\n" +
                hint("vrim_messaging") + "vrim_timers permission not granted for import: env.vrim_timer_create\n" +
                hint("vrim_timers") +
                "vrim_gpio permission not granted for import: env.vrim_gpio_init\n"
                "vrim_gpio permission not granted for import: env.vrim_gpio_pin_set\n" +
                hint("vrim_gpio"));
}

TEST(PermissionCheck, GrantedPermissionsSilenceOnlyTheirOwnTable) {
  // Exact names only: "Networking" and "gpio" grant nothing; unused grants are fine.
  auto run = check("perm_mixed", {"vrim_messaging", "vrim_timers", "vrim_gpio", "vrim_sensors", "Networking", "gpio"});
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.out,
            "networking permission not granted for import: wasi_snapshot_preview1.poll_oneoff\n"
            "networking permission not granted for import: wasi_snapshot_preview1.sock_open\n" +
                hint("networking"));

  // No grant for vrim_sensors is needed, as the module imports nothing from that table.
  auto granted = check("perm_mixed", {"networking", "vrim_messaging", "vrim_timers", "vrim_gpio"});
  ASSERT_TRUE(granted.result) << granted.result.error().message;
  EXPECT_EQ(granted.out, "");
  // A passed check hands back the whole import list: two networking, one messaging, one timer and
  // two gpio functions make six, and fd_write, which needs no permission, is the seventh.
  EXPECT_EQ(granted.result->Imports.size(), 7u);
}

// A failed import pass does not stop the export pass, and the hint is printed once per pass. The
// export line names the pair the function was imported under, not the name it is exported as.
TEST(PermissionCheck, ReexportedImportFailsInBothPasses) {
  auto run = check("perm_reexport", {}, {.verbose = true});
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.out,
            "Checking Imports for necessary permissions...\n"
            "vrim_timers permission not granted for import: env.vrim_timer_create\n" +
                hint("vrim_timers") +
                "Checking Exports for necessary permissions...\n"
                "vrim_timers permission not granted for export: env.vrim_timer_create\n" +
                hint("vrim_timers"));
}

// The exported function is the module's own and carries no import pair, so its name alone matches
// no table. The two verbose lines show that both passes ran.
TEST(PermissionCheck, OwnFunctionNamedLikeAHostFunctionPasses) {
  auto run = check("perm_own_export", {}, {.verbose = true});
  ASSERT_TRUE(run.result) << run.result.error().message;
  EXPECT_EQ(run.out, "Checking Imports for necessary permissions...\nChecking Exports for necessary permissions...\n");
}

TEST(PermissionCheck, SkipValidationSkipsTheCheckButNotTheDecoder) {
  // Skipping silences even the verbose progress lines. Designated initializers must keep the order
  // in which CheckOptions declares its fields.
  auto skipped = check("perm_mixed", {}, {.verbose = true, .skipValidation = true});
  ASSERT_TRUE(skipped.result) << skipped.result.error().message;
  EXPECT_EQ(skipped.out, "");

  for (bool skip : {false, true}) {
    auto simd = check("feature_simd", {}, {.skipValidation = skip});
    ASSERT_FALSE(simd.result);
    EXPECT_TRUE(simd.result.error().final);
    // Unlike a permission failure, which is final but leaves toStderr false, a decoding failure
    // sets both.
    EXPECT_TRUE(simd.result.error().toStderr);
    EXPECT_TRUE(simd.result.error().message.starts_with("Error parsing Wasm module: ")) << simd.result.error().message;
    EXPECT_TRUE(simd.result.error().message.ends_with("\n"));
    EXPECT_EQ(simd.out, "");
  }
}

TEST(PermissionCheck, UnreadableModuleIsAnOrdinaryError) {
  auto run = check("no_such_module", {});
  ASSERT_FALSE(run.result);
  EXPECT_FALSE(run.result.error().final);
  EXPECT_EQ(run.result.error().message,
            "error reading Wasm file: open " KESU_WASM_FIXTURE_DIR "/no_such_module.wasm: no such file or directory");
}

TEST(PermissionTables, FiveTablesInCheckOrder) {
  std::vector<std::string> names;
  size_t pairs = 0;
  for (const auto& table : PermissionTables()) {
    names.push_back(table.name);
    pairs += table.functions.size();
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"networking", "vrim_messaging", "vrim_sensors", "vrim_timers", "vrim_gpio"}));
  // The sum is 54; a function added to or removed from the tables changes it.
  EXPECT_EQ(pairs, 31u + 3 + 7 + 6 + 7);
  EXPECT_TRUE(PermissionTables()[0].Contains("wasi_snapshot_preview1", "poll_oneoff"));
  // Module and function must match as a pair: the same function name under env is no networking
  // function.
  EXPECT_FALSE(PermissionTables()[0].Contains("env", "poll_oneoff"));
  EXPECT_TRUE(PermissionTables()[3].Contains("env", "vrim_timer_set_dispatcher"));
}

}  // namespace
}  // namespace kesu::image
