// Shell completion. The scripts for each shell ask the program itself what
// to offer: `kesu __complete <words...> <partial word>` prints one candidate
// per line ("value" or "value<TAB>description"), then a line ":<directive>".
// Directive bits: 2 = no space after the value (it goes on), 4 = do not fall
// back to file names, 8 = the lines are file extensions: offer file names
// with those extensions, and folders.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "cli/command.hpp"

namespace kesu::cli {

inline constexpr const char* kCompleteCommand = "__complete";
inline constexpr const char* kCompleteNoDescCommand = "__completeNoDesc";
inline constexpr int kDirectiveNoSpace = 2;
inline constexpr int kDirectiveNoFileComp = 4;
inline constexpr int kDirectiveFilterFileExt = 8;

// The hidden command answering completion requests; withDescriptions adds
// the short help after a tab.
std::unique_ptr<Command> NewCompleteCommand(bool withDescriptions);

// Answers one completion request: args are the words after the program
// name, the last one being the word under the cursor (possibly empty).
int RunComplete(Command& root, const Args& args, bool withDescriptions);

// What to offer for the word being completed, after `words` (program name excluded).
Completion CompleteWords(Command& root, const Args& words, const std::string& toComplete);

// The directive line's number for `completion`.
int Directive(const Completion& completion);

// Writes the completion script for `shell` ("bash", "zsh", "fish",
// "powershell"); false for any other name, writing nothing.
bool WriteCompletionScript(const Command& root, const std::string& shell, std::ostream& out);

}  // namespace kesu::cli
