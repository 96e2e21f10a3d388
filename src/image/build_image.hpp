// Building a container image: from an image definition file to an OCI image
// layout in the image store (~/.kesu/<name>).
#pragma once

#include <expected>
#include <iosfwd>
#include <string>

#include "image/build_error.hpp"

namespace kesu::image {

struct BuildOptions {
  bool verbose = false;         // print progress lines
  bool skipValidation = false;  // skip the module permission check
};

// Builds the image named by the definition at `definitionPath`, printing
// progress and the final summary on `out`. The previous image of the same
// name is replaced only when the new one is complete.
std::expected<void, BuildError> buildContainerImage(const std::string& definitionPath, const BuildOptions& options,
                                                    std::ostream& out);

}  // namespace kesu::image
