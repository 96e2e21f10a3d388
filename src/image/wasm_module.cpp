// WABT does the decoding and validation; nothing of it leaves this file.
//
// The module is validated while it is read, in one pass: WABT's binary
// reader calls back for every section entry and instruction, and each call
// is handed on to WABT's SharedValidator, the same checker that WABT's own
// validator runs over its in-memory tree. No tree is built, so memory stays
// small and time linear even for modules of tens of megabytes (the tree costs
// dozens of bytes per instruction).
//
// Two things the forwarding must get right:
//   - The validator closes a function body (and an initializer expression)
//     itself; the final `end` of each must not also be passed on as an
//     ordinary `end`. Block nesting is tracked to recognise it, and anything
//     after it is an error.
//   - Alignments arrive as log2 and are passed on as byte counts.
//   - Code comes before the data section, so segment indexes in code are
//     checked against the DataCount section; the reference validator checks
//     them against the segments the module really has. A module whose
//     DataCount announces segments it then leaves out must fail the same way,
//     so the highest index used is checked again at the end.
//
// Function bodies are independent of each other once the declarations before
// the code section are known, so a large code section is checked on several
// threads, each taking a run of consecutive bodies. WABT reads only whole
// modules, so each run gets a module of its own: the bytes before the code
// section, a code section in which the bodies of the other runs are replaced
// by `unreachable end` (valid for any function type) and its own bodies byte
// for byte. The first run's module keeps the sections after the code section
// too, so that its read also checks all that is not a body. Every read
// repeats the declarations, which for tens of thousands of functions costs as
// much as megabytes of bodies, so there is one run per thread to begin with;
// a thread that is done early (on a shared machine one processor may run far
// slower than another) cuts the run that would finish last and takes its
// second part as a run of its own (see Runs). Error offsets are moved back to
// where they are in the real module. A sequential read stops at the first
// error, which is the one at the lowest offset; each run stops at its own
// first error, so the error reported is the lowest-offset one of all runs,
// and the outcome never depends on which thread finishes first or where the
// runs were cut.
//
// Each thread's validator builds an entry for every function of the module,
// each with small allocations of its own: for tens of thousands of functions
// that is megabytes of fresh memory per thread, and a fault for each fresh
// 4 KiB page costs as much as checking kilobytes of code. So each thread's
// heap is first grown by a block of about that size on huge pages and the
// block handed back, and the C library is told to keep freed memory and to
// serve large requests from the heap (the tables then grow in place of their
// earlier copies instead of in fresh mappings).
//
// The feature set is pinned explicitly rather than taken from WABT's defaults,
// which change between releases: everything is switched off first, then the
// three features devices run (bulk memory, sign extension, threads) are
// switched on. Switching features on only ever pulls in their dependencies,
// and these three have none.
#include "image/wasm_module.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wabt/binary-reader-nop.h>
#include <wabt/binary-reader.h>
#include <wabt/common.h>
#include <wabt/error.h>
#include <wabt/feature.h>
#include <wabt/ir.h>
#include <wabt/shared-validator.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>

namespace kesu::image {

namespace {

using wabt::Address;
using wabt::Index;
using wabt::Opcode;
using wabt::Result;
using wabt::Type;

wabt::Features deviceFeatures() {
  wabt::Features features;
#define WABT_FEATURE(variable, flag, default_, help) features.disable_##variable();
#include <wabt/feature.def>
#undef WABT_FEATURE
  features.enable_bulk_memory();
  features.enable_sign_extension();
  features.enable_threads();
  return features;
}

wabt::SegmentKind segmentKind(uint8_t flags) {
  if ((flags & wabt::SegDeclared) == wabt::SegDeclared) return wabt::SegmentKind::Declared;
  if ((flags & wabt::SegPassive) == wabt::SegPassive) return wabt::SegmentKind::Passive;
  return wabt::SegmentKind::Active;
}

Address alignment(Address log2) { return log2 < 32 ? Address{1} << log2 : ~Address{0}; }

// What the reader of one run of bodies shares with the other threads: how far
// it has come, and from which body on the bodies are another thread's.
struct RunProgress {
  explicit RunProgress(size_t firstBody) : first(firstBody) {}
  const size_t first;                                             // the run's first body
  std::atomic<size_t> limit{std::numeric_limits<size_t>::max()};  // lowered when a thread takes over the rest
  std::atomic<size_t> current{0};                                 // the body being read, once started
  std::atomic<int64_t> started{0};                                // when its first body began (steady clock, ns)
};

int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class ValidatingReader : public wabt::BinaryReaderNop {
 public:
  ValidatingReader(wabt::Errors* errors, const wabt::Features& features)
      : errors_(errors), validator_(errors, wabt::ValidateOptions(features)) {}

  DecodedModule decoded;

  bool OnError(const wabt::Error& error) override {
    errors_->push_back(error);
    return true;
  }

  // Set for a module that holds only some of the bodies and none of the
  // sections after them: the segment check is then made by whoever combines
  // the parts (see checkInParallel).
  bool deferSegmentCheck = false;
  // Set for a module read as one run of bodies among several (see
  // checkInParallel): the read stops, without an error, at the first body
  // another thread has taken over.
  RunProgress* progress = nullptr;
  bool Stopped() const { return stopped_; }
  std::optional<Index> HighestSegmentUsed() const { return highestSegmentUsed_; }
  size_t SegmentUseOffset() const { return segmentUse_.offset; }
  Index DataSegments() const { return dataSegments_; }

  Result EndModule() override {
    if (!deferSegmentCheck && highestSegmentUsed_ && *highestSegmentUsed_ >= dataSegments_) {
      errors_->emplace_back(wabt::ErrorLevel::Error, segmentUse_,
                            "data_segment variable out of range: " + std::to_string(*highestSegmentUsed_) + " (max " +
                                std::to_string(dataSegments_) + ")");
      return Result::Error;
    }
    return validator_.EndModule();
  }

  // Types, imports and the module's own entities.
  Result OnFuncType(Index index, Index paramCount, Type* params, Index resultCount, Type* results) override {
    return validator_.OnFuncType(loc(), paramCount, params, resultCount, results, index);
  }
  Result OnStructType(Index, Index fieldCount, wabt::TypeMut* fields) override {
    return validator_.OnStructType(loc(), fieldCount, fields);
  }
  Result OnArrayType(Index, wabt::TypeMut field) override { return validator_.OnArrayType(loc(), field); }

  Result OnImportFunc(Index, std::string_view module, std::string_view field, Index, Index sigIndex) override {
    ++importedFunctions_;
    decoded.Imports.push_back({std::string(module), std::string(field)});
    return validator_.OnFunction(loc(), var(sigIndex));
  }
  Result OnImportTable(Index, std::string_view, std::string_view, Index, Type elemType,
                       const wabt::Limits* limits) override {
    return validator_.OnTable(loc(), elemType, *limits);
  }
  Result OnImportMemory(Index, std::string_view, std::string_view, Index, const wabt::Limits* limits) override {
    return validator_.OnMemory(loc(), *limits);
  }
  Result OnImportGlobal(Index, std::string_view, std::string_view, Index, Type type, bool mutable_) override {
    return validator_.OnGlobalImport(loc(), type, mutable_);
  }
  Result OnImportTag(Index, std::string_view, std::string_view, Index, Index sigIndex) override {
    return validator_.OnTag(loc(), var(sigIndex));
  }

  Result OnFunction(Index, Index sigIndex) override { return validator_.OnFunction(loc(), var(sigIndex)); }
  Result OnTable(Index, Type elemType, const wabt::Limits* limits) override {
    return validator_.OnTable(loc(), elemType, *limits);
  }
  Result OnMemory(Index, const wabt::Limits* limits) override { return validator_.OnMemory(loc(), *limits); }
  Result OnTagType(Index, Index sigIndex) override { return validator_.OnTag(loc(), var(sigIndex)); }

  Result BeginGlobal(Index, Type type, bool mutable_) override {
    globalType_ = type;
    return validator_.OnGlobal(loc(), type, mutable_);
  }
  Result BeginGlobalInitExpr(Index) override { return beginInitExpr(globalType_); }
  Result EndGlobalInitExpr(Index) override { return endInitExpr(); }

  Result OnExport(Index, wabt::ExternalKind kind, Index item, std::string_view name) override {
    if (kind == wabt::ExternalKind::Func) {
      ExportedFunction exported{std::string(name), {}, {}};
      if (item < decoded.Imports.size()) {
        exported.Module = decoded.Imports[item].Module;
        exported.Function = decoded.Imports[item].Function;
      }
      decoded.Exports.push_back(std::move(exported));
    }
    return validator_.OnExport(loc(), kind, var(item), name);
  }
  Result OnStartFunction(Index func) override { return validator_.OnStart(loc(), var(func)); }

  // Segments.
  Result BeginElemSegment(Index, Index table, uint8_t flags) override {
    return validator_.OnElemSegment(loc(), var(table), segmentKind(flags));
  }
  Result BeginElemSegmentInitExpr(Index) override { return beginInitExpr(Type::I32); }
  Result EndElemSegmentInitExpr(Index) override { return endInitExpr(); }
  Result OnElemSegmentElemType(Index, Type elemType) override {
    return validator_.OnElemSegmentElemType(loc(), elemType);
  }
  Result OnElemSegmentElemExpr_RefNull(Index, Type type) override {
    return validator_.OnElemSegmentElemExpr_RefNull(loc(), type);
  }
  Result OnElemSegmentElemExpr_RefFunc(Index, Index func) override {
    return validator_.OnElemSegmentElemExpr_RefFunc(loc(), var(func));
  }
  Result OnDataCount(Index count) override {
    validator_.OnDataCount(count);
    return Result::Ok;
  }
  Result BeginDataSegment(Index, Index memory, uint8_t flags) override {
    ++dataSegments_;
    return validator_.OnDataSegment(loc(), var(memory), segmentKind(flags));
  }
  // 64-bit memories are disabled, so offsets are always i32.
  Result BeginDataSegmentInitExpr(Index) override { return beginInitExpr(Type::I32); }
  Result EndDataSegmentInitExpr(Index) override { return endInitExpr(); }

  // Function bodies.
  Result BeginFunctionBody(Index index, wabt::Offset) override {
    if (progress != nullptr && !follow(index - importedFunctions_)) {
      stopped_ = true;
      return Result::Error;
    }
    depth_ = 0;
    closed_ = false;
    return validator_.BeginFunctionBody(loc(), index);
  }
  Result OnLocalDecl(Index, Index count, Type type) override { return validator_.OnLocalDecl(loc(), count, type); }
  Result EndFunctionBody(Index) override { return validator_.EndFunctionBody(loc()); }

  Result OnOpcode(Opcode) override {
    if (!closed_) return Result::Ok;
    return validator_.PrintError(loc(), "instruction after the final end");
  }

  Result OnBlockExpr(Type sig) override { return open(validator_.OnBlock(loc(), sig)); }
  Result OnLoopExpr(Type sig) override { return open(validator_.OnLoop(loc(), sig)); }
  Result OnIfExpr(Type sig) override { return open(validator_.OnIf(loc(), sig)); }
  Result OnTryExpr(Type sig) override { return open(validator_.OnTry(loc(), sig)); }
  Result OnElseExpr() override { return validator_.OnElse(loc()); }
  Result OnCatchExpr(Index tag) override { return validator_.OnCatch(loc(), var(tag), false); }
  Result OnCatchAllExpr() override { return validator_.OnCatch(loc(), wabt::Var(), true); }
  Result OnDelegateExpr(Index depth) override {
    if (depth_ > 0) --depth_;
    return validator_.OnDelegate(loc(), var(depth));
  }
  Result OnEndExpr() override {
    if (depth_ == 0) {  // closes the body or initializer; the validator does that itself
      closed_ = true;
      return Result::Ok;
    }
    --depth_;
    return validator_.OnEnd(loc());
  }

  Result OnBrExpr(Index depth) override { return validator_.OnBr(loc(), var(depth)); }
  Result OnBrIfExpr(Index depth) override { return validator_.OnBrIf(loc(), var(depth)); }
  Result OnBrTableExpr(Index count, Index* targets, Index defaultTarget) override {
    Result result = validator_.BeginBrTable(loc());
    for (Index i = 0; i < count; ++i) result |= validator_.OnBrTableTarget(loc(), var(targets[i]));
    result |= validator_.OnBrTableTarget(loc(), var(defaultTarget));
    result |= validator_.EndBrTable(loc());
    return result;
  }
  Result OnCallExpr(Index func) override { return validator_.OnCall(loc(), var(func)); }
  Result OnCallIndirectExpr(Index sig, Index table) override {
    return validator_.OnCallIndirect(loc(), var(sig), var(table));
  }
  Result OnCallRefExpr() override {
    Index typeIndex = 0;
    return validator_.OnCallRef(loc(), &typeIndex);
  }
  Result OnReturnCallExpr(Index func) override { return validator_.OnReturnCall(loc(), var(func)); }
  Result OnReturnCallIndirectExpr(Index sig, Index table) override {
    return validator_.OnReturnCallIndirect(loc(), var(sig), var(table));
  }
  Result OnReturnExpr() override { return validator_.OnReturn(loc()); }
  Result OnThrowExpr(Index tag) override { return validator_.OnThrow(loc(), var(tag)); }
  Result OnRethrowExpr(Index depth) override { return validator_.OnRethrow(loc(), var(depth)); }
  Result OnUnreachableExpr() override { return validator_.OnUnreachable(loc()); }
  Result OnNopExpr() override { return validator_.OnNop(loc()); }
  Result OnDropExpr() override { return validator_.OnDrop(loc()); }
  Result OnSelectExpr(Index count, Type* types) override { return validator_.OnSelect(loc(), count, types); }

  Result OnBinaryExpr(Opcode op) override { return validator_.OnBinary(loc(), op); }
  Result OnUnaryExpr(Opcode op) override { return validator_.OnUnary(loc(), op); }
  Result OnTernaryExpr(Opcode op) override { return validator_.OnTernary(loc(), op); }
  Result OnCompareExpr(Opcode op) override { return validator_.OnCompare(loc(), op); }
  Result OnConvertExpr(Opcode op) override { return validator_.OnConvert(loc(), op); }
  Result OnI32ConstExpr(uint32_t) override { return validator_.OnConst(loc(), Type::I32); }
  Result OnI64ConstExpr(uint64_t) override { return validator_.OnConst(loc(), Type::I64); }
  Result OnF32ConstExpr(uint32_t) override { return validator_.OnConst(loc(), Type::F32); }
  Result OnF64ConstExpr(uint64_t) override { return validator_.OnConst(loc(), Type::F64); }
  Result OnV128ConstExpr(v128) override { return validator_.OnConst(loc(), Type::V128); }

  Result OnLocalGetExpr(Index local) override { return validator_.OnLocalGet(loc(), var(local)); }
  Result OnLocalSetExpr(Index local) override { return validator_.OnLocalSet(loc(), var(local)); }
  Result OnLocalTeeExpr(Index local) override { return validator_.OnLocalTee(loc(), var(local)); }
  Result OnGlobalGetExpr(Index global) override { return validator_.OnGlobalGet(loc(), var(global)); }
  Result OnGlobalSetExpr(Index global) override { return validator_.OnGlobalSet(loc(), var(global)); }

  Result OnLoadExpr(Opcode op, Index memory, Address align, Address) override {
    return validator_.OnLoad(loc(), op, var(memory), alignment(align));
  }
  Result OnStoreExpr(Opcode op, Index memory, Address align, Address) override {
    return validator_.OnStore(loc(), op, var(memory), alignment(align));
  }
  Result OnMemorySizeExpr(Index memory) override { return validator_.OnMemorySize(loc(), var(memory)); }
  Result OnMemoryGrowExpr(Index memory) override { return validator_.OnMemoryGrow(loc(), var(memory)); }
  Result OnMemoryFillExpr(Index memory) override { return validator_.OnMemoryFill(loc(), var(memory)); }
  Result OnMemoryCopyExpr(Index source, Index destination) override {
    return validator_.OnMemoryCopy(loc(), var(source), var(destination));
  }
  Result OnMemoryInitExpr(Index segment, Index memory) override {
    useSegment(segment);
    return validator_.OnMemoryInit(loc(), var(segment), var(memory));
  }
  Result OnDataDropExpr(Index segment) override {
    useSegment(segment);
    return validator_.OnDataDrop(loc(), var(segment));
  }

  Result OnTableGetExpr(Index table) override { return validator_.OnTableGet(loc(), var(table)); }
  Result OnTableSetExpr(Index table) override { return validator_.OnTableSet(loc(), var(table)); }
  Result OnTableGrowExpr(Index table) override { return validator_.OnTableGrow(loc(), var(table)); }
  Result OnTableSizeExpr(Index table) override { return validator_.OnTableSize(loc(), var(table)); }
  Result OnTableFillExpr(Index table) override { return validator_.OnTableFill(loc(), var(table)); }
  Result OnTableCopyExpr(Index destination, Index source) override {
    return validator_.OnTableCopy(loc(), var(destination), var(source));
  }
  Result OnTableInitExpr(Index segment, Index table) override {
    return validator_.OnTableInit(loc(), var(segment), var(table));
  }
  Result OnElemDropExpr(Index segment) override { return validator_.OnElemDrop(loc(), var(segment)); }
  Result OnRefFuncExpr(Index func) override { return validator_.OnRefFunc(loc(), var(func)); }
  Result OnRefNullExpr(Type type) override { return validator_.OnRefNull(loc(), type); }
  Result OnRefIsNullExpr() override { return validator_.OnRefIsNull(loc()); }

  Result OnAtomicLoadExpr(Opcode op, Index memory, Address align, Address) override {
    return validator_.OnAtomicLoad(loc(), op, var(memory), alignment(align));
  }
  Result OnAtomicStoreExpr(Opcode op, Index memory, Address align, Address) override {
    return validator_.OnAtomicStore(loc(), op, var(memory), alignment(align));
  }
  Result OnAtomicRmwExpr(Opcode op, Index memory, Address align, Address) override {
    return validator_.OnAtomicRmw(loc(), op, var(memory), alignment(align));
  }
  Result OnAtomicRmwCmpxchgExpr(Opcode op, Index memory, Address align, Address) override {
    return validator_.OnAtomicRmwCmpxchg(loc(), op, var(memory), alignment(align));
  }
  Result OnAtomicWaitExpr(Opcode op, Index memory, Address align, Address) override {
    return validator_.OnAtomicWait(loc(), op, var(memory), alignment(align));
  }
  Result OnAtomicNotifyExpr(Opcode op, Index memory, Address align, Address) override {
    return validator_.OnAtomicNotify(loc(), op, var(memory), alignment(align));
  }
  Result OnAtomicFenceExpr(uint32_t consistency) override { return validator_.OnAtomicFence(loc(), consistency); }

  Result OnSimdLaneOpExpr(Opcode op, uint64_t lane) override { return validator_.OnSimdLaneOp(loc(), op, lane); }
  Result OnSimdShuffleOpExpr(Opcode op, v128 lanes) override { return validator_.OnSimdShuffleOp(loc(), op, lanes); }
  Result OnSimdLoadLaneExpr(Opcode op, Index memory, Address align, Address, uint64_t lane) override {
    return validator_.OnSimdLoadLane(loc(), op, var(memory), alignment(align), lane);
  }
  Result OnSimdStoreLaneExpr(Opcode op, Index memory, Address align, Address, uint64_t lane) override {
    return validator_.OnSimdStoreLane(loc(), op, var(memory), alignment(align), lane);
  }
  Result OnLoadSplatExpr(Opcode op, Index memory, Address align, Address) override {
    return validator_.OnLoadSplat(loc(), op, var(memory), alignment(align));
  }
  Result OnLoadZeroExpr(Opcode op, Index memory, Address align, Address) override {
    return validator_.OnLoadZero(loc(), op, var(memory), alignment(align));
  }

 private:
  wabt::Location loc() const { return wabt::Location(state ? state->offset : 0); }
  wabt::Var var(Index index) const { return wabt::Var(index, loc()); }

  // Whether to read body `body` of the code section.
  bool follow(size_t body) {
    if (body < progress->first) return true;
    if (body >= progress->limit.load(std::memory_order_acquire)) return false;
    if (body == progress->first) progress->started.store(steadyNanos(), std::memory_order_relaxed);
    progress->current.store(body, std::memory_order_release);
    return true;
  }

  void useSegment(Index segment) {
    if (!highestSegmentUsed_ || segment > *highestSegmentUsed_) {
      highestSegmentUsed_ = segment;
      segmentUse_ = loc();
    }
  }

  Result open(Result result) {
    ++depth_;
    return result;
  }
  Result beginInitExpr(Type type) {
    depth_ = 0;
    closed_ = false;
    return validator_.BeginInitExpr(loc(), type);
  }
  Result endInitExpr() {
    closed_ = false;
    return validator_.EndInitExpr();
  }

  wabt::Errors* errors_;
  wabt::SharedValidator validator_;
  Type globalType_ = Type::Void;
  Index depth_ = 0;      // blocks open in the current body or initializer
  bool closed_ = false;  // its final end has been read
  Index importedFunctions_ = 0;
  bool stopped_ = false;
  Index dataSegments_ = 0;                   // data segments read
  std::optional<Index> highestSegmentUsed_;  // by memory.init or data.drop
  wabt::Location segmentUse_;
};

// One line: the messages of all errors, each with its byte offset. The
// reader's own "... callback failed" notes only repeat a validator error.
std::string describe(const wabt::Errors& errors) {
  std::string text;
  for (const auto& error : errors) {
    if (error.message.ends_with(" callback failed") && errors.size() > 1) continue;
    if (!text.empty()) text += "; ";
    char offset[32];
    std::snprintf(offset, sizeof offset, "%08zx: ", error.loc.offset);
    text += offset + error.message;
  }
  return text.empty() ? "invalid module" : text;
}

struct Checked {
  bool failed = false;
  bool stopped = false;  // at a body another thread took over
  wabt::Errors errors;
  DecodedModule decoded;
  std::optional<Index> highestSegmentUsed;  // by memory.init or data.drop
  size_t segmentUseOffset = 0;              // where it was first used so
  Index dataSegments = 0;

  size_t FirstOffset() const { return errors.empty() ? 0 : errors.front().loc.offset; }
};

Checked check(std::string_view bytes, bool deferSegmentCheck = false, RunProgress* progress = nullptr) {
  const wabt::Features features = deviceFeatures();
  wabt::ReadBinaryOptions options(features, nullptr, /*read_debug_names=*/false, /*stop_on_first_error=*/true,
                                  /*fail_on_custom_section_error=*/true);
  Checked checked;
  ValidatingReader reader(&checked.errors, features);
  reader.deferSegmentCheck = deferSegmentCheck;
  reader.progress = progress;
  const Result read = wabt::ReadBinary(bytes.data(), bytes.size(), &reader, options);
  checked.failed = wabt::Failed(read) || !checked.errors.empty();
  if (reader.Stopped()) {  // not an error: the bodies from there on are checked by another thread
    checked.stopped = true;
    checked.failed = false;
    checked.errors.clear();
  }
  checked.decoded = std::move(reader.decoded);
  checked.highestSegmentUsed = reader.HighestSegmentUsed();
  checked.segmentUseOffset = reader.SegmentUseOffset();
  checked.dataSegments = reader.DataSegments();
  return checked;
}

constexpr size_t kParallelCodeBytes = 1 << 20;  // smaller code sections are checked in one pass
constexpr uint8_t kCodeSection = 10;
constexpr char kStubBody[] = {0x03, 0x00, 0x00, 0x0b};  // size 3: no locals, unreachable, end

// Where the code section and its bodies lie; only for a well-formed section.
struct CodeLayout {
  size_t sectionStart = 0;         // the section id
  size_t countStart = 0;           // the body count
  size_t countEnd = 0;             // the first body
  size_t end = 0;                  // the end of the section
  std::vector<size_t> bodyStarts;  // each body's size field, then `end`

  size_t Bodies() const { return bodyStarts.size() - 1; }
};

// The module's bytes, read either from memory or, when the caller has the
// file open, through its descriptor: a mapping costs a fault for every page
// first touched (far more than copying the page), so the large parts (the
// code section and the sections after it) are copied from the file instead,
// and the mapping is touched only where it must be. A read that fails or
// comes up short falls back on the bytes in memory.
class Source {
 public:
  Source(std::string_view bytes, int fd) : bytes_(bytes), fd_(fd) {}

  std::string_view Bytes() const { return bytes_; }
  size_t Size() const { return bytes_.size(); }

  // Copies bytes [at, at + count) of the module to `into`.
  void Copy(size_t at, size_t count, char* into) const {
    size_t copied = 0;
    while (fd_ >= 0 && copied < count) {
      const ssize_t n = ::pread(fd_, into + copied, count - copied, static_cast<off_t>(at + copied));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      copied += static_cast<size_t>(n);
    }
    if (copied < count) std::memcpy(into + copied, bytes_.data() + at + copied, count - copied);
  }

 private:
  std::string_view bytes_;
  int fd_;
};

// Reads a module front to back through a window of its bytes.
class Cursor {
 public:
  explicit Cursor(const Source& source) : source_(source) {}

  // The byte at `at` (< the module's size).
  uint8_t At(size_t at) {
    if (at < windowStart_ || at >= windowStart_ + window_.size()) {
      windowStart_ = at;
      window_.resize(std::min(kWindow, source_.Size() - at));
      source_.Copy(at, window_.size(), window_.data());
    }
    return static_cast<uint8_t>(window_[at - windowStart_]);
  }

  // An unsigned LEB128 of at most 32 bits at `at`, before `end`; advances `at`.
  bool ReadU32(size_t end, size_t& at, uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      if (at >= end) return false;
      const uint8_t byte = At(at++);
      value |= uint64_t{byte & 0x7fu} << shift;
      if ((byte & 0x80) == 0) return value <= 0xffffffffu;
    }
    return false;
  }

 private:
  static constexpr size_t kWindow = 1 << 16;
  const Source& source_;
  std::vector<char> window_;
  size_t windowStart_ = 0;
};

// Anything unusual (no code section, sizes that do not add up) yields nothing,
// and the module is then read in one pass, which reports it as WABT does.
std::optional<CodeLayout> findCode(const Source& source) {
  Cursor cursor(source);
  const size_t total = source.Size();
  size_t at = 8;
  while (at < total) {
    const size_t start = at;
    const uint8_t id = cursor.At(at++);
    uint64_t size = 0;
    if (!cursor.ReadU32(total, at, size) || size > total - at) return std::nullopt;
    const size_t end = at + size;
    if (id != kCodeSection) {
      at = end;
      continue;
    }
    CodeLayout layout;
    layout.sectionStart = start;
    layout.countStart = at;
    layout.end = end;
    uint64_t count = 0;
    if (!cursor.ReadU32(end, at, count)) return std::nullopt;
    layout.countEnd = at;
    if (count > size) return std::nullopt;
    layout.bodyStarts.reserve(count + 1);
    for (uint64_t i = 0; i < count; ++i) {
      layout.bodyStarts.push_back(at);
      uint64_t bodySize = 0;
      if (!cursor.ReadU32(end, at, bodySize) || bodySize > end - at) return std::nullopt;
      at += bodySize;
    }
    if (at != end) return std::nullopt;
    layout.bodyStarts.push_back(end);
    return layout;
  }
  return std::nullopt;
}

// Bytes written once, in order, into memory taken straight from the system.
// A stand-in is megabytes large and written at once: its pages are asked for
// as huge pages where the system allows, which saves a fault for every 4 KiB
// (a fault costs as much as copying tens of kilobytes). Without that, it is
// ordinary memory.
class Buffer {
 public:
  explicit Buffer(size_t capacity) {
    if (capacity == 0) return;
    // Whole huge pages, on a huge-page boundary: an edge in part of one
    // would be made of small pages.
    constexpr size_t kHugePage = size_t{2} << 20;
    capacity_ = (capacity + kHugePage - 1) / kHugePage * kHugePage;
    void* memory = ::mmap(nullptr, capacity_ + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t from = reinterpret_cast<uintptr_t>(memory);
    const uintptr_t start = (from + kHugePage - 1) / kHugePage * kHugePage;
    if (start > from) ::munmap(memory, start - from);
    if (start + capacity_ < from + capacity_ + kHugePage) {
      ::munmap(reinterpret_cast<void*>(start + capacity_), from + kHugePage - start);
    }
    data_ = reinterpret_cast<char*>(start);
    ::madvise(data_, capacity_, MADV_HUGEPAGE);
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { Release(); }

  void Release() {
    if (data_ != nullptr) ::munmap(data_, capacity_);
    data_ = nullptr;
    size_ = 0;
  }
  // Never past the capacity: callers reserve exactly what they write.
  void Append(std::string_view bytes) {
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  void Append(const char* bytes, size_t count) { Append(std::string_view(bytes, count)); }
  void Append(const Source& source, size_t at, size_t count) {
    source.Copy(at, count, data_ + size_);
    size_ += count;
  }
  void Push(char byte) { data_[size_++] = byte; }
  size_t Size() const { return size_; }
  std::string_view View() const { return {data_, size_}; }

 private:
  size_t capacity_ = 0;
  char* data_ = nullptr;
  size_t size_ = 0;
};

void putPaddedU32(Buffer& out, uint64_t value) {
  for (int i = 0; i < 4; ++i) {
    out.Push(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.Push(static_cast<char>(value & 0x7f));
}

// A module of its own for bodies [first, last), with the sections after the
// code section when `withRest`.
struct StandIn {
  explicit StandIn(size_t capacity) : bytes(capacity) {}
  Buffer bytes;
  size_t first = 0;  // the bodies kept
  size_t last = 0;
  size_t keptStart = 0;  // where body `first` lies in `bytes`
  size_t keptEnd = 0;
  size_t restStart = 0;  // where the sections after the code section begin in `bytes`
};

constexpr char kEmptyCustomSection[] = {0x00, 0x01, 0x00};

std::unique_ptr<StandIn> standIn(const Source& module, const CodeLayout& code, size_t first, size_t last,
                                 bool withRest) {
  const size_t kept = code.bodyStarts[last] - code.bodyStarts[first];
  const size_t stubs = code.Bodies() - (last - first);
  const size_t countSize = code.countEnd - code.countStart;
  const size_t contentSize = countSize + kept + stubs * sizeof kStubBody;
  const size_t rest = withRest ? module.Size() - code.end : 0;
  const size_t size = code.sectionStart + 6 + contentSize + (withRest ? rest : sizeof kEmptyCustomSection);
  auto made = std::make_unique<StandIn>(size);
  Buffer& bytes = made->bytes;
  made->first = first;
  made->last = last;
  bytes.Append(module.Bytes().substr(0, code.sectionStart));
  bytes.Push(static_cast<char>(kCodeSection));
  putPaddedU32(bytes, contentSize);
  bytes.Append(module.Bytes().substr(code.countStart, countSize));
  for (size_t i = 0; i < first; ++i) bytes.Append(kStubBody, sizeof kStubBody);
  made->keptStart = bytes.Size();
  bytes.Append(module, code.bodyStarts[first], kept);
  made->keptEnd = bytes.Size();
  for (size_t i = last; i < code.Bodies(); ++i) bytes.Append(kStubBody, sizeof kStubBody);
  made->restStart = bytes.Size();
  // Without the real sections after it, an empty custom section keeps errors
  // at the module's end apart from those at the end of the last body.
  if (withRest) {
    bytes.Append(module, code.end, rest);
  } else {
    bytes.Append(kEmptyCustomSection, sizeof kEmptyCustomSection);
  }
  return made;
}

// Moves an offset in a stand-in back to where it lies in the real module.
// Stubs are valid for any function type, so no error is ever placed in one.
size_t realOffset(size_t offset, const CodeLayout& code, const StandIn& made) {
  const size_t headerStart = code.sectionStart + 1;
  const size_t countStart = code.sectionStart + 6;
  const size_t countEnd = countStart + (code.countEnd - code.countStart);
  if (offset < headerStart) return offset;
  if (offset < countStart) return std::min(offset, code.countStart - 1);
  if (offset < countEnd) return offset - countStart + code.countStart;
  if (offset < made.keptStart) return code.countEnd;
  if (offset <= made.keptEnd) return offset - made.keptStart + code.bodyStarts[made.first];
  if (offset < made.restStart) return code.bodyStarts[made.last];
  return offset - made.restStart + code.end;
}

// Large requests are served from the heap and freed memory is kept, for the
// rest of the process (see the top of the file).
void keepHeapMemory() {
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest the C library accepts
  ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

// Grows the calling thread's heap by about `bytes` on huge pages for the
// allocations that follow. The returned block holds the heap's memory up to
// the first huge-page boundary, where those allocations then begin (a huge
// page is only used where none of its 4 KiB pages was touched before); the
// caller frees it once done.
void* warmHeap(size_t bytes) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  constexpr uintptr_t kHeaders = 64;                      // the C library's chunk headers, generously
  void* volatile block = std::malloc(bytes + kHugePage);  // volatile: a malloc and free pair may be dropped
  if (block == nullptr) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t from = (start + kHeaders + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t to = (start + bytes + kHugePage) & ~(kHugePage - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  std::free(block);
  return std::malloc(from - start - kHeaders);  // carved where the block began
}

struct FreeBlock {
  void operator()(void* block) const { std::free(block); }
};

// Heap a validator needs per function of the module (its entry, the entry's
// type lists and the table's growth), generously.
constexpr size_t kHeapPerFunction = 256;

// One run of bodies [first, last), checked by one thread in a module of its
// own (see standIn), and what came of it.
struct Run {
  Run(size_t firstBody, size_t lastBody, bool rest)
      : first(firstBody), last(lastBody), withRest(rest), progress(firstBody) {}
  const size_t first;
  const size_t last;
  const bool withRest;  // the sections after the code section are this run's to check
  RunProgress progress;
  std::atomic<bool> done{false};
  Checked result;
  int64_t began = 0;     // when its thread took it on
  int64_t finished = 0;  // when its read ended

  // The end of its bodies, once a thread has taken over the rest.
  size_t End() const { return std::min(last, progress.limit.load(std::memory_order_acquire)); }
};

// Hands runs to the threads. Runs start as equal shares of the bodies, one
// per thread; a thread that is done with its run takes over the second part
// of the run that would otherwise finish last, when that saves time: on a
// shared machine one processor may run far slower than another, and equal
// shares would wait for it. A run is cut at a body boundary, its reader
// stops there (see ValidatingReader::follow) and the part after it becomes a
// run of its own, with the sections after the code section when the cut run
// had them. Either way every body is read by a run that reports its errors.
class Runs {
 public:
  Runs(const CodeLayout& code, unsigned threads, bool splitEveryRun) : code_(code) {
    // Contiguous runs of bodies of about equal size, one per thread.
    std::vector<size_t> splits{0};
    const size_t bodyBytes = code.end - code.countEnd;
    for (unsigned t = 1; t < threads; ++t) {
      const size_t target = code.countEnd + bodyBytes * t / threads;
      auto at = std::lower_bound(code.bodyStarts.begin(), code.bodyStarts.end() - 1, target);
      splits.push_back(std::max(splits.back(), static_cast<size_t>(at - code.bodyStarts.begin())));
    }
    splits.push_back(code.Bodies());
    for (unsigned t = 0; t < threads; ++t) runs_.emplace_back(splits[t], splits[t + 1], t == 0);
    // For tests: every run of two or more bodies hands its second half over
    // at once, as a run is cut when its thread falls behind.
    for (unsigned t = 0; splitEveryRun && t < threads; ++t) {
      Run& run = runs_[t];
      if (run.last - run.first < 2) continue;
      const size_t middle = run.first + (run.last - run.first) / 2;
      run.progress.limit.store(middle);
      pending_.push_back(&runs_.emplace_back(middle, run.last, run.withRest));
    }
  }

  Run& Initial(unsigned thread) { return runs_[thread]; }
  const std::deque<Run>& All() const { return runs_; }

  // The next run for a thread that is done with `finished`; null when there
  // is none worth taking.
  Run* Next(const Run& finished) {
    std::lock_guard lock(mutex_);
    if (!pending_.empty()) {
      Run* next = pending_.front();
      pending_.pop_front();
      return next;
    }
    return takeOver(finished);
  }

 private:
  size_t bytes(size_t from, size_t to) const { return code_.bodyStarts[to] - code_.bodyStarts[from]; }

  // Cuts the run whose end can be brought forward the most and returns its
  // second part. `finished` tells how fast this thread checks bodies and how
  // long it takes to set a run up.
  Run* takeOver(const Run& finished) {
    const int64_t started = finished.progress.started.load(std::memory_order_relaxed);
    if (started == 0 || finished.finished <= started) return nullptr;
    const double setup = static_cast<double>(started - finished.began);
    const double ownPace = static_cast<double>(finished.finished - started) /
                           static_cast<double>(std::max<size_t>(1, bytes(finished.first, finished.End())));
    const int64_t now = steadyNanos();
    Run* victim = nullptr;
    size_t cut = 0;
    double bestSaving = kLeastSaving;
    for (Run& run : runs_) {
      const int64_t runStarted = run.progress.started.load(std::memory_order_relaxed);
      if (&run == &finished || run.done.load(std::memory_order_acquire) || runStarted == 0) continue;
      const size_t current = run.progress.current.load(std::memory_order_acquire);
      const size_t end = run.End();
      if (current + 2 >= end || current <= run.first) continue;
      const double pace = static_cast<double>(now - runStarted) / static_cast<double>(bytes(run.first, current));
      const double left = static_cast<double>(bytes(current + 1, end)) * pace;  // its time to finish alone
      // Both finish together when this thread takes `share` bytes from the end.
      const double share = (left - setup) / (ownPace + pace);
      if (share <= 0 || share * pace <= bestSaving) continue;
      const size_t at =
          static_cast<size_t>(std::lower_bound(code_.bodyStarts.begin() + static_cast<ptrdiff_t>(current + 2),
                                               code_.bodyStarts.begin() + static_cast<ptrdiff_t>(end),
                                               code_.bodyStarts[end] - static_cast<size_t>(share)) -
                              code_.bodyStarts.begin());
      if (at >= end) continue;
      victim = &run;
      cut = at;
      bestSaving = share * pace;
    }
    if (victim == nullptr) return nullptr;
    const size_t end = victim->End();
    victim->progress.limit.store(cut, std::memory_order_release);
    return &runs_.emplace_back(cut, end, victim->withRest && end == victim->last);
  }

  static constexpr double kLeastSaving = 2e6;  // ns: less is not worth a second read of the declarations

  const CodeLayout& code_;
  std::mutex mutex_;
  std::deque<Run> runs_;  // a deque: runs stay in place as runs are added
  std::deque<Run*> pending_;
};

// Each run is read as a module of its own: the bytes before the code section,
// its bodies with stubs for all others and, for the first run, the sections
// after the code section as well. The first run's read thus checks all that
// is not a body, besides its bodies; the others report only errors within
// their own bodies (anything else is the first run's to find). Data segment
// uses are checked against the real segments once all are read, as a single
// pass does at its end.
std::expected<DecodedModule, std::string> checkInParallel(const Source& module, const CodeLayout& code,
                                                          unsigned threads, bool splitEveryRun) {
  Runs runs(code, threads, splitEveryRun);
  keepHeapMemory();
  const size_t heap = std::min<size_t>(code.Bodies() * kHeapPerFunction, size_t{32} << 20);
  auto checkRun = [&](Run& run) {
    run.began = steadyNanos();
    const std::unique_ptr<StandIn> stand = standIn(module, code, run.first, run.last, run.withRest);
    const StandIn& made = *stand;
    Checked checked = check(made.bytes.View(), true, &run.progress);
    run.finished = steadyNanos();
    stand->bytes.Release();
    if (checked.highestSegmentUsed) {
      checked.segmentUseOffset = realOffset(checked.segmentUseOffset, code, made);
    }
    if (checked.failed) {
      const size_t at = checked.errors.empty() ? made.keptStart : checked.FirstOffset();
      if (run.withRest || (at >= made.keptStart && at <= made.keptEnd)) {
        for (auto& error : checked.errors) error.loc.offset = realOffset(error.loc.offset, code, made);
      } else {
        checked.failed = false;  // outside the run's bodies
        checked.errors.clear();
      }
    }
    run.result = std::move(checked);
    run.done.store(true, std::memory_order_release);
  };
  auto work = [&](unsigned thread) {
    const std::unique_ptr<void, FreeBlock> heapStart(warmHeap(heap));
    for (Run* run = &runs.Initial(thread); run != nullptr; run = runs.Next(*run)) checkRun(*run);
  };
  std::vector<std::thread> workers;
  for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work, t);
  work(0);
  for (auto& worker : workers) worker.join();

  // A single pass stops at the first error, which is the one at the lowest
  // offset. Every run stopped at its own first error, if any, so that is the
  // lowest first error of all runs; at the same offset (the end of one run's
  // last body, which is where the next run begins), the earlier run's was
  // read first.
  const Run* first = nullptr;
  for (const Run& run : runs.All()) {
    if (!run.result.failed) continue;
    const size_t at = run.result.FirstOffset();
    if (first == nullptr || at < first->result.FirstOffset() ||
        (at == first->result.FirstOffset() && run.first < first->first)) {
      first = &run;
    }
  }
  if (first != nullptr) return std::unexpected(describe(first->result.errors));
  // What a single pass checks at the very end, over the uses in all bodies:
  // the first use of the highest segment, in body order, against the
  // segments that the run which read the data section counted.
  const Checked* highest = nullptr;
  Index dataSegments = 0;
  for (const Run& run : runs.All()) {
    const Checked& result = run.result;
    if (run.withRest && !result.stopped) dataSegments = result.dataSegments;
    if (!result.highestSegmentUsed) continue;
    if (!highest || *result.highestSegmentUsed > *highest->highestSegmentUsed ||
        (*result.highestSegmentUsed == *highest->highestSegmentUsed &&
         result.segmentUseOffset < highest->segmentUseOffset)) {
      highest = &result;
    }
  }
  if (highest && *highest->highestSegmentUsed >= dataSegments) {
    wabt::Errors errors;
    errors.emplace_back(wabt::ErrorLevel::Error, wabt::Location(highest->segmentUseOffset),
                        "data_segment variable out of range: " + std::to_string(*highest->highestSegmentUsed) +
                            " (max " + std::to_string(dataSegments) + ")");
    return std::unexpected(describe(errors));
  }
  return std::move(runs.Initial(0).result.decoded);
}

}  // namespace

std::expected<DecodedModule, std::string> DecodeWasmModule(std::string_view bytes, unsigned threads, int fd,
                                                           bool splitEveryRun) {
  const Source source(bytes, fd);
  std::optional<CodeLayout> code;
  if (threads != 1 && bytes.size() >= 8 && bytes.substr(0, 8) == std::string_view("\0asm\x01\0\0\0", 8)) {
    code = findCode(source);
  }
  if (threads == 0 && code && code->end - code->countEnd >= kParallelCodeBytes) {
    threads = std::max(1u, std::thread::hardware_concurrency());
  }
  if (code && threads > 1 && code->Bodies() >= 2) {
    return checkInParallel(source, *code, std::min<unsigned>(threads, static_cast<unsigned>(code->Bodies())),
                           splitEveryRun);
  }
  Checked checked = check(bytes);
  if (checked.failed) return std::unexpected(describe(checked.errors));
  return std::move(checked.decoded);
}

}  // namespace kesu::image
