// Values from the hub placed in printed lines. On a terminal their control
// characters are shown as escapes, so that text from the hub cannot drive it.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/io.hpp"

namespace kesu::cli {

// `value` with its C0 and C1 control characters (tab excepted) shown as
// "\x1b"-style escapes.
std::string EscapeControls(std::string_view value);

// EscapeControls when `io`'s standard output is a terminal, the bytes
// unchanged otherwise.
std::string ShownOnTerminal(const Io& io, std::string_view value);

// `text` with ESC and the C1 controls shown as "\x1b"-style escapes and every
// other byte as it is (line ends and tabs stay): for hub text printed whole,
// an error body or a re-indented answer, on a terminal.
std::string EscapeTerminalControls(std::string_view text);

// The run's standard output stream when it is a terminal (cli::Execute says
// which), so that the printers that are handed a stream can tell.
void SetTerminalOutput(const std::ostream* out);
bool IsTerminalOutput(const std::ostream& out);

// Hub text for `out`: EscapeTerminalControls when `out` is the terminal.
std::string HubText(const std::ostream& out, std::string_view text);

// Writes what it is given to `out` through EscapeTerminalControls, a C1
// control cut between two writes included. Flushed when it goes.
class TerminalSafeStream : public std::ostream {
 public:
  explicit TerminalSafeStream(std::ostream& target);
  ~TerminalSafeStream() override;

 private:
  class Buffer;
  std::unique_ptr<Buffer> buffer_;
};

// The stream to print hub text on: `out` itself, or `out` through a
// TerminalSafeStream when it is the terminal.
class HubTextStream {
 public:
  explicit HubTextStream(std::ostream& out);
  std::ostream& Stream() { return safe_ ? *safe_ : out_; }

 private:
  std::ostream& out_;
  std::unique_ptr<TerminalSafeStream> safe_;
};

}  // namespace kesu::cli
