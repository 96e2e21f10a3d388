// libjq is opened with dlopen the first time a filter is compiled; its entry
// points are looked up once and kept for the run. A jq value (jv) is
// reference-counted: every call takes ownership of the values handed to it,
// so a value used again is handed over as a copy (jv_copy).
#include "cli/output/jq_filter.hpp"

#include <jq.h>

#include <climits>

#include "util/shared_library.hpp"

namespace kesu::cli {
namespace {

// Compiles a jq expression into an interpreter and pulls its results one by one from a parsed JSON
// text. One table of function pointers, filled by library(), serves compiling, running, the
// message callback and teardown. Compile returns the table's error before it builds a filter, so
// code reached through a filter calls the pointers without testing them. Compile messages reach
// the filter's State through the callback, while Run gets a failure as an invalid jv carrying its
// message.
constexpr const char* kLibrary = "libjq.so.1";

struct Library {
  decltype(&jq_init) init = nullptr;
  decltype(&jq_teardown) teardown = nullptr;
  decltype(&jq_set_error_cb) setErrorCallback = nullptr;
  decltype(&jq_compile) compile = nullptr;
  decltype(&jq_start) start = nullptr;
  decltype(&jq_next) next = nullptr;
  decltype(&jv_parse_sized) parse = nullptr;
  decltype(&jv_get_kind) kind = nullptr;
  decltype(&jv_invalid_has_msg) hasMessage = nullptr;
  decltype(&jv_invalid_get_msg) message = nullptr;
  decltype(&jv_string_value) stringValue = nullptr;
  decltype(&jv_string_length_bytes) stringLength = nullptr;
  decltype(&jv_dump_string) dump = nullptr;
  decltype(&jv_copy) copy = nullptr;
  decltype(&jv_free) free = nullptr;
  std::string error;  // why the library is not usable; "" when it is
};

// F is deduced from the table field, so the entry gets the type jq.h declares. With several
// entries missing, the first one looked up is reported.
template <class F>
void find(void* library, const char* name, F& entry, std::string& error) {
  if (!util::BindSymbol(library, name, entry) && error.empty()) error = std::string(kLibrary) + " has no " + name;
}

// The static is initialised once, even with several threads calling. A failed opening is kept too,
// so later calls return the same error without another try.
const Library& library() {
  static const Library found = [] {
    Library l;
    auto opened = util::OpenSharedLibrary(kLibrary);
    if (!opened) {
      l.error = "--jq needs the jq library (Debian package libjq1): " + opened.error();
      return l;
    }
    void* handle = *opened;
    find(handle, "jq_init", l.init, l.error);
    find(handle, "jq_teardown", l.teardown, l.error);
    find(handle, "jq_set_error_cb", l.setErrorCallback, l.error);
    find(handle, "jq_compile", l.compile, l.error);
    find(handle, "jq_start", l.start, l.error);
    find(handle, "jq_next", l.next, l.error);
    find(handle, "jv_parse_sized", l.parse, l.error);
    find(handle, "jv_get_kind", l.kind, l.error);
    find(handle, "jv_invalid_has_msg", l.hasMessage, l.error);
    find(handle, "jv_invalid_get_msg", l.message, l.error);
    find(handle, "jv_string_value", l.stringValue, l.error);
    find(handle, "jv_string_length_bytes", l.stringLength, l.error);
    find(handle, "jv_dump_string", l.dump, l.error);
    find(handle, "jv_copy", l.copy, l.error);
    find(handle, "jv_free", l.free, l.error);
    return l;
  }();
  return found;
}

// A string value's bytes, or the value as compact JSON; the value is consumed.
std::string textOf(const Library& jq, jv value) {
  // Dumping consumes the value and yields a string value in its place; a string skips this and so
  // comes out without quotes.
  if (jq.kind(value) != JV_KIND_STRING) value = jq.dump(value, 0);
  // The explicit length keeps NUL bytes inside the string. Measuring consumes its argument, hence
  // the copy, while jv_string_value lends a pointer into the value, which is freed afterwards.
  std::string text(jq.stringValue(value), static_cast<size_t>(jq.stringLength(jq.copy(value))));
  jq.free(value);
  return text;
}

// The library's compile messages on one line: "jq: error: " dropped, line
// breaks as blanks, the closing count ("jq: 1 compile error") left out.
void collectMessage(void* data, jv message) {
  const Library& jq = library();
  auto& messages = *static_cast<std::string*>(data);
  std::string text = textOf(jq, message);
  if (text.starts_with("jq: error: ")) {
    text.erase(0, 11);
  } else if (text.starts_with("jq: ") && text.find("compile error") != std::string::npos) {
    return;
  }
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (!messages.empty()) messages += "; ";
  messages += text;
}

}  // namespace

// The callback holds the address of messages, so a State has to stay where it was allocated;
// moving the unique_ptr leaves it in place.
struct JqFilter::State {
  jq_state* jq = nullptr;
  std::string messages;
};

JqFilter::JqFilter(std::unique_ptr<State> state) : state_(std::move(state)) {}

JqFilter::~JqFilter() {
  if (state_ && state_->jq != nullptr) library().teardown(&state_->jq);
}

std::expected<std::shared_ptr<JqFilter>, std::string> JqFilter::Compile(std::string_view expression) {
  const Library& jq = library();
  if (!jq.error.empty()) return std::unexpected(jq.error);
  auto state = std::make_unique<State>();
  state->jq = jq.init();
  if (state->jq == nullptr) return std::unexpected(std::string("--jq: the jq library could not start"));
  // The filter owns the interpreter before compilation, so the error return below tears it down
  // too.
  std::shared_ptr<JqFilter> filter(new JqFilter(std::move(state)));
  State& s = *filter->state_;
  jq.setErrorCallback(s.jq, collectMessage, &s.messages);
  const std::string program(expression);
  if (jq.compile(s.jq, program.c_str()) == 0) {
    return std::unexpected("invalid --jq expression: " + (s.messages.empty() ? program : s.messages));
  }
  return filter;
}

std::expected<void, std::string> JqFilter::Run(std::string_view json, const std::function<void(const Result&)>& take) {
  const Library& jq = library();
  // jv_parse_sized takes its length as an int, so a larger size would not survive the cast.
  if (json.size() > static_cast<size_t>(INT_MAX)) return std::unexpected(std::string("answer too large for --jq"));
  jv input = jq.parse(json.data(), static_cast<int>(json.size()));
  if (jq.kind(input) == JV_KIND_INVALID) {
    if (jq.hasMessage(jq.copy(input)) == 0) {
      jq.free(input);
      return std::unexpected(std::string("the answer is not JSON"));
    }
    return std::unexpected(textOf(jq, jq.message(input)));
  }
  // jq_start takes over the input and resets the interpreter, so one compiled filter can run on
  // several answers in turn.
  jq.start(state_->jq, input, 0);
  for (jv result = jq.next(state_->jq);; result = jq.next(state_->jq)) {
    if (jq.kind(result) == JV_KIND_INVALID) {
      // An invalid value without a message marks the end of the results; one with a message is a
      // runtime error.
      if (jq.hasMessage(jq.copy(result)) == 0) {
        jq.free(result);
        return {};
      }
      return std::unexpected(textOf(jq, jq.message(result)));
    }
    const bool isString = jq.kind(result) == JV_KIND_STRING;
    // A string result is dumped too, so its json is a quoted literal such as "a", and isString
    // tells the caller that it can be decoded.
    take(Result{textOf(jq, jq.dump(result, 0)), isString});
  }
}

}  // namespace kesu::cli
