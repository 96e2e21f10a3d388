// The binary format as far as this file reads it: the 8-byte header, then
// sections, each an id byte, its size as an unsigned LEB128 and that many
// bytes. The code section (id 10) holds a body count and the bodies, each
// its size (LEB128) and that many bytes. A stand-in writes its code section's
// size as a padded five-byte LEB128, so that its length is known before its
// bodies are copied.
//
// A stand-in for bodies [first, last):
//   bytes before the code section | 10, size | count | stubs for [0, first)
//   | bodies [first, last) byte for byte | stubs for [last, n)
//   | the sections after the code section, or an empty custom section
// Without the real sections after it, the empty custom section keeps errors
// at the module's end apart from those at the end of the last body.
#include "image/code_runs.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace kesu::image {

namespace {

constexpr uint8_t kCodeSection = 10;
constexpr char kStubBody[] = {0x03, 0x00, 0x00, 0x0b};  // size 3: no locals, unreachable, end
constexpr char kEmptyCustomSection[] = {0x00, 0x01, 0x00};
constexpr size_t kPage = 4096;
constexpr size_t kHugePage = size_t{2} << 20;

// Smaller code sections are checked in one pass; a share is never smaller.
constexpr size_t kParallelCodeBytes = 1 << 20;
constexpr size_t kLeastShareBytes = 256 << 10;
// What a checking thread holds per function of the module (its validator's
// entry with the entry's type lists, and the table's growth), as measured
// with WABT 1.0.32; and what the rest of the process holds, generously.
constexpr size_t kCheckBytesPerFunction = 160;
constexpr size_t kProcessBytes = 4 << 20;

// An unsigned LEB128 of at most 32 bits at `at`, before `end`; advances `at`.
bool readU32(std::string_view bytes, size_t end, size_t& at, uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 35; shift += 7) {
    if (at >= end) return false;
    const uint8_t byte = static_cast<uint8_t>(bytes[at++]);
    value |= uint64_t{byte & 0x7fu} << shift;
    if ((byte & 0x80) == 0) return value <= 0xffffffffu;
  }
  return false;
}

void putPaddedU32(Buffer& out, uint64_t value) {
  for (int i = 0; i < 4; ++i) {
    out.Push(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.Push(static_cast<char>(value & 0x7f));
}

void appendStubs(Buffer& out, size_t count) {
  char* at = out.Grow(count * sizeof kStubBody);
  for (size_t i = 0; i < count; ++i) std::memcpy(at + i * sizeof kStubBody, kStubBody, sizeof kStubBody);
}

// The parts a stand-in is made of, wherever they are held.
struct Parts {
  std::string_view before;  // the bytes before the code section
  std::string_view count;   // the code section's body count field
  std::string_view rest;    // the sections after the code section
};

std::unique_ptr<StandIn> makeStandIn(const Parts& parts, const CodeLayout& code, std::string_view bodies, size_t first,
                                     size_t last, bool withRest) {
  const size_t stubs = code.Bodies() - (last - first);
  const size_t contentSize = parts.count.size() + bodies.size() + stubs * sizeof kStubBody;
  const size_t size =
      parts.before.size() + 6 + contentSize + (withRest ? parts.rest.size() : sizeof kEmptyCustomSection);
  auto made = std::make_unique<StandIn>(size);
  Buffer& bytes = made->bytes;
  made->first = first;
  made->last = last;
  made->withRest = withRest;
  bytes.Append(parts.before);
  bytes.Push(static_cast<char>(kCodeSection));
  putPaddedU32(bytes, contentSize);
  bytes.Append(parts.count);
  appendStubs(bytes, first);
  made->keptStart = bytes.Size();
  bytes.Append(bodies);
  made->keptEnd = bytes.Size();
  appendStubs(bytes, code.Bodies() - last);
  made->restStart = bytes.Size();
  bytes.Append(withRest ? parts.rest : std::string_view(kEmptyCustomSection, sizeof kEmptyCustomSection));
  return made;
}

}  // namespace

Buffer::Buffer(size_t capacity) {
  if (capacity == 0) return;
  // On a huge-page boundary, so that every whole huge page of it can be one.
  capacity_ = (capacity + kPage - 1) / kPage * kPage;
  void* memory = ::mmap(nullptr, capacity_ + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t from = reinterpret_cast<uintptr_t>(memory);
  const uintptr_t start = (from + kHugePage - 1) / kHugePage * kHugePage;
  if (start > from) ::munmap(memory, start - from);
  if (start + capacity_ < from + capacity_ + kHugePage) {
    ::munmap(reinterpret_cast<void*>(start + capacity_), from + kHugePage - start);
  }
  data_ = reinterpret_cast<char*>(start);
  if (capacity_ >= kHugePage) ::madvise(data_, capacity_, MADV_HUGEPAGE);
}

Buffer::Buffer(Buffer&& other) noexcept : capacity_(other.capacity_), data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.capacity_ = other.size_ = 0;
}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    Release();
    std::swap(capacity_, other.capacity_);
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
  }
  return *this;
}

void Buffer::Release() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
  data_ = nullptr;
  capacity_ = size_ = 0;
}

void Buffer::ReleasePages(size_t from, size_t to) {
  from = (from + kPage - 1) / kPage * kPage;
  to = std::min(to, capacity_) / kPage * kPage;
  if (data_ != nullptr && to > from) ::madvise(data_ + from, to - from, MADV_DONTNEED);
}

void Buffer::Append(std::string_view bytes) {
  if (bytes.empty()) return;
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

char* Buffer::Grow(size_t count) {
  char* at = data_ + size_;
  size_ += count;
  return at;
}

std::optional<CodeLayout> FindCode(std::string_view module) {
  const size_t total = module.size();
  if (total < 8 || module.substr(0, 8) != std::string_view("\0asm\x01\0\0\0", 8)) return std::nullopt;
  size_t at = 8;
  while (at < total) {
    const size_t start = at;
    const uint8_t id = static_cast<uint8_t>(module[at++]);
    uint64_t size = 0;
    if (!readU32(module, total, at, size) || size > total - at) return std::nullopt;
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
    if (!readU32(module, end, at, count)) return std::nullopt;
    layout.countEnd = at;
    if (count > size) return std::nullopt;
    layout.bodyStarts.reserve(count + 1);
    for (uint64_t i = 0; i < count; ++i) {
      layout.bodyStarts.push_back(at);
      uint64_t bodySize = 0;
      if (!readU32(module, end, at, bodySize) || bodySize > end - at) return std::nullopt;
      at += bodySize;
    }
    if (at != end) return std::nullopt;
    layout.bodyStarts.push_back(end);
    return layout;
  }
  return std::nullopt;
}

size_t StandInSize(const CodeLayout& code, size_t moduleBytes, size_t first, size_t last) {
  const size_t stubs = code.Bodies() - (last - first);
  return code.sectionStart + 6 + (code.countEnd - code.countStart) + (code.bodyStarts[last] - code.bodyStarts[first]) +
         stubs * sizeof kStubBody + (moduleBytes - code.end);
}

size_t RealOffset(size_t offset, const CodeLayout& code, const StandIn& made) {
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

ModuleBytes ModuleBytes::Prepare(Buffer whole, unsigned threads) {
  ModuleBytes module;
  module.size_ = whole.Size();
  module.code_ = FindCode(whole.View());
  module.whole_ = std::move(whole);
  module.Split(threads);
  return module;
}

void ModuleBytes::Split(unsigned threads) {
  if (!code_ || !shares_.empty()) return;
  const CodeLayout& code = *code_;
  threads = static_cast<unsigned>(std::min<size_t>(threads, code.Bodies()));
  if (threads < 2) return;
  // Shares of about equal size in bytes, each moved into its stand-in and
  // its pages handed back before the next is made.
  std::vector<size_t> splits{0};
  for (unsigned t = 1; t < threads; ++t) {
    const size_t target = code.countEnd + code.BodyBytes() * t / threads;
    auto at = std::lower_bound(code.bodyStarts.begin(), code.bodyStarts.end() - 1, target);
    splits.push_back(std::max(splits.back(), static_cast<size_t>(at - code.bodyStarts.begin())));
  }
  splits.push_back(code.Bodies());
  const std::string_view bytes = whole_.View();
  countField_ = std::string(bytes.substr(code.sectionStart, code.countEnd - code.sectionStart));
  const Parts parts{bytes.substr(0, code.sectionStart), bytes.substr(code.countStart, code.countEnd - code.countStart),
                    bytes.substr(code.end)};
  for (unsigned t = 0; t < threads; ++t) {
    const size_t from = code.bodyStarts[splits[t]];
    const size_t to = code.bodyStarts[splits[t + 1]];
    shares_.push_back(makeStandIn(parts, code, bytes.substr(from, to - from), splits[t], splits[t + 1], t == 0));
    whole_.ReleasePages(t == 0 ? code.end : from, t == 0 ? bytes.size() : to);
    if (t == 0) whole_.ReleasePages(code.countEnd, to);
  }
  whole_.Release();
}

std::vector<std::string_view> ModuleBytes::Pieces() const {
  if (shares_.empty()) return {whole_.View()};
  const StandIn& first = *shares_.front();
  std::vector<std::string_view> pieces{first.bytes.View().substr(0, code_->sectionStart), countField_};
  for (const auto& share : shares_) pieces.push_back(share->Kept());
  pieces.push_back(first.Rest());
  return pieces;
}

std::string_view ModuleBytes::Body(size_t body) const {
  const size_t from = code_->bodyStarts[body];
  const size_t to = code_->bodyStarts[body + 1];
  std::string_view bytes;
  if (shares_.empty()) {
    bytes = whole_.View().substr(from, to - from);
  } else {
    const auto owner = std::upper_bound(shares_.begin(), shares_.end(), body,
                                        [](size_t index, const auto& share) { return index < share->last; });
    const StandIn& share = **owner;
    bytes = share.Kept().substr(from - code_->bodyStarts[share.first], to - from);
  }
  // The size field, which FindCode has read already.
  size_t at = 0;
  while (at < bytes.size() && (static_cast<uint8_t>(bytes[at]) & 0x80) != 0) ++at;
  return bytes.substr(std::min(bytes.size(), at + 1));
}

std::unique_ptr<StandIn> ModuleBytes::StandInFor(size_t first, size_t last, bool withRest) const {
  if (shares_.empty()) {
    const std::string_view whole = whole_.View();
    const Parts parts{whole.substr(0, code_->sectionStart),
                      whole.substr(code_->countStart, code_->countEnd - code_->countStart), whole.substr(code_->end)};
    const size_t from = code_->bodyStarts[first];
    return makeStandIn(parts, *code_, whole.substr(from, code_->bodyStarts[last] - from), first, last, withRest);
  }
  const StandIn* owner = nullptr;
  for (const auto& share : shares_) {
    if (share->first <= first && last <= share->last) owner = share.get();
  }
  const std::string_view kept = owner->Kept();
  const size_t from = code_->bodyStarts[first] - code_->bodyStarts[owner->first];
  const size_t to = code_->bodyStarts[last] - code_->bodyStarts[owner->first];
  const StandIn& head = *shares_.front();
  const Parts parts{head.bytes.View().substr(0, code_->sectionStart),
                    std::string_view(countField_).substr(code_->countStart - code_->sectionStart), head.Rest()};
  return makeStandIn(parts, *code_, kept.substr(from, to - from), first, last, withRest);
}

namespace {

// The module's bytes are held once whatever the count; of a second module's
// worth, the process and the first thread's function table take their part,
// and each further thread holds its own table and the stubs and declarations
// of its stand-in. What is left of it after `threads` threads.
struct Memory {
  size_t room;       // after the first thread
  size_t perThread;  // each further thread

  Memory(const CodeLayout& code, size_t moduleBytes) {
    const size_t firstThread = kProcessBytes + code.Bodies() * kCheckBytesPerFunction;
    perThread = code.Bodies() * (kCheckBytesPerFunction + sizeof kStubBody) + code.countEnd;
    room = moduleBytes > firstThread ? moduleBytes - firstThread : 0;
  }
  size_t Spare(size_t threads) const {
    const size_t used = (threads > 0 ? threads - 1 : 0) * perThread;
    return room > used ? room - used : 0;
  }
};

}  // namespace

unsigned CheckingThreads(const CodeLayout& code, size_t moduleBytes, unsigned processors) {
  if (code.BodyBytes() < kParallelCodeBytes || code.Bodies() < 2) return 1;
  size_t threads = std::min<size_t>(processors, code.Bodies());
  threads = std::min(threads, std::max<size_t>(1, code.BodyBytes() / kLeastShareBytes));
  const Memory memory(code, moduleBytes);
  threads = std::min(threads, 1 + memory.room / memory.perThread);
  return static_cast<unsigned>(std::max<size_t>(1, threads));
}

unsigned FastCheckingThreads(const CodeLayout& code, unsigned processors) {
  constexpr size_t kLeastFastShareBytes = 96 << 10;
  if (code.Bodies() < 2) return 1;
  size_t threads = std::min<size_t>(processors, code.Bodies());
  threads = std::min(threads, std::max<size_t>(1, code.BodyBytes() / kLeastFastShareBytes));
  return static_cast<unsigned>(std::max<size_t>(1, threads));
}

int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool RunProgress::Follow(size_t body) {
  if (body < first) return true;
  if (body >= limit.load(std::memory_order_acquire)) return false;
  if (body == first) started.store(SteadyNanos(), std::memory_order_relaxed);
  current.store(body, std::memory_order_release);
  return true;
}

Runs::Runs(const ModuleBytes& module, bool splitEveryRun)
    : code_(module.Code()), copyBudget_(Memory(module.Code(), module.Size()).Spare(module.Shares())) {
  const unsigned shares = module.Shares();
  for (unsigned t = 0; t < shares; ++t) add(module.Share(t).first, module.Share(t).last, t == 0);
  for (unsigned t = 0; splitEveryRun && t < shares; ++t) {
    Run& run = runs_[t];
    if (run.last - run.first < 2) continue;
    const size_t middle = run.first + (run.last - run.first) / 2;
    run.progress.limit.store(middle);
    pending_.push_back(&add(middle, run.last, run.withRest));
  }
}

Run* Runs::Next(const Run& finished) {
  std::lock_guard lock(mutex_);
  if (!pending_.empty()) {
    Run* next = pending_.front();
    pending_.pop_front();
    return next;
  }
  return takeOver(finished);
}

// Cuts the run whose end can be brought forward the most and returns its
// second part. `finished` tells how fast this thread checks bodies and how
// long it takes to set a run up.
Run* Runs::takeOver(const Run& finished) {
  const int64_t started = finished.progress.started.load(std::memory_order_relaxed);
  if (started == 0 || finished.finished <= started) return nullptr;
  const double setup = static_cast<double>(started - finished.began);
  const double ownPace = static_cast<double>(finished.finished - started) /
                         static_cast<double>(std::max<size_t>(1, bytes(finished.first, finished.End())));
  const int64_t now = SteadyNanos();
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
    // A part taken over is copied into a stand-in of its own: no more than
    // the memory the threads leave.
    const double share = std::min((left - setup) / (ownPace + pace), static_cast<double>(copyBudget_));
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
  copyBudget_ -= std::min(copyBudget_, bytes(cut, end));
  return &add(cut, end, victim->withRest && end == victim->last);
}

}  // namespace kesu::image
