// How a failed image build reports itself. Most failures are a message that
// the `build` command prints on standard output; a few (an unreadable
// definition file, an undecodable module, missing permissions) carry output
// that is shown exactly as it is and is never wrapped into another message.
#pragma once

#include <string>

namespace kesu::image {

struct BuildError {
  std::string message;
  bool final = false;     // message is complete output (line ends included); pass it up unchanged
  bool toStderr = false;  // only for final messages
};

inline BuildError Failure(std::string message) { return BuildError{std::move(message), false, false}; }
inline BuildError FinalOutput(std::string text, bool toStderr) { return BuildError{std::move(text), true, toStderr}; }

// Adds a prefix to an ordinary failure; final output passes through.
inline BuildError Wrap(const std::string& prefix, BuildError error) {
  if (!error.final) error.message = prefix + error.message;
  return error;
}

}  // namespace kesu::image
