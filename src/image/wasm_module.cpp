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
// A module is first read with its bodies skipped, which checks everything
// else and gathers what the bodies may refer to; the bodies then go to the
// fast body checker (image/body_check.hpp) on every processor. Only when it
// is not sure of a body is the module read again in full as below, which
// gives the verdict and the error text: the checker never decides a refusal.
//
// Function bodies are independent of each other once the declarations before
// the code section are known, so a large code section is checked on several
// threads, each reading a run of consecutive bodies in a module of its own
// (a stand-in: see image/code_runs.hpp, which also hands the runs out). The
// first share's stand-in keeps the sections after the code section, so that
// its read also checks all that is not a body; the others report only errors
// within their own bodies. Error offsets are moved back to where they are in
// the real module. A sequential read stops at the first error, which is the
// one at the lowest offset; each run stops at its own first error, so the
// error reported is the lowest-offset one of all runs, and the outcome never
// depends on which thread finishes first or where the runs were cut.
//
// The feature set is pinned explicitly rather than taken from WABT's defaults,
// which change between releases: everything is switched off first, then the
// three features devices run (bulk memory, sign extension, threads) are
// switched on. Switching features on only ever pulls in their dependencies,
// and these three have none.
#include "image/wasm_module.hpp"

#include <wabt/binary-reader-nop.h>
#include <wabt/binary-reader.h>
#include <wabt/common.h>
#include <wabt/error.h>
#include <wabt/feature.h>
#include <wabt/ir.h>
#include <wabt/shared-validator.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "image/body_check.hpp"
#include "image/feature_hint.hpp"
#include "util/processors.hpp"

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

// A value type as the body checker codes it; kUnknownType for any other.
uint8_t valueCode(Type type) {
  switch (type) {
    case Type::I32:
      return kI32;
    case Type::I64:
      return kI64;
    case Type::F32:
      return kF32;
    case Type::F64:
      return kF64;
    default:
      return kUnknownType;
  }
}

std::vector<uint8_t> valueCodes(Index count, const Type* types) {
  std::vector<uint8_t> codes;
  codes.reserve(count);
  for (Index i = 0; i < count; ++i) codes.push_back(valueCode(types[i]));
  return codes;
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
  // Set for a read that skips the bodies (left to the body checker) and
  // gathers what they may refer to.
  BodyDeclarations* declarations = nullptr;
  bool Stopped() const { return stopped_; }
  std::optional<Index> HighestSegmentUsed() const { return highestSegmentUsed_; }
  size_t SegmentUseOffset() const { return segmentUse_.offset; }
  Index DataSegments() const { return dataSegments_; }

  Result EndModule() override {
    // WABT 1.0.32 compares the count with the data section only when there is
    // one; without it the module has no segments.
    if (dataCount_ && *dataCount_ != 0 && !dataSection_) {
      errors_->emplace_back(wabt::ErrorLevel::Error, dataCountAt_,
                            "data count section of " + std::to_string(*dataCount_) + " without a data section");
      return Result::Error;
    }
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
    if (declarations) declarations->AddType(valueCodes(paramCount, params), valueCodes(resultCount, results));
    return validator_.OnFuncType(loc(), paramCount, params, resultCount, results, index);
  }
  Result OnStructType(Index, Index fieldCount, wabt::TypeMut* fields) override {
    if (declarations) declarations->known = false;
    return validator_.OnStructType(loc(), fieldCount, fields);
  }
  Result OnArrayType(Index, wabt::TypeMut field) override {
    if (declarations) declarations->known = false;
    return validator_.OnArrayType(loc(), field);
  }

  Result OnImportFunc(Index, std::string_view module, std::string_view field, Index, Index sigIndex) override {
    ++importedFunctions_;
    decoded.Imports.push_back({std::string(module), std::string(field)});
    if (declarations) {
      declarations->AddFunction(sigIndex);
      ++declarations->importedFunctions;
    }
    return validator_.OnFunction(loc(), var(sigIndex));
  }
  Result OnImportTable(Index, std::string_view, std::string_view, Index, Type elemType,
                       const wabt::Limits* limits) override {
    addTable(elemType);
    return validator_.OnTable(loc(), elemType, *limits);
  }
  Result OnImportMemory(Index, std::string_view, std::string_view, Index, const wabt::Limits* limits) override {
    if (declarations) ++declarations->memories;
    return validator_.OnMemory(loc(), *limits);
  }
  Result OnImportGlobal(Index, std::string_view, std::string_view, Index, Type type, bool mutable_) override {
    if (declarations) declarations->AddGlobal(valueCode(type), mutable_);
    return validator_.OnGlobalImport(loc(), type, mutable_);
  }
  Result OnImportTag(Index, std::string_view, std::string_view, Index, Index sigIndex) override {
    if (declarations) declarations->known = false;
    return validator_.OnTag(loc(), var(sigIndex));
  }

  Result OnFunction(Index, Index sigIndex) override {
    if (declarations) declarations->AddFunction(sigIndex);
    return validator_.OnFunction(loc(), var(sigIndex));
  }
  Result OnTable(Index, Type elemType, const wabt::Limits* limits) override {
    addTable(elemType);
    return validator_.OnTable(loc(), elemType, *limits);
  }
  Result OnMemory(Index, const wabt::Limits* limits) override {
    if (declarations) ++declarations->memories;
    return validator_.OnMemory(loc(), *limits);
  }
  Result OnTagType(Index, Index sigIndex) override {
    if (declarations) declarations->known = false;
    return validator_.OnTag(loc(), var(sigIndex));
  }

  Result BeginGlobal(Index, Type type, bool mutable_) override {
    if (declarations) declarations->AddGlobal(valueCode(type), mutable_);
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
    dataCount_ = count;
    dataCountAt_ = loc();
    if (declarations) declarations->dataCount = count;
    validator_.OnDataCount(count);
    return Result::Ok;
  }
  Result BeginDataSection(wabt::Offset) override {
    dataSection_ = true;
    return Result::Ok;
  }
  Result BeginDataSegment(Index, Index memory, uint8_t flags) override {
    ++dataSegments_;
    if (declarations) declarations->dataSegments = dataSegments_;
    return validator_.OnDataSegment(loc(), var(memory), segmentKind(flags));
  }
  // 64-bit memories are disabled, so offsets are always i32.
  Result BeginDataSegmentInitExpr(Index) override { return beginInitExpr(Type::I32); }
  Result EndDataSegmentInitExpr(Index) override { return endInitExpr(); }

  // Function bodies.
  Result BeginFunctionBody(Index index, wabt::Offset) override {
    if (declarations) return Result::Ok;  // skipped: the body checker's
    if (progress != nullptr && !progress->Follow(index - importedFunctions_)) {
      stopped_ = true;
      return Result::Error;
    }
    depth_ = 0;
    closed_ = false;
    return validator_.BeginFunctionBody(loc(), index);
  }
  Result OnLocalDecl(Index, Index count, Type type) override {
    if (declarations) return Result::Ok;
    return validator_.OnLocalDecl(loc(), count, type);
  }
  Result EndFunctionBody(Index) override {
    if (declarations) return Result::Ok;
    return validator_.EndFunctionBody(loc());
  }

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

  void addTable(Type elemType) {
    if (!declarations) return;
    ++declarations->tables;
    if (elemType != Type::FuncRef) declarations->known = false;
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
  // WABT 1.0.32 lets an expression end with its section, without its `end`.
  Result endInitExpr() {
    if (!closed_) return validator_.PrintError(loc(), "constant expression without its end");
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
  std::optional<Index> dataCount_;  // from the DataCount section
  wabt::Location dataCountAt_;
  bool dataSection_ = false;
};

// One line: the messages of all errors, each with its byte offset. The
// reader's own "... callback failed" notes only repeat a validator error.
// When an error is a feature devices lack, a second line says so.
std::string describe(const wabt::Errors& errors) {
  std::string text;
  std::optional<std::string> hint;
  for (const auto& error : errors) {
    if (error.message.ends_with(" callback failed") && errors.size() > 1) continue;
    if (!text.empty()) text += "; ";
    char offset[32];
    std::snprintf(offset, sizeof offset, "%08zx: ", error.loc.offset);
    text += offset + error.message;
    if (!hint) hint = FeatureHint(error.message);
  }
  if (text.empty()) return "invalid module";
  return hint ? text + "\n" + *hint : text;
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

// With `declarations`, the bodies are skipped and what they may refer to is
// gathered there instead.
Checked check(std::string_view bytes, bool deferSegmentCheck = false, RunProgress* progress = nullptr,
              BodyDeclarations* declarations = nullptr) {
  const wabt::Features features = deviceFeatures();
  wabt::ReadBinaryOptions options(features, nullptr, /*read_debug_names=*/false, /*stop_on_first_error=*/true,
                                  /*fail_on_custom_section_error=*/true);
  options.skip_function_bodies = declarations != nullptr;
  Checked checked;
  ValidatingReader reader(&checked.errors, features);
  reader.deferSegmentCheck = deferSegmentCheck;
  reader.progress = progress;
  reader.declarations = declarations;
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

// Each run is read as a module of its own: the bytes before the code section,
// its bodies with stubs for all others and, for the first run, the sections
// after the code section as well. The first run's read thus checks all that
// is not a body, besides its bodies; the others report only errors within
// their own bodies (anything else is the first run's to find). Data segment
// uses are checked against the real segments once all are read, as a single
// pass does at its end.
std::expected<DecodedModule, std::string> checkInParallel(const ModuleBytes& module, bool splitEveryRun) {
  const CodeLayout& code = module.Code();
  Runs runs(module, splitEveryRun);
  std::deque<Checked> results;  // by run, as runs are added
  std::mutex resultsMutex;
  auto checkRun = [&](Run& run) {
    run.began = SteadyNanos();
    // A share's stand-in is held already; a part taken over gets one of its own.
    std::unique_ptr<StandIn> own;
    if (run.id >= module.Shares()) own = module.StandInFor(run.first, run.last, run.withRest);
    const StandIn& made = own ? *own : module.Share(static_cast<unsigned>(run.id));
    Checked checked = check(made.bytes.View(), true, &run.progress);
    run.finished = SteadyNanos();
    if (own) own->bytes.Release();  // its offsets are still needed below
    if (checked.highestSegmentUsed) {
      checked.segmentUseOffset = RealOffset(checked.segmentUseOffset, code, made);
    }
    if (checked.failed) {
      const size_t at = checked.errors.empty() ? made.keptStart : checked.FirstOffset();
      if (run.withRest || (at >= made.keptStart && at <= made.keptEnd)) {
        for (auto& error : checked.errors) error.loc.offset = RealOffset(error.loc.offset, code, made);
      } else {
        checked.failed = false;  // outside the run's bodies
        checked.errors.clear();
      }
    }
    {
      std::lock_guard lock(resultsMutex);
      if (results.size() <= run.id) results.resize(run.id + 1);
      results[run.id] = std::move(checked);
    }
    run.done.store(true, std::memory_order_release);
  };
  // Taken before any thread starts: runs added later may move the deque's bookkeeping.
  std::vector<Run*> initial;
  for (unsigned t = 0; t < module.Shares(); ++t) initial.push_back(&runs.Initial(t));
  auto work = [&](unsigned thread) {
    for (Run* run = initial[thread]; run != nullptr; run = runs.Next(*run)) checkRun(*run);
  };
  std::vector<std::thread> workers;
  for (unsigned t = 1; t < module.Shares(); ++t) workers.emplace_back(work, t);
  work(0);
  for (auto& worker : workers) worker.join();

  // A single pass stops at the first error, which is the one at the lowest
  // offset. Every run stopped at its own first error, if any, so that is the
  // lowest first error of all runs; at the same offset (the end of one run's
  // last body, which is where the next run begins), the earlier run's was
  // read first.
  const Run* first = nullptr;
  for (const Run& run : runs.All()) {
    const Checked& result = results[run.id];
    if (!result.failed) continue;
    const size_t at = result.FirstOffset();
    const size_t firstAt = first ? results[first->id].FirstOffset() : 0;
    if (first == nullptr || at < firstAt || (at == firstAt && run.first < first->first)) first = &run;
  }
  if (first != nullptr) return std::unexpected(describe(results[first->id].errors));
  // What a single pass checks at the very end, over the uses in all bodies:
  // the first use of the highest segment, in body order, against the
  // segments that the run which read the data section counted.
  const Checked* highest = nullptr;
  Index dataSegments = 0;
  for (const Run& run : runs.All()) {
    const Checked& result = results[run.id];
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
  return std::move(results[0].decoded);
}

// Everything but the bodies, by the decoder, gathering what the bodies may
// refer to; a module cut into shares has all of it in its first share's
// stand-in, whose stubs are skipped too. Failed for a module without a code
// section that FindCode could read (a single pass then reads it).
Checked checkStructure(const ModuleBytes& module, BodyDeclarations& declarations) {
  if (!module.HasCode()) return Checked{.failed = true};
  return check(module.Shares() > 1 ? module.Share(0).bytes.View() : module.Whole(), false, nullptr, &declarations);
}

// The bodies the fast checker was not sure of, read by the decoder in a
// stand-in that stubs all others, when that stand-in is small beside the
// module: a valid module that uses an instruction outside the checker's
// tables here and there is not read whole again. Nothing when the decoder
// refuses them (a single pass then finds the first error) or the stand-in
// would be large.
std::optional<DecodedModule> checkDoubts(const ModuleBytes& module, const BodyDoubts& doubts) {
  if (module.Shares() > 1) return std::nullopt;
  const size_t last = doubts.last + 1;
  if (StandInSize(module.Code(), module.Size(), doubts.first, last) > module.Size() / 2) return std::nullopt;
  const std::unique_ptr<StandIn> standIn = module.StandInFor(doubts.first, last, /*withRest=*/true);
  Checked checked = check(standIn->bytes.View());
  if (checked.failed) return std::nullopt;
  return std::move(checked.decoded);
}

// The fast checker first; when it is not sure of the module, the decoder,
// on threads when the module has shares or, given `splittable`, can be cut
// into them (once `beforeSplit` has run).
std::expected<DecodedModule, std::string> decode(const ModuleBytes& module, bool splitEveryRun, bool fastBodies,
                                                 ModuleBytes* splittable, const std::function<void()>& beforeSplit) {
  if (fastBodies) {
    BodyDeclarations declarations;
    Checked structure = checkStructure(module, declarations);
    if (!structure.failed) {
      const BodyDoubts doubts = ProveBodies(declarations, module);
      if (doubts.None()) return std::move(structure.decoded);
      if (auto decoded = checkDoubts(module, doubts)) return std::move(*decoded);
    }
  }
  if (splittable && module.Shares() == 1 && module.HasCode()) {
    const unsigned threads = CheckingThreads(module.Code(), module.Size(), util::UsableProcessors());
    if (threads >= 2) {
      if (beforeSplit) beforeSplit();
      splittable->Split(threads);
    }
  }
  if (module.Shares() > 1) return checkInParallel(module, splitEveryRun);
  Checked checked = check(module.Whole());
  if (checked.failed) return std::unexpected(describe(checked.errors));
  return std::move(checked.decoded);
}

}  // namespace

std::optional<DecodedModule> DecodeProvenValid(const ModuleBytes& module, unsigned threads) {
  BodyDeclarations declarations;
  Checked structure = checkStructure(module, declarations);
  if (structure.failed || !ProveBodies(declarations, module, threads).None()) return std::nullopt;
  return std::move(structure.decoded);
}

std::expected<DecodedModule, std::string> DecodeWasmModule(const ModuleBytes& module, bool splitEveryRun,
                                                           bool fastBodies) {
  return decode(module, splitEveryRun, fastBodies, nullptr, nullptr);
}

std::expected<DecodedModule, std::string> DecodeWasmModule(ModuleBytes& module,
                                                           const std::function<void()>& beforeSplit) {
  return decode(module, false, true, &module, beforeSplit);
}

std::expected<DecodedModule, std::string> DecodeWasmModule(std::string_view bytes, unsigned threads, bool splitEveryRun,
                                                           bool fastBodies) {
  Buffer copy(bytes.size());
  copy.Append(bytes);
  return DecodeWasmModule(ModuleBytes::Prepare(std::move(copy), threads), splitEveryRun, fastBodies);
}

}  // namespace kesu::image
