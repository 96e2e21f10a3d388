// What shell completion offers for one word: candidates, and how the shell
// treats them and its own file-name completion.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kesu::cli {

// Takes one candidate: a view valid during the call only.
using CandidateSink = std::function<void(std::string_view candidate)>;

struct Completion {
  std::vector<std::string> candidates;  // "value" or "value\tdescription"
  bool noFileNames = false;             // tell the shell not to fall back to file names
  bool noSpace = false;                 // the value goes on after a candidate ("REPO:" then a tag)
  // Instead of candidates: file names with these extensions, and folders.
  std::vector<std::string> fileExtensions;
  // More candidates, after `candidates`, made only while the answer is
  // written: for sets too large to hold a string each (a fleet's devices).
  // Called once, with what takes each candidate.
  std::function<void(const CandidateSink&)> streamed;
};

// Completes a flag's value from the partial word.
using ValueCompleter = std::function<Completion(const std::string& toComplete)>;

// Values a flag or argument may take without asking anyone.
ValueCompleter CompleteFiles(std::vector<std::string> extensions);
ValueCompleter CompleteValues(std::vector<std::string> candidates);
// No candidates and no file names: for integers and free text.
ValueCompleter CompleteNoValue();

}  // namespace kesu::cli
