// The fast body checker may only prove a body valid when the decoder accepts
// it too. A table of small bodies against fixed declarations: the valid ones
// it must prove, the invalid ones (each a fault a careless checker makes) it
// must never prove; then every numeric, memory and atomic instruction with
// every shape of operands, in a module of its own, against the decoder alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "image/body_check.hpp"
#include "image/wasm_module.hpp"
#include "util/file_io.hpp"
#include "util/processors.hpp"

namespace kesu::image {
namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Types: 0 () -> (), 1 (i32) -> i32, 2 (i32, i64) -> (), 3 () -> i32.
// Functions: 0 of type 2 (imported), 1 of type 1, 2 of type 0, 3 of type 3.
// Globals: 0 an immutable i32, 1 a mutable i64.
BodyDeclarations declarations(bool memory = true, bool table = true, bool dataCount = true) {
  BodyDeclarations d;
  d.AddType({}, {});
  d.AddType({kI32}, {kI32});
  d.AddType({kI32, kI64}, {});
  d.AddType({}, {kI32});
  d.AddFunction(2);
  d.importedFunctions = 1;
  d.AddFunction(1);
  d.AddFunction(0);
  d.AddFunction(3);
  d.AddGlobal(kI32, false);
  d.AddGlobal(kI64, true);
  d.memories = memory ? 1 : 0;
  d.tables = table ? 1 : 0;
  if (dataCount) d.dataCount = 2;
  d.dataSegments = 2;
  return d;
}

enum Declared { kAll, kNoMemory, kNoTable, kNoDataCount };

struct BodyCase {
  const char* name;
  bool proven;
  uint32_t function;  // 1: (i32) -> i32, 2: () -> (), 3: () -> i32
  std::string body;   // after the size field
  Declared declared = kAll;
};

const BodyCase kBodies[] = {
    // Valid bodies.
    {"empty", true, 2, bytes({0x00, 0x0b})},
    {"parameter returned", true, 1, bytes({0x00, 0x20, 0x00, 0x0b})},
    {"locals of each type", true, 2,
     bytes({0x02, 0x02, 0x7e, 0x01, 0x7c, 0x20, 0x00, 0x21, 0x01, 0x20, 0x02, 0x1a, 0x0b})},
    {"block with a result", true, 3, bytes({0x00, 0x02, 0x7f, 0x41, 0x01, 0x0b, 0x0b})},
    {"unreachable gives operands of any type", true, 3, bytes({0x00, 0x00, 0x6a, 0x0b})},
    {"branch leaves the rest unreachable", true, 3,
     bytes({0x00, 0x02, 0x40, 0x0c, 0x00, 0x6a, 0x1a, 0x0b, 0x41, 0x00, 0x0b})},
    {"loop with br_if", true, 1, bytes({0x00, 0x03, 0x40, 0x20, 0x00, 0x0d, 0x00, 0x0b, 0x20, 0x00, 0x0b})},
    {"if and else with results", true, 1,
     bytes({0x00, 0x20, 0x00, 0x04, 0x7f, 0x41, 0x01, 0x05, 0x41, 0x02, 0x0b, 0x0b})},
    {"br_table of one arity", true, 1,
     bytes({0x00, 0x02, 0x7f, 0x41, 0x07, 0x20, 0x00, 0x0e, 0x01, 0x00, 0x01, 0x0b, 0x0b})},
    {"return with its value", true, 1, bytes({0x00, 0x41, 0x01, 0x0f, 0x0b})},
    {"calls", true, 2, bytes({0x00, 0x41, 0x01, 0x42, 0x02, 0x10, 0x00, 0x41, 0x03, 0x10, 0x01, 0x1a, 0x0b})},
    {"call_indirect", true, 2, bytes({0x00, 0x41, 0x01, 0x41, 0x00, 0x11, 0x01, 0x00, 0x1a, 0x0b})},
    {"select of two i64", true, 2, bytes({0x00, 0x42, 0x01, 0x42, 0x02, 0x41, 0x00, 0x1b, 0x1a, 0x0b})},
    {"globals", true, 2, bytes({0x00, 0x23, 0x01, 0x24, 0x01, 0x23, 0x00, 0x1a, 0x0b})},
    {"loads and stores", true, 2,
     bytes({0x00, 0x41, 0x00, 0x41, 0x00, 0x28, 0x02, 0x04, 0x36, 0x02, 0x08, 0x41, 0x00, 0x42, 0x01, 0x3c, 0x00, 0x00,
            0x0b})},
    {"memory size and grow", true, 3, bytes({0x00, 0x3f, 0x00, 0x40, 0x00, 0x0b})},
    {"bulk memory", true, 2,
     bytes({0x00, 0x41, 0x00, 0x41, 0x00, 0x41, 0x01, 0xfc, 0x08, 0x01, 0x00, 0xfc, 0x09, 0x01, 0x41, 0x00, 0x41,
            0x00, 0x41, 0x01, 0xfc, 0x0a, 0x00, 0x00, 0x41, 0x00, 0x41, 0x00, 0x41, 0x01, 0xfc, 0x0b, 0x00, 0x0b})},
    {"atomics", true, 3, bytes({0x00, 0xfe, 0x03, 0x00, 0x41, 0x00, 0x42, 0x01, 0x42, 0x02, 0xfe,
                                0x49, 0x03, 0x00, 0x1a, 0x41, 0x00, 0xfe, 0x10, 0x02, 0x00, 0x0b})},
    {"sign extension", true, 1, bytes({0x00, 0x20, 0x00, 0xc0, 0x0b})},
    {"constants of every width", true, 2,
     bytes({0x00, 0x41, 0xff, 0xff, 0xff, 0xff, 0x07, 0x1a, 0x42, 0x80, 0x80, 0x80, 0x80,
            0x80, 0x80, 0x80, 0x80, 0x80, 0x7f, 0x1a, 0x43, 0,    0,    0,    0,    0x1a,
            0x44, 0,    0,    0,    0,    0,    0,    0,    0,    0x1a, 0x0b})},

    // Invalid bodies, each a fault of a careless checker.
    {"underflow at a block boundary", false, 2, bytes({0x00, 0x41, 0x01, 0x02, 0x40, 0x1a, 0x0b, 0x1a, 0x0b})},
    {"unreachable, then a type mismatch", false, 3, bytes({0x00, 0x00, 0x42, 0x00, 0x6a, 0x0b})},
    {"unreachable, then too many values at the end", false, 2, bytes({0x00, 0x00, 0x41, 0x00, 0x0b})},
    {"br_table of two arities", false, 1,
     bytes(
         {0x00, 0x02, 0x7f, 0x02, 0x40, 0x41, 0x07, 0x20, 0x00, 0x0e, 0x01, 0x00, 0x01, 0x0b, 0x41, 0x01, 0x0b, 0x0b})},
    {"br_table of two types", false, 1,
     bytes({0x00, 0x02, 0x7f, 0x02, 0x7e, 0x42, 0x07, 0x20, 0x00, 0x0e, 0x01, 0x00, 0x01, 0x0b, 0x1a, 0x41, 0x00, 0x0b,
            0x0b})},
    {"select of two types", false, 2, bytes({0x00, 0x41, 0x01, 0x42, 0x02, 0x41, 0x00, 0x1b, 0x1a, 0x0b})},
    {"select without its condition", false, 2, bytes({0x00, 0x41, 0x01, 0x41, 0x02, 0x42, 0x00, 0x1b, 0x1a, 0x0b})},
    {"local index out of range", false, 1, bytes({0x00, 0x20, 0x01, 0x0b})},
    {"local of another type", false, 1, bytes({0x01, 0x01, 0x7e, 0x20, 0x01, 0x0b})},
    {"alignment past the natural one", false, 3, bytes({0x00, 0x41, 0x00, 0x28, 0x03, 0x00, 0x0b})},
    {"load without a memory", false, 3, bytes({0x00, 0x41, 0x00, 0x28, 0x02, 0x00, 0x0b}), kNoMemory},
    {"memory.size without a memory", false, 3, bytes({0x00, 0x3f, 0x00, 0x0b}), kNoMemory},
    {"memory.fill without a memory", false, 2,
     bytes({0x00, 0x41, 0x00, 0x41, 0x00, 0x41, 0x01, 0xfc, 0x0b, 0x00, 0x0b}), kNoMemory},
    {"memory.size with a memory index", false, 3, bytes({0x00, 0x3f, 0x01, 0x0b})},
    {"atomic alignment below the natural one", false, 3, bytes({0x00, 0x41, 0x00, 0xfe, 0x10, 0x01, 0x00, 0x0b})},
    {"atomic.fence with a model", false, 2, bytes({0x00, 0xfe, 0x03, 0x01, 0x0b})},
    {"saturating truncation (a feature devices lack)", false, 3, bytes({0x00, 0x43, 0, 0, 0, 0, 0xfc, 0x00, 0x0b})},
    {"vector instruction", false, 2,
     bytes({0x00, 0xfd, 0x0c, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1a, 0x0b})},
    {"reference instruction", false, 2, bytes({0x00, 0xd0, 0x70, 0x1a, 0x0b})},
    {"tail call", false, 2, bytes({0x00, 0x12, 0x02, 0x0b})},
    {"block type by index", false, 2, bytes({0x00, 0x02, 0x00, 0x0b, 0x0b})},
    {"vector local", false, 2, bytes({0x01, 0x01, 0x7b, 0x0b})},
    {"more locals than it takes on", false, 2, bytes({0x01, 0x80, 0x80, 0x80, 0x80, 0x01, 0x7f, 0x0b})},
    {"if without else has no result", false, 3, bytes({0x00, 0x41, 0x01, 0x04, 0x7f, 0x41, 0x01, 0x0b, 0x0b})},
    {"else without if", false, 2, bytes({0x00, 0x02, 0x40, 0x05, 0x0b, 0x0b})},
    {"branch past the function", false, 2, bytes({0x00, 0x0c, 0x01, 0x0b})},
    {"branch without the label's value", false, 3, bytes({0x00, 0x0c, 0x00, 0x0b})},
    {"return without the value", false, 1, bytes({0x00, 0x0f, 0x0b})},
    {"global.set on an immutable global", false, 2, bytes({0x00, 0x41, 0x01, 0x24, 0x00, 0x0b})},
    {"global index out of range", false, 2, bytes({0x00, 0x23, 0x02, 0x1a, 0x0b})},
    {"call of an unknown function", false, 2, bytes({0x00, 0x10, 0x04, 0x0b})},
    {"call with operands swapped", false, 2, bytes({0x00, 0x42, 0x02, 0x41, 0x01, 0x10, 0x00, 0x0b})},
    {"call_indirect without a table", false, 2, bytes({0x00, 0x41, 0x00, 0x11, 0x00, 0x00, 0x0b}), kNoTable},
    {"call_indirect of an unknown type", false, 2, bytes({0x00, 0x41, 0x00, 0x11, 0x04, 0x00, 0x0b})},
    {"memory.init without a DataCount section", false, 2,
     bytes({0x00, 0x41, 0x00, 0x41, 0x00, 0x41, 0x01, 0xfc, 0x08, 0x00, 0x00, 0x0b}), kNoDataCount},
    {"data.drop of a segment past the count", false, 2, bytes({0x00, 0xfc, 0x09, 0x02, 0x0b})},
    {"body ends before the function", false, 2, bytes({0x00, 0x02, 0x40, 0x0b})},
    {"instruction after the final end", false, 2, bytes({0x00, 0x0b, 0x01})},
    {"immediate cut short", false, 3, bytes({0x00, 0x41, 0x80})},
    {"constant too wide", false, 3, bytes({0x00, 0x41, 0x80, 0x80, 0x80, 0x80, 0x10, 0x0b})},
};

TEST(BodyCheck, ProvesValidBodiesAndNeverInvalidOnes) {
  const BodyDeclarations all = declarations();
  const BodyDeclarations noMemory = declarations(false);
  const BodyDeclarations noTable = declarations(true, false);
  const BodyDeclarations noDataCount = declarations(true, true, false);
  for (const BodyCase& c : kBodies) {
    const BodyDeclarations& d = c.declared == kNoMemory      ? noMemory
                                : c.declared == kNoTable     ? noTable
                                : c.declared == kNoDataCount ? noDataCount
                                                             : all;
    BodyChecker checker(d);
    EXPECT_EQ(checker.Proves(c.function, c.body), c.proven) << c.name;
    // The stacks a body leaves behind never change the next body's verdict.
    EXPECT_TRUE(checker.Proves(2, bytes({0x00, 0x0b}))) << c.name;
  }
}

TEST(BodyCheck, DeclarationsOutsideTheFeatureSetProveNothing) {
  BodyDeclarations d = declarations();
  d.AddType({0x7b}, {});  // a vector parameter
  EXPECT_FALSE(d.known);
  EXPECT_FALSE(BodyChecker(d).Proves(2, bytes({0x00, 0x0b})));
  BodyDeclarations twoResults = declarations();
  twoResults.AddType({}, {kI32, kI32});
  EXPECT_FALSE(twoResults.known);
  BodyDeclarations badType = declarations();
  badType.AddFunction(9);
  EXPECT_FALSE(badType.known);
}

// A module of one function of type () -> () with `body`, a shared memory of
// one page, a table and one passive data segment announced by a DataCount
// section.
std::string moduleWith(const std::string& body) {
  auto section = [](int id, const std::string& content) {
    std::string out(1, static_cast<char>(id));
    out.push_back(static_cast<char>(content.size()));  // every section here is short
    return out + content;
  };
  std::string module = bytes({0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00});
  module += section(1, bytes({0x01, 0x60, 0x00, 0x00}));
  module += section(3, bytes({0x01, 0x00}));
  module += section(4, bytes({0x01, 0x70, 0x00, 0x01}));
  module += section(5, bytes({0x01, 0x03, 0x01, 0x01}));
  module += section(12, bytes({0x01}));
  std::string code = bytes({0x01});
  code.push_back(static_cast<char>(body.size()));
  code += body;
  module += section(10, code);
  module += section(11, bytes({0x01, 0x01, 0x01, 0x07}));
  return module;
}

bool provenFast(const std::string& module) {
  Buffer copy(module.size());
  copy.Append(module);
  return DecodeProvenValid(ModuleBytes::Prepare(std::move(copy))).has_value();
}

bool decoderAccepts(const std::string& module) { return DecodeWasmModule(module, 1, false, false).has_value(); }

std::string constantOf(uint8_t type) {
  switch (type) {
    case kI32:
      return bytes({0x41, 0x00});
    case kI64:
      return bytes({0x42, 0x00});
    case kF32:
      return bytes({0x43, 0, 0, 0, 0});
    default:
      return bytes({0x44, 0, 0, 0, 0, 0, 0, 0, 0});
  }
}

// Every operand list of up to `most` values of `types`.
std::vector<std::string> operandLists(const std::vector<uint8_t>& types, size_t most) {
  std::vector<std::string> lists{""};
  std::vector<std::string> last{""};
  for (size_t length = 1; length <= most; ++length) {
    std::vector<std::string> longer;
    for (const std::string& list : last) {
      for (uint8_t type : types) longer.push_back(list + constantOf(type));
    }
    lists.insert(lists.end(), longer.begin(), longer.end());
    last = std::move(longer);
  }
  return lists;
}

// Checks `instruction` after each operand list, its result dropped or not:
// proven exactly when the decoder accepts (never more, and the tables leave
// out nothing of what they claim). Returns how many the decoder accepted.
int agreeWithDecoder(const std::string& instruction, const std::vector<std::string>& operands,
                     const std::string& name) {
  int accepted = 0;
  for (const std::string& list : operands) {
    for (bool drop : {false, true}) {
      const std::string module =
          moduleWith(bytes({0x00}) + list + instruction + (drop ? bytes({0x1a}) : "") + bytes({0x0b}));
      const bool valid = decoderAccepts(module);
      EXPECT_EQ(provenFast(module), valid) << name << " after " << list.size() << " operand bytes"
                                           << (drop ? ", dropped" : "") << (valid ? ": accepted" : ": refused");
      accepted += valid ? 1 : 0;
    }
  }
  return accepted;
}

TEST(BodyCheck, NumericAndMemoryInstructionsAgreeWithTheDecoder) {
  const std::vector<std::string> operands = operandLists({kI32, kI64, kF32, kF64}, 2);
  ASSERT_TRUE(decoderAccepts(moduleWith(bytes({0x00, 0x0b}))));
  for (int code = 0x45; code <= 0xc4; ++code) {
    EXPECT_GT(agreeWithDecoder(bytes({code}), operands, "opcode " + std::to_string(code)), 0) << code;
  }
  for (int code = 0x28; code <= 0x3e; ++code) {
    int accepted = 0;
    for (int alignment = 0; alignment <= 3; ++alignment) {
      accepted += agreeWithDecoder(bytes({code, alignment, 0x00}), operands,
                                   "opcode " + std::to_string(code) + " alignment " + std::to_string(alignment));
    }
    EXPECT_GT(accepted, 0) << code;
  }
}

TEST(BodyCheck, AtomicInstructionsAgreeWithTheDecoder) {
  const std::vector<std::string> operands = operandLists({kI32, kI64}, 3);
  for (int code = 0x00; code <= 0x4e; ++code) {
    int accepted = 0;
    for (int alignment = 0; alignment <= 3; ++alignment) {
      accepted += agreeWithDecoder(bytes({0xfe, code, alignment, 0x00}), operands,
                                   "atomic " + std::to_string(code) + " alignment " + std::to_string(alignment));
    }
    // Sub-opcodes 3 (the fence, with an operand of its own) and 4 to 15 are no such instructions.
    if (code < 3 || code >= 0x10) {
      EXPECT_GT(accepted, 0) << code;
    }
  }
}

TEST(BodyCheck, BulkMemoryInstructionsAgreeWithTheDecoder) {
  const std::vector<std::string> operands = operandLists({kI32, kI64}, 3);
  EXPECT_GT(agreeWithDecoder(bytes({0xfc, 0x08, 0x00, 0x00}), operands, "memory.init"), 0);
  EXPECT_EQ(agreeWithDecoder(bytes({0xfc, 0x08, 0x01, 0x00}), operands, "memory.init past the segments"), 0);
  EXPECT_GT(agreeWithDecoder(bytes({0xfc, 0x09, 0x00}), operands, "data.drop"), 0);
  EXPECT_GT(agreeWithDecoder(bytes({0xfc, 0x0a, 0x00, 0x00}), operands, "memory.copy"), 0);
  EXPECT_GT(agreeWithDecoder(bytes({0xfc, 0x0b, 0x00}), operands, "memory.fill"), 0);
  EXPECT_EQ(agreeWithDecoder(bytes({0xfc, 0x0b, 0x01}), operands, "memory.fill of memory 1"), 0);
}

void leb(std::string& out, size_t value) {
  do {
    uint8_t byte = value & 0x7f;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (value != 0);
}

// `count` functions of type () -> (), each adding up `work` constants; the
// one at `bad` (if any) leaves a value behind; those in `replaced` have the
// body given there (after the size field) instead.
std::string manyBodies(size_t count, int work, size_t bad = SIZE_MAX,
                       const std::vector<std::pair<size_t, std::string>>& replaced = {}) {
  auto section = [](std::string& module, int id, const std::string& content) {
    module.push_back(static_cast<char>(id));
    leb(module, content.size());
    module += content;
  };
  std::string body = bytes({0x00, 0x41, 0x00});
  for (int i = 0; i < work; ++i) body += bytes({0x41, 0x05, 0x6a});
  std::string module = bytes({0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00});
  section(module, 1, bytes({0x01, 0x60, 0x00, 0x00}));
  std::string functions;
  leb(functions, count);
  functions.append(count, '\0');
  section(module, 3, functions);
  std::string code;
  leb(code, count);
  for (size_t i = 0; i < count; ++i) {
    std::string own = body + (i == bad ? bytes({0x0b}) : bytes({0x1a, 0x0b}));
    for (const auto& [index, other] : replaced) {
      if (index == i) own = other;
    }
    leb(code, own.size());
    code += own;
  }
  section(module, 10, code);
  return module;
}

// Bodies checked on several threads, each taking runs in turn: one body the
// checker is not sure of, wherever it lies, is never outweighed by the rest.
TEST(BodyCheck, SeveralThreadsProveOnlyWhenEveryBodyIsProven) {
  constexpr size_t kCount = 3000;
  const std::string valid = manyBodies(kCount, 60);
  ASSERT_GT(valid.size(), size_t{500} << 10);  // several runs for each thread
  for (unsigned threads : {1u, 3u, 8u}) {
    Buffer copy(valid.size());
    copy.Append(valid);
    EXPECT_TRUE(DecodeProvenValid(ModuleBytes::Prepare(std::move(copy)), threads).has_value()) << threads;
    for (size_t bad : {size_t{0}, kCount / 2, kCount - 1}) {
      const std::string invalid = manyBodies(kCount, 60, bad);
      Buffer other(invalid.size());
      other.Append(invalid);
      EXPECT_FALSE(DecodeProvenValid(ModuleBytes::Prepare(std::move(other)), threads).has_value())
          << threads << " threads, body " << bad;
      EXPECT_FALSE(DecodeWasmModule(invalid, threads).has_value());
    }
  }
  // Bodies held in the decoder's shares are read from there.
  Buffer copy(valid.size());
  copy.Append(valid);
  EXPECT_TRUE(DecodeProvenValid(ModuleBytes::Prepare(std::move(copy), 3), 4).has_value());
}

// A large module the checker doubts from its first body to its last is read
// by the decoder on threads of its own, moved into shares once whatever reads
// its bytes beside the check is done; the verdict and the error are those of
// a single pass.
TEST(BodyCheck, ALargeDoubtedModuleIsCutIntoSharesForTheDecoder) {
  const std::string typedSelect = bytes({0x00, 0x41, 0x01, 0x41, 0x02, 0x41, 0x00, 0x1c, 0x01, 0x7f, 0x1a, 0x0b});
  constexpr size_t kCount = 3000;
  for (size_t bad : {SIZE_MAX, kCount / 2}) {
    const std::string text = manyBodies(kCount, 700, bad, {{0, typedSelect}, {kCount - 1, typedSelect}});
    ASSERT_GT(text.size(), size_t{6} << 20);
    Buffer copy(text.size());
    copy.Append(text);
    ModuleBytes module = ModuleBytes::Prepare(std::move(copy));
    ASSERT_TRUE(module.HasCode());
    const bool threads = CheckingThreads(module.Code(), module.Size(), util::UsableProcessors()) >= 2;
    bool split = false;
    const auto decoded = DecodeWasmModule(module, [&] { split = true; });
    EXPECT_EQ(split, threads);
    EXPECT_EQ(module.Shares() > 1, threads);
    const auto single = DecodeWasmModule(text, 1, false, /*fastBodies=*/false);
    ASSERT_EQ(decoded.has_value(), single.has_value()) << bad;
    EXPECT_EQ(decoded.has_value(), bad == SIZE_MAX);
    if (!decoded) {
      EXPECT_EQ(decoded.error(), single.error());
    }
  }
}

// The project's own modules are proven without the decoder's reading of
// their bodies; those of features devices lack are not.
TEST(BodyCheck, ProvesTheFixturesDevicesRun) {
  auto proven = [](const std::string& name) {
    auto module = util::ReadWholeFile(std::string(KESU_WASM_FIXTURE_DIR) + "/" + name + ".wasm");
    EXPECT_TRUE(module) << module.error();
    return provenFast(module.value_or(""));
  };
  for (const char* name : {"feature_threads_bulk", "image_plain", "perm_mixed", "perm_reexport"}) {
    EXPECT_TRUE(proven(name)) << name;
  }
  for (const char* name : {"feature_simd", "feature_sat_float", "feature_tail_call", "feature_reference_types",
                           "feature_multi_value", "feature_mutable_global"}) {
    EXPECT_FALSE(proven(name)) << name;
  }
}

// What the checker leaves to the decoder still builds: a valid body it is not
// sure of (here a typed select) is the decoder's to accept, read alone in a
// stand-in; beside an invalid body, the module is refused with the error a
// single pass gives, wherever the two lie.
TEST(BodyCheck, BodiesItIsNotSureOfAreTheDecodersToJudge) {
  const std::string typedSelect = bytes({0x00, 0x41, 0x01, 0x41, 0x02, 0x41, 0x00, 0x1c, 0x01, 0x7f, 0x1a, 0x0b});
  const std::string alone = moduleWith(typedSelect);
  EXPECT_FALSE(provenFast(alone));
  EXPECT_TRUE(DecodeWasmModule(alone).has_value());
  EXPECT_TRUE(decoderAccepts(alone));
  constexpr size_t kCount = 2000;
  for (size_t at : {size_t{0}, kCount / 3, kCount - 1}) {
    const std::string valid = manyBodies(kCount, 20, SIZE_MAX, {{at, typedSelect}, {at / 2 + 5, typedSelect}});
    EXPECT_FALSE(provenFast(valid)) << at;
    EXPECT_TRUE(DecodeWasmModule(valid).has_value()) << at;
    for (size_t bad : {size_t{1}, at / 2 + 7, kCount - 2}) {
      const std::string invalid = manyBodies(kCount, 20, bad, {{at, typedSelect}});
      const auto refused = DecodeWasmModule(invalid);
      const auto single = DecodeWasmModule(invalid, 1, false, /*fastBodies=*/false);
      ASSERT_FALSE(refused.has_value()) << at << ", " << bad;
      ASSERT_FALSE(single.has_value());
      EXPECT_EQ(refused.error(), single.error()) << at << ", " << bad;
    }
  }
}

}  // namespace
}  // namespace kesu::image
