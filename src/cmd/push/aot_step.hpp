// The AOT step of `push`: one AOT request per target of the AOT configuration
// file, for the image just pushed.
#pragma once

#include <string>

namespace kesu::cmd::push {

enum class AotStepEnd {
  Stopped,   // the push ends here: the file could not be read or decoded, or a request got no answer
  Done,      // every target was accepted
  Refusals,  // done, but the hub refused one target or more
};

// Prints a line per target (a failed target does not stop the others).
AotStepEnd runAotStep(const std::string& configFile, const std::string& image, const std::string& tag);

}  // namespace kesu::cmd::push
