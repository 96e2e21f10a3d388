// Decoding modules: which imports and exports are listed, and which
// WebAssembly features devices accept.
#include <gtest/gtest.h>

#include <string>

#include "image/wasm_module.hpp"
#include "util/file_io.hpp"

namespace kesu::image {
namespace {

std::string fixture(const std::string& name) {
  auto bytes = util::ReadWholeFile(std::string(KESU_WASM_FIXTURE_DIR) + "/" + name + ".wasm");
  EXPECT_TRUE(bytes) << bytes.error();
  return bytes.value_or("");
}

std::vector<std::string> imports(const DecodedModule& module) {
  std::vector<std::string> texts;
  for (const auto& import : module.Imports) texts.push_back(import.Module + "." + import.Function);
  return texts;
}

std::vector<std::string> exports(const DecodedModule& module) {
  std::vector<std::string> texts;
  for (const auto& e : module.Exports) texts.push_back(e.Name + "=" + e.Module + "." + e.Function);
  return texts;
}

TEST(DecodeWasmModule, ListsFunctionImportsInOrder) {
  auto module = DecodeWasmModule(fixture("perm_mixed"));
  ASSERT_TRUE(module) << module.error();
  EXPECT_EQ(imports(*module), (std::vector<std::string>{"env.vrim_gpio_init", "wasi_snapshot_preview1.poll_oneoff",
                                                        "env.vrim_timer_create", "wasi_snapshot_preview1.fd_write",
                                                        "env.vrim_gpio_pin_set", "env.vrim_publish_message",
                                                        "wasi_snapshot_preview1.sock_open"}));
  EXPECT_EQ(exports(*module), (std::vector<std::string>{"on_init=."}));
}

TEST(DecodeWasmModule, ExportsCarryThePairTheyWereImportedUnder) {
  auto reexport = DecodeWasmModule(fixture("perm_reexport"));
  ASSERT_TRUE(reexport) << reexport.error();
  EXPECT_EQ(exports(*reexport), (std::vector<std::string>{"make_timer=env.vrim_timer_create", "on_init=."}));

  auto own = DecodeWasmModule(fixture("perm_own_export"));
  ASSERT_TRUE(own) << own.error();
  EXPECT_TRUE(own->Imports.empty());
  EXPECT_EQ(exports(*own), (std::vector<std::string>{"vrim_gpio_init=."}));
}

TEST(DecodeWasmModule, FeatureSetOfDevices) {
  const struct {
    const char* fixture;
    bool accepted;
  } cases[] = {
      {"feature_threads_bulk", true}, {"feature_simd", false},           {"feature_multi_value", false},
      {"feature_sat_float", false},   {"feature_mutable_global", false}, {"feature_reference_types", false},
      {"feature_tail_call", false},
  };
  for (const auto& c : cases) {
    auto module = DecodeWasmModule(fixture(c.fixture));
    EXPECT_EQ(module.has_value(), c.accepted) << c.fixture << ": " << (module ? "" : module.error());
    if (!module) {
      EXPECT_FALSE(module.error().empty()) << c.fixture;
    }
  }
}

TEST(DecodeWasmModule, RejectsWhatIsNotAModule) {
  for (const std::string& bytes : {std::string(), std::string("version: 1\n"), fixture("image_plain").substr(0, 20)}) {
    auto module = DecodeWasmModule(bytes);
    ASSERT_FALSE(module);
    EXPECT_FALSE(module.error().empty());
    EXPECT_EQ(module.error().find('\n'), std::string::npos) << module.error();
  }
}

}  // namespace
}  // namespace kesu::image
