// A module's bytes held once in memory, laid out so that several threads can
// check its function bodies side by side: the code section is cut into shares
// of consecutive bodies, and each share is a module of its own (a stand-in)
// that a decoder reads whole. Nothing here knows the decoder; it reads only
// the binary format's section headers and size fields.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace kesu::image {

// Memory taken straight from the system (on huge pages where it allows) and
// written once, front to back. Pages already read can be handed back early.
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(size_t capacity);
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  ~Buffer() { Release(); }

  void Release();
  // Hands back the whole pages within [from, to); they read as zeros after.
  void ReleasePages(size_t from, size_t to);
  // Never past the capacity: callers reserve exactly what they write.
  void Append(std::string_view bytes);
  void Push(char byte) { data_[size_++] = byte; }
  // Room for `count` more bytes at the end, to be filled by the caller.
  char* Grow(size_t count);
  void Shrink(size_t size) { size_ = size; }
  size_t Size() const { return size_; }
  size_t Capacity() const { return capacity_; }
  std::string_view View() const { return {data_, size_}; }

 private:
  size_t capacity_ = 0;
  char* data_ = nullptr;
  size_t size_ = 0;
};

// Where the code section and its bodies lie.
struct CodeLayout {
  size_t sectionStart = 0;         // the section id
  size_t countStart = 0;           // the body count
  size_t countEnd = 0;             // the first body
  size_t end = 0;                  // the end of the section
  std::vector<size_t> bodyStarts;  // each body's size field, then `end`

  size_t Bodies() const { return bodyStarts.size() - 1; }
  size_t BodyBytes() const { return end - countEnd; }
};

// The code section of `module` when every section before it and every body
// size in it add up; nothing otherwise (a single pass then reports it).
std::optional<CodeLayout> FindCode(std::string_view module);

// A module of its own for bodies [first, last): the bytes before the code
// section, a code section in which every other body is `unreachable end`
// (valid for any function type), and either the sections after the code
// section or an empty custom section in their place.
struct StandIn {
  explicit StandIn(size_t capacity) : bytes(capacity) {}
  Buffer bytes;
  size_t first = 0;  // the bodies kept
  size_t last = 0;
  size_t keptStart = 0;  // where body `first` lies in `bytes`
  size_t keptEnd = 0;
  size_t restStart = 0;  // where the sections after the code section begin
  bool withRest = false;

  std::string_view Kept() const { return bytes.View().substr(keptStart, keptEnd - keptStart); }
  std::string_view Rest() const { return bytes.View().substr(restStart); }
};

// The size of a stand-in for bodies [first, last) of `code`, in a module of
// `moduleBytes`, with the sections after the code section.
size_t StandInSize(const CodeLayout& code, size_t moduleBytes, size_t first, size_t last);

// Moves an offset in a stand-in back to where it lies in the real module.
// Stubs are valid for any function type, so no error is ever placed in one.
size_t RealOffset(size_t offset, const CodeLayout& code, const StandIn& made);

// The module's bytes read once into memory. A module checked in one pass
// stays whole; otherwise its bytes are moved into one stand-in per share (the
// first share's carrying the sections after the code section), so that
// checking on several threads holds each byte once. Either way Pieces()
// gives the module's bytes in order, and those are the bytes checked.
class ModuleBytes {
 public:
  // Takes over `whole`, the module's bytes, to be read by the decoder on
  // `threads` threads (0 or 1: kept whole, for the fast body checker and a
  // single pass of the decoder).
  static ModuleBytes Prepare(Buffer whole, unsigned threads = 0);
  // Moves a module kept whole into shares for `threads` decoder threads (no
  // more than it has bodies; fewer than 2: kept whole). Nothing may read its
  // bytes meanwhile: views of them taken before are no longer valid.
  void Split(unsigned threads);

  // The module's bytes, in order.
  std::vector<std::string_view> Pieces() const;
  size_t Size() const { return size_; }
  // 1 when the module is checked in one pass, as Whole().
  unsigned Shares() const { return shares_.empty() ? 1 : static_cast<unsigned>(shares_.size()); }
  std::string_view Whole() const { return whole_.View(); }
  // Whether the code section was found (a module whose sizes do not add up
  // has none); Code() and Body() only then.
  bool HasCode() const { return code_.has_value(); }
  const CodeLayout& Code() const { return *code_; }
  // The bytes of body `body` after its size field, wherever they are held.
  std::string_view Body(size_t body) const;
  const StandIn& Share(unsigned share) const { return *shares_[share]; }
  // A stand-in for bodies [first, last), which lie within one share (any
  // bodies of a module kept whole), with the sections after the code section
  // when `withRest`.
  std::unique_ptr<StandIn> StandInFor(size_t first, size_t last, bool withRest) const;

 private:
  Buffer whole_;
  std::optional<CodeLayout> code_;
  std::string countField_;  // the real code section's id, size and body count
  std::vector<std::unique_ptr<StandIn>> shares_;
  size_t size_ = 0;
};

// Threads worth checking `code` of a module of `moduleBytes` on, given
// `processors`: one for a small code section; never more threads than
// bodies, nor shares of less than a few hundred KiB; and no more than keep
// the checking threads' memory (each holds a table of every function of the
// module) within about the module's own size.
unsigned CheckingThreads(const CodeLayout& code, size_t moduleBytes, unsigned processors);

// Threads worth checking `code` on with the fast body checker, whose threads
// hold only their small stacks: the processors, but no more than one for
// each 96 KiB of bodies, nor than the bodies.
unsigned FastCheckingThreads(const CodeLayout& code, unsigned processors);

int64_t SteadyNanos();

// What the reader of one run of bodies shares with the other threads: how far
// it has come, and from which body on the bodies are another thread's.
struct RunProgress {
  explicit RunProgress(size_t firstBody) : first(firstBody) {}
  const size_t first;                                             // the run's first body
  std::atomic<size_t> limit{std::numeric_limits<size_t>::max()};  // lowered when a thread takes over the rest
  std::atomic<size_t> current{0};                                 // the body being read, once started
  std::atomic<int64_t> started{0};                                // when its first body began (steady clock, ns)

  // Whether the reader is to read body `body`; notes it as the current one.
  bool Follow(size_t body);
};

// One run of bodies [first, last), checked by one thread in a stand-in.
struct Run {
  Run(size_t index, size_t firstBody, size_t lastBody, bool rest)
      : id(index), first(firstBody), last(lastBody), withRest(rest), progress(firstBody) {}
  const size_t id;  // its place in Runs::All()
  const size_t first;
  const size_t last;
  const bool withRest;  // the sections after the code section are this run's to check
  RunProgress progress;
  std::atomic<bool> done{false};
  int64_t began = 0;     // when its thread took it on
  int64_t finished = 0;  // when its read ended

  // The end of its bodies, once a thread has taken over the rest.
  size_t End() const { return std::min(last, progress.limit.load(std::memory_order_acquire)); }
};

// Hands runs to the threads. Runs start as the shares, one per thread; a
// thread that is done with its run takes over the second part of the run
// that would otherwise finish last, when that saves time: on a shared machine
// one processor may run far slower than another, and equal shares would wait
// for it. A run is cut at a body boundary, its reader stops there (see
// RunProgress::Follow) and the part after it becomes a run of its own, with
// the sections after the code section when the cut run had them. Either way
// every body is read by exactly one run that reports its errors. The parts
// taken over are copied, together no more than the memory the threads leave
// of the module's size.
class Runs {
 public:
  // `splitEveryRun`, for tests: every share of two or more bodies hands its
  // second half over at once, as when its thread falls behind.
  Runs(const ModuleBytes& module, bool splitEveryRun);

  // Before the threads start: Next adds runs under the lock, which this does not take.
  Run& Initial(unsigned share) { return runs_[share]; }
  const std::deque<Run>& All() const { return runs_; }

  // The next run for a thread that is done with `finished`; null when there
  // is none worth taking.
  Run* Next(const Run& finished);

 private:
  size_t bytes(size_t from, size_t to) const { return code_.bodyStarts[to] - code_.bodyStarts[from]; }
  Run* takeOver(const Run& finished);
  Run& add(size_t first, size_t last, bool withRest) { return runs_.emplace_back(runs_.size(), first, last, withRest); }

  static constexpr double kLeastSaving = 2e6;  // ns: less is not worth a second read of the declarations

  const CodeLayout& code_;
  size_t copyBudget_;  // bytes that parts taken over may still copy
  std::mutex mutex_;
  std::deque<Run> runs_;  // a deque: runs stay in place as runs are added
  std::deque<Run*> pending_;
};

}  // namespace kesu::image
