// A fast check of function bodies, for the feature set devices run (the
// first WebAssembly release, sign extension, bulk memory, threads). It only
// ever proves a body valid: on anything outside what it knows, or anything
// wrong, it says it is not sure, and the full decoder then gives the verdict
// and the error. The declarations it reads are built once and shared,
// read-only, by every thread that checks bodies.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "image/code_runs.hpp"

namespace kesu::image {

// Value types by their binary code; kUnknownType stands for any type in code
// after an unconditional branch.
inline constexpr uint8_t kI32 = 0x7f;
inline constexpr uint8_t kI64 = 0x7e;
inline constexpr uint8_t kF32 = 0x7d;
inline constexpr uint8_t kF64 = 0x7c;
inline constexpr uint8_t kUnknownType = 0;

// What a body may refer to, from the sections before the code section.
struct BodyDeclarations {
  struct Signature {
    uint32_t firstParam = 0;  // into `params`
    uint32_t paramCount = 0;
    uint8_t result = kUnknownType;  // kUnknownType: none
  };
  struct Global {
    uint8_t type = kI32;
    bool isMutable = false;
  };

  std::vector<uint8_t> params;  // every type's parameters, one type after the other
  std::vector<Signature> types;
  std::vector<uint32_t> functions;  // each function's type index, the imported first
  uint32_t importedFunctions = 0;
  std::vector<Global> globals;
  uint32_t tables = 0;
  uint32_t memories = 0;
  std::optional<uint32_t> dataCount;  // from the DataCount section
  uint32_t dataSegments = 0;          // in the data section
  // False once a declaration used a type or form the checker does not know:
  // it then proves nothing.
  bool known = true;

  // Adds a function type; value types other than the four numeric ones, or
  // more than one result, make the declarations unknown.
  void AddType(const std::vector<uint8_t>& parameters, const std::vector<uint8_t>& results);
  // Adds a function of type `type`, which must be declared.
  void AddFunction(uint32_t type);
  void AddGlobal(uint8_t type, bool isMutable);
};

// Checks bodies one after the other with stacks of its own, reused from one
// body to the next. Not for use by two threads at once.
class BodyChecker {
 public:
  explicit BodyChecker(const BodyDeclarations& declarations) : declarations_(declarations) {}

  // Whether the body of function `function` (counted with the imported
  // ones), its bytes after the size field, is certainly valid.
  bool Proves(uint32_t function, std::string_view body);

 private:
  struct Frame {
    uint32_t height;  // operands below it belong to the enclosing frames
    uint8_t result;   // kUnknownType: none
    uint8_t kind;
    bool unreachable;
  };

  bool check(const uint8_t* at, const uint8_t* end);
  bool readLocals(const uint8_t*& at, const uint8_t* end, uint32_t paramCount);
  void push(uint8_t type) {
    if (height_ == stack_.size()) grow();
    stack_[height_++] = type;
  }
  void grow();
  bool pop(uint8_t expected);
  bool popAny(uint8_t& actual);
  bool popPair(uint8_t first, uint8_t second) { return pop(second) && pop(first); }
  void setUnreachable() {
    height_ = frames_.back().height;
    frames_.back().unreachable = true;
  }
  bool popResult(const Frame& frame);
  uint8_t labelType(size_t depth) const;

  const BodyDeclarations& declarations_;
  std::vector<uint8_t> locals_;
  std::vector<uint8_t> stack_;
  size_t height_ = 0;
  std::vector<Frame> frames_;
};

// The bodies the checker was not sure of: none, or all of them lie within
// bodies [first, last].
struct BodyDoubts {
  size_t first = SIZE_MAX;
  size_t last = 0;

  bool None() const { return first == SIZE_MAX; }
  void Add(size_t body) {
    first = std::min(first, body);
    last = std::max(last, body);
  }
};

// Checks every body of `module` on up to `threads` threads that take runs of
// bodies in turn (0: as many as FastCheckingThreads allows on the processors
// this process may use) and tells which it could not prove valid.
BodyDoubts ProveBodies(const BodyDeclarations& declarations, const ModuleBytes& module, unsigned threads = 0);

}  // namespace kesu::image
