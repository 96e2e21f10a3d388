// The parts of the manual pages that the command tree cannot know: examples
// of each command and the sections shared by several pages, as roff source.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kesu::cmd::man {

struct Example {
  std::string_view what;  // one sentence
  std::string_view line;  // the command line
};

// Examples of the command with this path ("kesu add device"); none for an unknown path.
std::vector<Example> ExamplesFor(std::string_view commandPath);

// Extra sections (".SH ..." blocks) that belong to the command's page, such
// as the image definition file on kesu-build(1).
std::string ExtraSectionsFor(std::string_view commandPath);

// FILES, common to every page.
std::string CommonSections();

}  // namespace kesu::cmd::man
