// The AOT step of `push`: one AOT request per target of the AOT configuration
// file, for the image just pushed.
#pragma once

#include <iosfwd>
#include <string>

namespace kesu::cmd::push {

// Prints a line per target (a failed target does not stop the others).
// False when the step ended the push early: the file could not be read or
// decoded, or a request got no answer.
bool runAotStep(std::ostream& out, const std::string& configFile, const std::string& image, const std::string& tag);

}  // namespace kesu::cmd::push
