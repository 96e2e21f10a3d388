// A body is its local declarations (a count, then count and type pairs) and
// its instructions, ending with the `end` that closes the function. It is
// checked in one pass over its bytes with the usual algorithm: a stack of
// operand types and a stack of control frames (block, loop, if, else and the
// function itself), each remembering the operand height at its start, its
// result and whether the code since its last unconditional branch is
// unreachable. Below a frame's height nothing may be popped; in unreachable
// code popping there gives a value of any type.
//
// The checker is never the referee. Everything it does not know says "not
// sure": an opcode outside its tables (every feature devices lack, and the
// table instructions of bulk memory), a type other than the four numeric
// ones, an immediate in an unusual encoding (a reserved byte or a type as
// more than one byte), a local count past kMostLocals, a body that ends
// before its function does or goes on after. Where the decoder is known to be
// more lenient than the algorithm (a select whose operands are both of any
// type, a typed select), the stricter answer is kept, since "not sure" only
// costs time. What the decoder checks beyond types is checked here as well:
// indexes of locals, globals, functions, types and labels; that a memory and
// a table exist where an instruction needs them; alignments at most the
// natural one, and exactly it for atomic instructions; global.set only on a
// mutable global; memory.init and data.drop only with a DataCount section
// and a segment index below both its count and the data section's.
#include "image/body_check.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <thread>

#include "util/processors.hpp"

namespace kesu::image {

namespace {

constexpr uint32_t kMostLocals = 1u << 16;

enum FrameKind : uint8_t { kFunction, kBlock, kLoop, kIf, kElse };

bool isNumeric(uint8_t type) { return type >= kF64 && type <= kI32; }

// LEB128 readers as strict as the decoder's: at most 5 (or 10) bytes, the
// unused bits of the last one zero (or copies of the sign bit). They never
// read at or past `end`.
bool readU32(const uint8_t*& at, const uint8_t* end, uint32_t& value) {
  uint32_t result = 0;
  for (int i = 0; i < 5; ++i) {
    if (at == end) return false;
    const uint8_t byte = *at++;
    if (i == 4) {
      if (byte & 0xf0) return false;
    }
    result |= static_cast<uint32_t>(byte & 0x7f) << (7 * i);
    if ((byte & 0x80) == 0) {
      value = result;
      return true;
    }
  }
  return false;
}

bool skipS32(const uint8_t*& at, const uint8_t* end) {
  for (int i = 0; i < 5; ++i) {
    if (at == end) return false;
    const uint8_t byte = *at++;
    if ((byte & 0x80) == 0) {
      if (i < 4) return true;
      const uint8_t top = byte & 0xf0;
      return (byte & 0x08) ? top == 0x70 : top == 0;
    }
  }
  return false;
}

bool skipS64(const uint8_t*& at, const uint8_t* end) {
  for (int i = 0; i < 10; ++i) {
    if (at == end) return false;
    const uint8_t byte = *at++;
    if ((byte & 0x80) == 0) {
      if (i < 9) return true;
      const uint8_t top = byte & 0xfe;
      return (byte & 0x01) ? top == 0x7e : top == 0;
    }
  }
  return false;
}

bool skipBytes(const uint8_t*& at, const uint8_t* end, size_t count) {
  if (static_cast<size_t>(end - at) < count) return false;
  at += count;
  return true;
}

// A single 0x00 byte, as the memory and table index the first release reserves.
bool readReserved(const uint8_t*& at, const uint8_t* end) {
  if (at == end || *at != 0) return false;
  ++at;
  return true;
}

// A memory argument: the alignment's log2, which must be at most `natural`
// (or equal to it for an atomic instruction), and the offset.
bool readMemory(const uint8_t*& at, const uint8_t* end, uint8_t natural, bool exact) {
  uint32_t alignment = 0;
  uint32_t offset = 0;
  if (!readU32(at, end, alignment) || !readU32(at, end, offset)) return false;
  return exact ? alignment == natural : alignment <= natural;
}

// The instructions that take operands and give a result by a fixed rule.
enum OperatorKind : uint8_t { kOther, kUnary, kBinary, kLoad, kStore };
struct Operator {
  uint8_t kind = kOther;
  uint8_t operand = 0;  // the first (or only) operand; for a store, the value stored
  uint8_t second = 0;   // the second operand; for a memory access, the natural alignment's log2
  uint8_t result = 0;
};

constexpr void setRange(std::array<Operator, 256>& table, int from, int to, Operator op) {
  for (int code = from; code <= to; ++code) table[static_cast<size_t>(code)] = op;
}

constexpr std::array<Operator, 256> makeOperators() {
  std::array<Operator, 256> table{};
  auto unary = [](uint8_t operand, uint8_t result) { return Operator{kUnary, operand, 0, result}; };
  auto binary = [](uint8_t operand, uint8_t result) { return Operator{kBinary, operand, operand, result}; };
  auto load = [](uint8_t result, uint8_t alignment) { return Operator{kLoad, kI32, alignment, result}; };
  auto store = [](uint8_t value, uint8_t alignment) { return Operator{kStore, value, alignment, 0}; };
  // Loads and stores, with their natural alignment.
  table[0x28] = load(kI32, 2);
  table[0x29] = load(kI64, 3);
  table[0x2a] = load(kF32, 2);
  table[0x2b] = load(kF64, 3);
  setRange(table, 0x2c, 0x2d, load(kI32, 0));
  setRange(table, 0x2e, 0x2f, load(kI32, 1));
  setRange(table, 0x30, 0x31, load(kI64, 0));
  setRange(table, 0x32, 0x33, load(kI64, 1));
  setRange(table, 0x34, 0x35, load(kI64, 2));
  table[0x36] = store(kI32, 2);
  table[0x37] = store(kI64, 3);
  table[0x38] = store(kF32, 2);
  table[0x39] = store(kF64, 3);
  table[0x3a] = store(kI32, 0);
  table[0x3b] = store(kI32, 1);
  table[0x3c] = store(kI64, 0);
  table[0x3d] = store(kI64, 1);
  table[0x3e] = store(kI64, 2);
  // Tests and comparisons.
  table[0x45] = unary(kI32, kI32);
  setRange(table, 0x46, 0x4f, binary(kI32, kI32));
  table[0x50] = unary(kI64, kI32);
  setRange(table, 0x51, 0x5a, binary(kI64, kI32));
  setRange(table, 0x5b, 0x60, binary(kF32, kI32));
  setRange(table, 0x61, 0x66, binary(kF64, kI32));
  // Arithmetic.
  setRange(table, 0x67, 0x69, unary(kI32, kI32));
  setRange(table, 0x6a, 0x78, binary(kI32, kI32));
  setRange(table, 0x79, 0x7b, unary(kI64, kI64));
  setRange(table, 0x7c, 0x8a, binary(kI64, kI64));
  setRange(table, 0x8b, 0x91, unary(kF32, kF32));
  setRange(table, 0x92, 0x98, binary(kF32, kF32));
  setRange(table, 0x99, 0x9f, unary(kF64, kF64));
  setRange(table, 0xa0, 0xa6, binary(kF64, kF64));
  // Conversions.
  table[0xa7] = unary(kI64, kI32);
  setRange(table, 0xa8, 0xa9, unary(kF32, kI32));
  setRange(table, 0xaa, 0xab, unary(kF64, kI32));
  setRange(table, 0xac, 0xad, unary(kI32, kI64));
  setRange(table, 0xae, 0xaf, unary(kF32, kI64));
  setRange(table, 0xb0, 0xb1, unary(kF64, kI64));
  setRange(table, 0xb2, 0xb3, unary(kI32, kF32));
  setRange(table, 0xb4, 0xb5, unary(kI64, kF32));
  table[0xb6] = unary(kF64, kF32);
  setRange(table, 0xb7, 0xb8, unary(kI32, kF64));
  setRange(table, 0xb9, 0xba, unary(kI64, kF64));
  table[0xbb] = unary(kF32, kF64);
  table[0xbc] = unary(kF32, kI32);
  table[0xbd] = unary(kF64, kI64);
  table[0xbe] = unary(kI32, kF32);
  table[0xbf] = unary(kI64, kF64);
  // Sign extension.
  setRange(table, 0xc0, 0xc1, unary(kI32, kI32));
  setRange(table, 0xc2, 0xc4, unary(kI64, kI64));
  return table;
}

constexpr std::array<Operator, 256> kOperators = makeOperators();

// The atomic instructions (after the 0xfe prefix): up to three operands, the
// first always the address, a result and the exact alignment.
struct Atomic {
  bool known = false;
  uint8_t operands[3] = {0, 0, 0};
  uint8_t count = 0;
  uint8_t result = 0;  // kUnknownType: none
  uint8_t alignment = 0;
};

constexpr std::array<Atomic, 0x4f> makeAtomics() {
  std::array<Atomic, 0x4f> table{};
  table[0x00] = {true, {kI32, kI32, 0}, 2, kI32, 2};     // memory.atomic.notify
  table[0x01] = {true, {kI32, kI32, kI64}, 3, kI32, 2};  // memory.atomic.wait32
  table[0x02] = {true, {kI32, kI64, kI64}, 3, kI32, 3};  // memory.atomic.wait64
  // Each group in the order i32, i64, i32 8-bit, i32 16-bit, i64 8, 16 and 32-bit.
  constexpr uint8_t types[7] = {kI32, kI64, kI32, kI32, kI64, kI64, kI64};
  constexpr uint8_t alignments[7] = {2, 3, 0, 1, 0, 1, 2};
  for (int i = 0; i < 7; ++i) {
    const uint8_t type = types[i];
    const uint8_t alignment = alignments[i];
    table[static_cast<size_t>(0x10 + i)] = {true, {kI32, 0, 0}, 1, type, alignment};  // load
    table[static_cast<size_t>(0x17 + i)] = {true, {kI32, type, 0}, 2, 0, alignment};  // store
    for (int group = 0; group < 6; ++group) {                                         // add ... xchg
      table[static_cast<size_t>(0x1e + 7 * group + i)] = {true, {kI32, type, 0}, 2, type, alignment};
    }
    table[static_cast<size_t>(0x48 + i)] = {true, {kI32, type, type}, 3, type, alignment};  // cmpxchg
  }
  return table;
}

constexpr std::array<Atomic, 0x4f> kAtomics = makeAtomics();

// A block type: none, or one numeric type, as a single byte.
bool readBlockType(const uint8_t*& at, const uint8_t* end, uint8_t& result) {
  if (at == end) return false;
  const uint8_t byte = *at++;
  if (byte == 0x40) {
    result = kUnknownType;
    return true;
  }
  result = byte;
  return isNumeric(byte);
}

}  // namespace

void BodyDeclarations::AddType(const std::vector<uint8_t>& parameters, const std::vector<uint8_t>& results) {
  Signature signature;
  signature.firstParam = static_cast<uint32_t>(params.size());
  signature.paramCount = static_cast<uint32_t>(parameters.size());
  for (uint8_t type : parameters) {
    if (!isNumeric(type)) known = false;
    params.push_back(type);
  }
  if (results.size() > 1 || (results.size() == 1 && !isNumeric(results[0]))) known = false;
  if (results.size() == 1) signature.result = results[0];
  types.push_back(signature);
}

void BodyDeclarations::AddFunction(uint32_t type) {
  if (type >= types.size()) known = false;
  functions.push_back(type);
}

void BodyDeclarations::AddGlobal(uint8_t type, bool isMutable) {
  if (!isNumeric(type)) known = false;
  globals.push_back({type, isMutable});
}

// Out of line, so that push stays small enough to be inlined everywhere.
[[gnu::noinline]] void BodyChecker::grow() { stack_.resize(stack_.size() * 2 + 64); }

bool BodyChecker::pop(uint8_t expected) {
  const Frame& frame = frames_.back();
  if (height_ == frame.height) return frame.unreachable;
  const uint8_t actual = stack_[--height_];
  return actual == expected || actual == kUnknownType;
}

bool BodyChecker::popAny(uint8_t& actual) {
  const Frame& frame = frames_.back();
  if (height_ == frame.height) {
    actual = kUnknownType;
    return frame.unreachable;
  }
  actual = stack_[--height_];
  return true;
}

// At the end of a frame (or an if's first branch): its result, then nothing.
bool BodyChecker::popResult(const Frame& frame) {
  if (frame.result != kUnknownType && !pop(frame.result)) return false;
  return height_ == frame.height;
}

// The type a branch to the label `depth` frames out carries (a loop's label
// carries none).
uint8_t BodyChecker::labelType(size_t depth) const {
  const Frame& frame = frames_[frames_.size() - 1 - depth];
  return frame.kind == kLoop ? kUnknownType : frame.result;
}

bool BodyChecker::readLocals(const uint8_t*& at, const uint8_t* end, uint32_t paramCount) {
  uint32_t declarations = 0;
  if (!readU32(at, end, declarations)) return false;
  uint32_t total = paramCount;
  for (uint32_t i = 0; i < declarations; ++i) {
    uint32_t count = 0;
    if (!readU32(at, end, count) || at == end) return false;
    const uint8_t type = *at++;
    if (!isNumeric(type) || count > kMostLocals - total) return false;
    total += count;
    locals_.insert(locals_.end(), count, type);
  }
  return true;
}

bool BodyChecker::Proves(uint32_t function, std::string_view body) {
  if (!declarations_.known || function >= declarations_.functions.size()) return false;
  const BodyDeclarations::Signature& signature = declarations_.types[declarations_.functions[function]];
  const uint8_t* at = reinterpret_cast<const uint8_t*>(body.data());
  const uint8_t* end = at + body.size();
  locals_.assign(declarations_.params.begin() + signature.firstParam,
                 declarations_.params.begin() + signature.firstParam + signature.paramCount);
  if (!readLocals(at, end, signature.paramCount)) return false;
  height_ = 0;
  frames_.clear();
  frames_.push_back({0, signature.result, kFunction, false});
  return check(at, end);
}

bool BodyChecker::check(const uint8_t* at, const uint8_t* end) {
  const BodyDeclarations& d = declarations_;
  while (at < end) {
    const uint8_t code = *at++;
    const Operator op = kOperators[code];
    switch (op.kind) {
      case kUnary:
        if (!pop(op.operand)) return false;
        push(op.result);
        continue;
      case kBinary:
        if (!popPair(op.operand, op.second)) return false;
        push(op.result);
        continue;
      case kLoad:
        if (d.memories == 0 || !readMemory(at, end, op.second, false) || !pop(kI32)) return false;
        push(op.result);
        continue;
      case kStore:
        if (d.memories == 0 || !readMemory(at, end, op.second, false) || !popPair(kI32, op.operand)) return false;
        continue;
      default:
        break;
    }
    switch (code) {
      case 0x00:  // unreachable
        setUnreachable();
        break;
      case 0x01:  // nop
        break;
      case 0x02:    // block
      case 0x03:    // loop
      case 0x04: {  // if
        uint8_t result = kUnknownType;
        if (!readBlockType(at, end, result)) return false;
        if (code == 0x04 && !pop(kI32)) return false;
        const uint8_t kind = code == 0x02 ? kBlock : code == 0x03 ? kLoop : kIf;
        frames_.push_back({static_cast<uint32_t>(height_), result, kind, false});
        break;
      }
      case 0x05: {  // else
        Frame& frame = frames_.back();
        if (frame.kind != kIf || !popResult(frame)) return false;
        frame.kind = kElse;
        frame.unreachable = false;
        break;
      }
      case 0x0b: {  // end
        const Frame frame = frames_.back();
        // An if without else gives nothing: its missing branch cannot make a result.
        if ((frame.kind == kIf && frame.result != kUnknownType) || !popResult(frame)) return false;
        frames_.pop_back();
        if (frames_.empty()) return at == end;
        if (frame.result != kUnknownType) push(frame.result);
        break;
      }
      case 0x0c: {  // br
        uint32_t depth = 0;
        if (!readU32(at, end, depth) || depth >= frames_.size()) return false;
        const uint8_t type = labelType(depth);
        if (type != kUnknownType && !pop(type)) return false;
        setUnreachable();
        break;
      }
      case 0x0d: {  // br_if
        uint32_t depth = 0;
        if (!readU32(at, end, depth) || depth >= frames_.size() || !pop(kI32)) return false;
        const uint8_t type = labelType(depth);
        if (type != kUnknownType) {
          if (!pop(type)) return false;
          push(type);
        }
        break;
      }
      case 0x0e: {  // br_table
        uint32_t targets = 0;
        if (!readU32(at, end, targets) || !pop(kI32)) return false;
        // Every label must carry the same type, which must be the operand's.
        uint8_t carried = 0;
        for (uint64_t i = 0; i <= targets; ++i) {
          uint32_t depth = 0;
          if (!readU32(at, end, depth) || depth >= frames_.size()) return false;
          const uint8_t type = labelType(depth);
          if (i == 0) carried = type;
          if (type != carried) return false;
        }
        if (carried != kUnknownType && !pop(carried)) return false;
        setUnreachable();
        break;
      }
      case 0x0f:  // return
        if (frames_.front().result != kUnknownType && !pop(frames_.front().result)) return false;
        setUnreachable();
        break;
      case 0x10:    // call
      case 0x11: {  // call_indirect
        uint32_t index = 0;
        if (!readU32(at, end, index)) return false;
        uint32_t type = index;
        if (code == 0x10) {
          if (index >= d.functions.size()) return false;
          type = d.functions[index];
        } else if (index >= d.types.size() || !readReserved(at, end) || d.tables == 0 || !pop(kI32)) {
          return false;
        }
        const BodyDeclarations::Signature& signature = d.types[type];
        for (uint32_t i = signature.paramCount; i > 0; --i) {
          if (!pop(d.params[signature.firstParam + i - 1])) return false;
        }
        if (signature.result != kUnknownType) push(signature.result);
        break;
      }
      case 0x1a: {  // drop
        uint8_t ignored = 0;
        if (!popAny(ignored)) return false;
        break;
      }
      case 0x1b: {  // select
        uint8_t first = 0;
        uint8_t second = 0;
        if (!pop(kI32) || !popAny(second) || !popAny(first)) return false;
        // Of any type both: the decoder's rule is laxer than the usual one.
        if (first == kUnknownType || second == kUnknownType || first != second) return false;
        push(first);
        break;
      }
      case 0x20:    // local.get
      case 0x21:    // local.set
      case 0x22: {  // local.tee
        uint32_t index = 0;
        if (!readU32(at, end, index) || index >= locals_.size()) return false;
        const uint8_t type = locals_[index];
        if (code != 0x20 && !pop(type)) return false;
        if (code != 0x21) push(type);
        break;
      }
      case 0x23:    // global.get
      case 0x24: {  // global.set
        uint32_t index = 0;
        if (!readU32(at, end, index) || index >= d.globals.size()) return false;
        const BodyDeclarations::Global& global = d.globals[index];
        if (code == 0x23) {
          push(global.type);
        } else if (!global.isMutable || !pop(global.type)) {
          return false;
        }
        break;
      }
      case 0x3f:  // memory.size
        if (d.memories == 0 || !readReserved(at, end)) return false;
        push(kI32);
        break;
      case 0x40:  // memory.grow
        if (d.memories == 0 || !readReserved(at, end) || !pop(kI32)) return false;
        push(kI32);
        break;
      case 0x41:
        if (!skipS32(at, end)) return false;
        push(kI32);
        break;
      case 0x42:
        if (!skipS64(at, end)) return false;
        push(kI64);
        break;
      case 0x43:
        if (!skipBytes(at, end, 4)) return false;
        push(kF32);
        break;
      case 0x44:
        if (!skipBytes(at, end, 8)) return false;
        push(kF64);
        break;
      case 0xfc: {  // bulk memory
        uint32_t sub = 0;
        if (!readU32(at, end, sub)) return false;
        if (sub == 8 || sub == 9) {  // memory.init, data.drop
          uint32_t segment = 0;
          if (!d.dataCount || !readU32(at, end, segment) || segment >= *d.dataCount || segment >= d.dataSegments) {
            return false;
          }
          if (sub == 9) break;
          if (!readReserved(at, end)) return false;
        } else if (sub == 10) {  // memory.copy
          if (!readReserved(at, end) || !readReserved(at, end)) return false;
        } else if (sub == 11) {  // memory.fill
          if (!readReserved(at, end)) return false;
        } else {
          return false;
        }
        if (d.memories == 0 || !pop(kI32) || !pop(kI32) || !pop(kI32)) return false;
        break;
      }
      case 0xfe: {  // threads
        uint32_t sub = 0;
        if (!readU32(at, end, sub)) return false;
        if (sub == 0x03) {  // atomic.fence
          if (!readReserved(at, end)) return false;
          break;
        }
        if (sub >= kAtomics.size() || !kAtomics[sub].known) return false;
        const Atomic& atomic = kAtomics[sub];
        if (d.memories == 0 || !readMemory(at, end, atomic.alignment, true)) return false;
        for (int i = atomic.count; i > 0; --i) {
          if (!pop(atomic.operands[i - 1])) return false;
        }
        if (atomic.result != kUnknownType) push(atomic.result);
        break;
      }
      default:
        return false;
    }
  }
  return false;  // the body ended before the function did
}

BodyDoubts ProveBodies(const BodyDeclarations& declarations, const ModuleBytes& module, unsigned threads) {
  BodyDoubts doubts;
  if (!module.HasCode()) return doubts;
  const CodeLayout& code = module.Code();
  const size_t bodies = code.Bodies();
  if (!declarations.known || declarations.functions.size() != declarations.importedFunctions + bodies) {
    if (bodies > 0) doubts = {0, bodies - 1};
    return doubts;
  }
  if (threads == 0) threads = FastCheckingThreads(code, util::UsableProcessors());
  threads = static_cast<unsigned>(std::clamp<size_t>(threads, 1, std::max<size_t>(1, bodies)));
  // Runs of bodies of about kRunBytes, taken in turn: a thread on a slow
  // processor takes fewer.
  constexpr size_t kRunBytes = 64 << 10;
  const size_t runs = std::max<size_t>(1, (code.BodyBytes() + kRunBytes - 1) / kRunBytes);
  auto runStart = [&](size_t run) {
    const size_t target = code.countEnd + run * kRunBytes;
    return static_cast<size_t>(std::lower_bound(code.bodyStarts.begin(), code.bodyStarts.end() - 1, target) -
                               code.bodyStarts.begin());
  };
  std::atomic<size_t> next{0};
  std::mutex doubtsMutex;
  auto work = [&] {
    BodyChecker checker(declarations);
    BodyDoubts own;
    for (size_t run = next++; run < runs; run = next++) {
      const size_t last = run + 1 == runs ? bodies : runStart(run + 1);
      for (size_t body = runStart(run); body < last; ++body) {
        if (!checker.Proves(declarations.importedFunctions + static_cast<uint32_t>(body), module.Body(body))) {
          own.Add(body);
        }
      }
    }
    if (own.None()) return;
    std::lock_guard lock(doubtsMutex);
    doubts.Add(own.first);
    doubts.Add(own.last);
  };
  std::vector<std::thread> workers;
  for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
  work();
  for (auto& worker : workers) worker.join();
  return doubts;
}

}  // namespace kesu::image
