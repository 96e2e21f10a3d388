// Manual pages generated from the command tree: kesu(1) listing every
// command, and one page per command (kesu-show-device(1), ...) with its
// usage, help texts, flags and examples, plus what the tree cannot know:
// files, environment, exit status and the formats of the input files.
#pragma once

#include <string>
#include <vector>

#include "cli/command.hpp"

namespace kesu::cmd::man {

struct Page {
  std::string fileName;  // "kesu-show-device.1"
  std::string text;      // roff source
};

// "kesu show device" -> "kesu-show-device"
std::string PageName(const cli::Command& cmd);

// Every page for the tree under `root`: kesu.1 first, then one page per
// visible command, depth first in name order.
std::vector<Page> Pages(const cli::Command& root);

}  // namespace kesu::cmd::man
