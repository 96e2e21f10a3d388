// Decoding modules: which imports and exports are listed, and which
// WebAssembly features devices accept.
#include <gtest/gtest.h>

#include <string>

#include "image/wasm_module.hpp"
#include "util/file_io.hpp"

namespace kesu::image {
namespace {

// Decodes wasm fixtures with DecodeWasmModule and checks the listed imports and exports, or the
// error text of a refused module. The fixture helper supplies the bytes, and imports and exports
// flatten the decoded lists into strings, so that one comparison covers content and order.
// Refusals come in two shapes: an unsupported feature gives two lines, the decoder's own and a
// hint, while bytes that are no module give a single line.
std::string fixture(const std::string& name) {
  auto bytes = util::ReadWholeFile(std::string(KESU_WASM_FIXTURE_DIR) + "/" + name + ".wasm");
  // ASSERT_TRUE cannot be used in a function that returns a value, so a failed read is recorded
  // here and the caller goes on with empty bytes, which the decoder refuses.
  EXPECT_TRUE(bytes) << bytes.error();
  return bytes.value_or("");
}

std::vector<std::string> imports(const DecodedModule& module) {
  std::vector<std::string> texts;
  for (const auto& import : module.Imports) texts.push_back(import.Module + "." + import.Function);
  return texts;
}

// Writes an export as name=module.function. A function the module defines itself has an empty
// pair, so on_init becomes "on_init=.".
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

// The export make_timer is traced back to env.vrim_timer_create despite its new name. This pair is
// what lets the permission check recognise a host function that is exported again.
TEST(DecodeWasmModule, ExportsCarryThePairTheyWereImportedUnder) {
  auto reexport = DecodeWasmModule(fixture("perm_reexport"));
  ASSERT_TRUE(reexport) << reexport.error();
  EXPECT_EQ(exports(*reexport), (std::vector<std::string>{"make_timer=env.vrim_timer_create", "on_init=."}));

  auto own = DecodeWasmModule(fixture("perm_own_export"));
  ASSERT_TRUE(own) << own.error();
  // With no imports there is no pair to carry, so even an export named like a host function keeps
  // an empty one.
  EXPECT_TRUE(own->Imports.empty());
  EXPECT_EQ(exports(*own), (std::vector<std::string>{"vrim_gpio_init=."}));
}

// A refused feature keeps the decoder's line and adds one naming the feature
// and the flags that build the module without it.
TEST(DecodeWasmModule, FeatureSetOfDevices) {
  // The hints are compared as prefixes, so an entry may stop early, as the SIMD one does before
  // its closing parenthesis.
  const struct {
    const char* fixture;
    const char* firstLine;  // empty: accepted
    const char* hint;       // what the second line names
  } cases[] = {
      {"feature_threads_bulk", "", ""},
      {"feature_simd", "00000029: unexpected opcode: 0xfd 0x11",
       "SIMD, which devices do not run: build it without "
       "(AssemblyScript: --disable simd; clang: -mno-simd128"},
      {"feature_multi_value", "00000010: multiple result values are not supported without multi-value enabled.",
       "multi-value, which devices do not run: build it without (AssemblyScript: --disable multi-value; clang: "
       "-mno-multivalue)"},
      {"feature_sat_float", "0000002c: unexpected opcode: 0xfc 0x0",
       "non-trapping float-to-int conversions, which devices do not run: build it without (AssemblyScript: --disable "
       "nontrapping-f2i; clang: -mno-nontrapping-fptoint)"},
      {"feature_mutable_global", "0000001a: mutable globals cannot be imported",
       "import of mutable globals, which devices do not run: build it without (AssemblyScript: --disable "
       "mutable-globals; clang: -mno-mutable-globals)"},
      {"feature_reference_types", "0000000e: expected valid param type (got -0x11)",
       "reference types, which devices do not run: build it without (AssemblyScript: --disable reference-types; "
       "clang: -mno-reference-types)"},
      {"feature_tail_call", "00000019: unexpected opcode: 0x12",
       "tail calls, which devices do not run: build it without (AssemblyScript: --disable tail-calls; clang: "
       "-mno-tail-call)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    auto module = DecodeWasmModule(fixture(c.fixture));
    // An empty firstLine demands success. The message guards its access because this assertion
    // also fails on an unexpected success, when error() must not be read.
    ASSERT_EQ(module.has_value(), std::string(c.firstLine).empty()) << (module ? "" : module.error());
    if (module) continue;
    const std::string& error = module.error();
    const size_t newline = error.find('\n');
    // Without this stop, newline + 1 would wrap to 0 and the hint would be looked for at the start
    // of the error.
    ASSERT_NE(newline, std::string::npos) << error;
    // For feature_simd the first line is 38 characters long, so the newline is at index 38 and the
    // hint starts at 39.
    EXPECT_EQ(error.substr(0, newline), c.firstLine);
    EXPECT_TRUE(error.substr(newline + 1).starts_with(std::string("The module uses ") + c.hint)) << error;
    // No second newline may follow: the error is exactly two lines and does not end in a line
    // break.
    EXPECT_EQ(error.find('\n', newline + 1), std::string::npos) << error;
  }
}

TEST(DecodeWasmModule, RejectsWhatIsNotAModule) {
  // Three ways to be no module: no bytes at all, plain text, and a module cut after 20 bytes,
  // which is past the 8-byte wasm header and so fails in what follows it.
  for (const std::string& bytes : {std::string(), std::string("version: 1\n"), fixture("image_plain").substr(0, 20)}) {
    auto module = DecodeWasmModule(bytes);
    ASSERT_FALSE(module);
    EXPECT_FALSE(module.error().empty());
    // A single line means that no feature hint was added, so broken input is not blamed on a
    // compiler flag.
    EXPECT_EQ(module.error().find('\n'), std::string::npos) << module.error();
  }
}

}  // namespace
}  // namespace kesu::image
