// The module decoder validates while it reads. Its verdicts must match those
// of WABT's reference validator, wasm-validate, run with the same feature set
// over the same bytes: valid modules that exercise every kind of section and
// control construct, and invalid ones that break one rule each.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "image/wasm_module.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"
#include "util/file_io.hpp"

namespace kesu::image {
namespace {

namespace fs = std::filesystem;

// Looks through the directories of PATH in order and returns the first entry that access() reports
// as executable. Without PATH it tries /usr/bin and /bin. An empty path means the program was not
// found, which the test turns into a skip.
fs::path findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Reuses the runner for the kesu binary with another program in its place. The working directory
// is dir, so the arguments can name module.wat and module.wasm without a path.
test::RunResult runTool(const fs::path& program, std::vector<std::string> args, const fs::path& dir) {
  test::RunOptions options;
  options.args = std::move(args);
  options.home = dir;
  options.workdir = dir;
  options.binary = program;
  return test::RunKesu(options);
}

// The feature set of devices, in wasm-validate's terms.
const std::vector<std::string> kDeviceFlags = {
    "--disable-mutable-globals", "--disable-saturating-float-to-int", "--disable-simd",
    "--disable-multi-value",     "--disable-reference-types",         "--enable-threads"};

struct Case {
  const char* name;
  bool valid;
  std::string wat;    // compiled without checks, so invalid modules can be written
  std::string bytes;  // used instead of wat when the text format cannot say it
  // False where wasm-validate 1.0.32 (Debian 12's) accepts a malformed module
  // that later releases and other engines refuse: the verdict is ours alone.
  bool asReference = true;
};

// Takes ints because values above 0x7f would be a narrowing error in a braced list of char where
// char is signed. Bytes are appended one at a time, so zeros inside the module are kept.
std::string hex(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes.push_back(static_cast<char>(v));
  return bytes;
}

// Stands in front of the sections in each module written as bytes. It has to be defined above
// kCases: both are built at start-up, and objects in one source file are initialized in the order
// of their definitions.
const std::string kHeader = hex({0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00});

// `count` functions of type () -> i32 with a loop in each; those listed in
// `bad` return an i64 instead; `extra` is added to the module's fields.
std::string manyFunctions(int count, std::initializer_list<int> bad, const std::string& extra = "") {
  // The memory is needed by the i32.load that ends each good body; without it those bodies would
  // be invalid too.
  std::string wat = "(module (memory 1)\n";
  for (int i = 0; i < count; ++i) {
    // Indexes count from 0, so with 60 functions an entry of 57 in bad spoils the third body from
    // the end and 59 the last one.
    const bool wrong = std::find(bad.begin(), bad.end(), i) != bad.end();
    wat += "(func (result i32) (local i32) (loop (br_if 0 (i32.eqz (local.get 0))))";
    // Both endings also close the func. The wrong one leaves an i64 where the declared result is
    // i32, so the body is well formed but has a type error.
    wat += wrong ? " (i64.const 1))\n" : " (i32.load (i32.const 4)))\n";
  }
  // The extra fields come after the generated functions. A func among them therefore gets the next
  // index: after 60 bodies it is function 60, and its body is the last one.
  return wat + extra + ")";
}

const Case kCases[] = {
    {"empty", true, "(module)", ""},
    {"control flow", true, R"((module
      (func $f (param i32) (result i32) (local i64)
        (block $out (result i32)
          (loop $again
            (br_if $again (i32.eqz (local.get 0)))
            (if (result i32) (local.get 0)
              (then (br_table 0 $out 0 (i32.const 1) (i32.const 0)))
              (else (i32.const 2)))
            (drop)
            (br $out (i32.const 3)))
          (unreachable)))
      (func (result i32) (unreachable) (i32.add))
      (func (result i32) (block (br 0) (i32.add) (drop)) (i32.const 0) (return))))",
     ""},
    {"globals, tables, segments, start", true, R"((module
      (import "env" "base" (global $base i32))
      (import "env" "mem" (memory 1 2))
      (import "env" "vrim_timer_create" (func $timer (param i32) (result i32)))
      (global $g (mut i32) (global.get $base))
      (global i64 (i64.const 7))
      (table 4 funcref)
      (type $t (func (param i32) (result i32)))
      (elem (i32.const 1) $timer $id)
      (data (global.get $base) "abc")
      (data $later "xyz")
      (func $id (param i32) (result i32) (local.get 0))
      (func $start
        (global.set $g (call_indirect (type $t) (i32.const 5) (i32.const 1)))
        (memory.init $later (i32.const 0) (i32.const 0) (i32.const 3))
        (data.drop $later)
        (drop (memory.grow (i32.const 1)))
        (i32.store8 offset=3 (i32.const 0) (i32.extend16_s (i32.const 9)))
        (drop (i64.load align=8 (i32.const 0))))
      (start $start)
      (export "id" (func $id))
      (export "timer" (func $timer))
      (export "mem" (memory 0))))",
     ""},
    {"atomics on shared memory", true, R"((module
      (memory 1 1 shared)
      (func (result i32)
        (atomic.fence)
        (drop (i32.atomic.rmw.cmpxchg (i32.const 0) (i32.const 1) (i32.const 2)))
        (drop (memory.atomic.notify (i32.const 0) (i32.const 1)))
        (i64.atomic.store (i32.const 8) (i64.const 1))
        (i32.atomic.load16_u (i32.const 0)))))",
     ""},
    {"type mismatch", false, "(module (func (result i32) (i64.const 0)))", ""},
    {"value left on the stack", false, "(module (func (i32.const 1)))", ""},
    {"unknown local", false, "(module (func (drop (local.get 5))))", ""},
    {"unknown function", false, "(module (func (call 9)))", ""},
    {"branch too deep", false, "(module (func (br 3)))", ""},
    {"alignment too large", false, "(module (memory 1) (func (drop (i32.load align=8 (i32.const 0)))))", ""},
    {"load without memory", false, "(module (func (drop (i32.load (i32.const 0)))))", ""},
    {"if arms disagree", false,
     "(module (func (result i32) (if (result i32) (i32.const 1) (then (i32.const 1)) (else (i64.const 1)))))", ""},
    {"select operands disagree", false,
     "(module (func (result i32) (select (i32.const 1) (i64.const 2) (i32.const 0))))", ""},
    {"duplicate export", false, "(module (func $f) (export \"a\" (func $f)) (export \"a\" (func $f)))", ""},
    {"export of unknown function", false, "(module (export \"a\" (func 3)))", ""},
    {"start with parameters", false, "(module (func $s (param i32)) (start $s))", ""},
    {"global init refers to own global", false, "(module (global i32 (i32.const 0)) (global i32 (global.get 0)))", ""},
    {"global init of wrong type", false, "(module (global i32 (i64.const 0)))", ""},
    {"set immutable global", false, "(module (global i32 (i32.const 0)) (func (global.set 0 (i32.const 1))))", ""},
    {"data without memory", false, "(module (data (i32.const 0) \"a\"))", ""},
    {"element of unknown function", false, "(module (table 1 funcref) (elem (i32.const 0) 7))", ""},
    {"element offset of wrong type", false, "(module (func $f) (table 1 funcref) (elem (i64.const 0) $f))", ""},
    {"memory too large", false, "(module (memory 70000))", ""},
    {"two memories", false, "(module (memory 1) (memory 1))", ""},
    {"atomics on unshared memory", true, "(module (memory 1) (func (drop (i32.atomic.load (i32.const 0)))))", ""},
    {"call_indirect without table", false, "(module (type $t (func)) (func (call_indirect (type $t) (i32.const 0))))",
     ""},
    // type () -> i32; one function; body: i32.const 0, end, nop, end
    {"instruction after the final end", false, "",
     kHeader + hex({0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7f, 0x03, 0x02, 0x01, 0x00,
                    0x0a, 0x08, 0x01, 0x06, 0x00, 0x41, 0x00, 0x0b, 0x01, 0x0b})},
    // memory.init with no data count section
    {"memory.init without data count", false, "",
     kHeader + hex({0x01, 0x04, 0x01, 0x60, 0x00, 0x00, 0x03, 0x02, 0x01, 0x00, 0x05, 0x03, 0x01,
                    0x00, 0x01, 0x0a, 0x0e, 0x01, 0x0c, 0x00, 0x41, 0x00, 0x41, 0x00, 0x41, 0x00,
                    0xfc, 0x08, 0x00, 0x00, 0x0b, 0x0b, 0x04, 0x01, 0x01, 0x01, 0x61})},
    // A DataCount of one segment and no data section: code may not use the
    // segment that is not there; unused, the reference lets the count pass.
    {"memory.init of a segment announced but missing", false, "",
     kHeader +
         hex({0x01, 0x04, 0x01, 0x60, 0x00, 0x00, 0x03, 0x02, 0x01, 0x00, 0x05, 0x03, 0x01, 0x00, 0x01, 0x0c, 0x01,
              0x01, 0x0a, 0x0e, 0x01, 0x0c, 0x00, 0x41, 0x00, 0x41, 0x00, 0x41, 0x00, 0xfc, 0x08, 0x00, 0x00, 0x0b})},
    // A DataCount of one segment and no data section: the module has no
    // segments, so the count is wrong whether or not code uses them.
    {"data count without data section", false, "",
     kHeader + hex({0x01, 0x04, 0x01, 0x60, 0x00, 0x00, 0x03, 0x02, 0x01, 0x00, 0x05, 0x03,
                    0x01, 0x00, 0x01, 0x0c, 0x01, 0x01, 0x0a, 0x04, 0x01, 0x02, 0x00, 0x0b}),
     false},
    {"data count without data section or code", false, "",
     kHeader + hex({0x05, 0x03, 0x01, 0x00, 0x01, 0x0c, 0x01, 0x01}), false},
    {"data count of zero without data section", true, "", kHeader + hex({0x0c, 0x01, 0x00})},
    // A global's initializer `i32.const 0` that ends with its section.
    {"constant expression without its end", false, "",
     kHeader + hex({0x01, 0x04, 0x01, 0x60, 0x00, 0x00, 0x03, 0x02, 0x01, 0x00, 0x06, 0x05,
                    0x01, 0x7f, 0x00, 0x41, 0x00, 0x0a, 0x04, 0x01, 0x02, 0x00, 0x0b}),
     false},
    // An offset expression of nothing but its end leaves no i32 for the offset.
    {"empty offset expression", false, "",
     kHeader + hex({0x05, 0x03, 0x01, 0x00, 0x01, 0x0b, 0x04, 0x01, 0x00, 0x0b, 0x00}), false},
    {"truncated", false, "", kHeader + hex({0x01, 0x05, 0x01})},
    // Many bodies, so that several threads share them.
    {"many valid bodies", true, manyFunctions(60, {}, "(data (i32.const 0) \"abc\") (export \"f\" (func 3))"), ""},
    {"error in a late function body", false, manyFunctions(60, {57}), ""},
    {"errors in two bodies far apart", false, manyFunctions(60, {12, 50}), ""},
    {"error in the last body", false, manyFunctions(60, {59}), ""},
    {"late body error before a bad data segment", false,
     manyFunctions(60, {55}, "(data (i32.const 0) \"a\") (data (i64.const 0) \"b\")"), ""},
    {"bad data segment after valid bodies", false, manyFunctions(60, {}, "(data (i64.const 0) \"b\")"), ""},
    {"bad export before a bad body", false, manyFunctions(60, {40}, "(export \"f\" (func 99))"), ""},
    {"late body drops a data segment", true, manyFunctions(60, {}, "(data \"a\") (func (data.drop 0))"), ""},
    {"late body drops a missing data segment", false, manyFunctions(60, {}, "(data \"a\") (func (data.drop 1))"), ""},
};

TEST(WasmValidation, AgreesWithWasmValidate) {
  const fs::path wat2wasm = findProgram("wat2wasm");
  const fs::path wasmValidate = findProgram("wasm-validate");
  if (wat2wasm.empty() || wasmValidate.empty()) GTEST_SKIP() << "wat2wasm or wasm-validate is not installed";
  test::TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path wasm = dir.Path() / "module.wasm";
    if (c.wat.empty()) {
      std::ofstream(wasm, std::ios::binary) << c.bytes;
    } else {
      std::ofstream(dir.Path() / "module.wat") << c.wat;
      auto compiled = runTool(wat2wasm, {"--enable-all", "--no-check", "module.wat", "-o", "module.wasm"}, dir.Path());
      ASSERT_EQ(compiled.status, 0) << compiled.err;
    }
    std::vector<std::string> args = kDeviceFlags;
    args.push_back("module.wasm");
    const bool reference = runTool(wasmValidate, args, dir.Path()).status == 0;
    auto bytes = util::ReadWholeFile(wasm.string());
    ASSERT_TRUE(bytes);
    auto decoded = DecodeWasmModule(*bytes);
    if (c.asReference) {
      EXPECT_EQ(decoded.has_value(), reference) << (decoded ? "accepted" : decoded.error());
    }
    EXPECT_EQ(decoded.has_value(), c.valid) << (decoded ? "accepted" : decoded.error());
    // The fast body checker never proves what the decoder alone refuses, and
    // changes neither verdict nor error.
    auto decoderAlone = DecodeWasmModule(*bytes, 1, false, /*fastBodies=*/false);
    ASSERT_EQ(decoderAlone.has_value(), decoded.has_value());
    if (!decoded) {
      EXPECT_EQ(decoderAlone.error(), decoded.error());
    }
    Buffer copy(bytes->size());
    copy.Append(*bytes);
    if (DecodeProvenValid(ModuleBytes::Prepare(std::move(copy)))) {
      EXPECT_TRUE(decoderAlone.has_value());
    }
    // Bodies checked on several threads give the same outcome and the same
    // first error as one pass over the module, whether or not each thread's
    // share is cut in two and its second part handed to another thread.
    auto sequential = DecodeWasmModule(*bytes, 1);
    for (unsigned threads : {2u, 3u, 7u}) {
      for (bool split : {false, true}) {
        auto parallel = DecodeWasmModule(*bytes, threads, split);
        const std::string how = std::to_string(threads) + " threads" + (split ? ", shares cut in two" : "");
        ASSERT_EQ(parallel.has_value(), sequential.has_value()) << how;
        if (!sequential) {
          EXPECT_EQ(parallel.error(), sequential.error()) << how;
        } else {
          EXPECT_EQ(parallel->Exports.size(), sequential->Exports.size()) << how;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kesu::image
