/*
 * Keeps the command tree. A parent owns its children, and each child points back at its parent,
 * which is how paths, the root and the I/O object are found by climbing. A child may be attached
 * as a maker, with a null slot in children_ holding its place until a lookup or a full walk builds
 * it.
 */
#include "cli/command.hpp"

#include <algorithm>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "cli/help.hpp"

namespace kesu::cli {

std::string Command::Name() const {
  auto space = use.find(' ');
  return space == std::string::npos ? use : use.substr(0, space);
}

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  // Set before the move, which leaves `child` null.
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

void Command::AddCommandOnUse(std::string name, std::function<std::unique_ptr<Command>()> make) {
  // The size is read before the null slot is appended, so it is that slot's index.
  unbuilt_.push_back(Unbuilt{children_.size(), std::move(name), std::move(make)});
  children_.emplace_back();
}

// Const lookups can build because both lists are mutable. The name is checked before anything
// changes, so a throw leaves the entry pending. The entry is erased last, since its slot is still
// needed and erasing invalidates the iterator.
Command* Command::build(std::vector<Unbuilt>::iterator unbuilt) const {
  std::unique_ptr<Command> child = unbuilt->make();
  if (!child || child->Name() != unbuilt->name)
    throw std::logic_error("command \"" + unbuilt->name + "\" was attached under another name");
  child->parent_ = const_cast<Command*>(this);
  auto& slot = children_[unbuilt->slot];
  slot = std::move(child);
  unbuilt_.erase(unbuilt);
  return slot.get();
}

const std::vector<std::unique_ptr<Command>>& Command::Children() const {
  while (!unbuilt_.empty()) build(unbuilt_.begin());
  // Each build removes its own entry, which ends the loop; no slot is null at this point.
  return children_;
}

Command* Command::FindChild(const std::string& name) const {
  // Built children are searched first, skipping null slots, so finding one builds nothing else.
  for (const auto& child : children_) {
    if (child && child->Name() == name) return child.get();
  }
  for (auto it = unbuilt_.begin(); it != unbuilt_.end(); ++it) {
    if (it->name == name) return build(it);
  }
  return nullptr;
}

std::vector<const Command*> Command::VisibleChildren() const {
  std::vector<const Command*> visible;
  // Children() builds everything pending, so `child` needs no null test.
  for (const auto& child : Children()) {
    if (!child->hidden) visible.push_back(child.get());
  }
  std::sort(visible.begin(), visible.end(), [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return visible;
}

Command& Command::Root() {
  Command* cmd = this;
  while (cmd->parent_ != nullptr) cmd = cmd->parent_;
  return *cmd;
}

cli::Io& Command::Io() const {
  const Command* cmd = this;
  while (cmd->parent_ != nullptr) cmd = cmd->parent_;
  // Every step that prints runs under Execute, which hands the I/O object
  // over first; reaching for it sooner is a mistake in the program, never a
  // reason to print on the process's own streams behind a test's back.
  if (cmd->io_ == nullptr) throw std::logic_error("Command::Io() of \"" + cmd->Name() + "\" before Execute");
  return *cmd->io_;
}

std::string Command::CommandPath() const {
  if (parent_ == nullptr) return Name();
  return parent_->CommandPath() + " " + Name();
}

std::string Command::UsageLine() const {
  // On a child of "kesu add", the use text "device <name>" gives "kesu add device <name> [flags]".
  std::string line = parent_ == nullptr ? use : parent_->CommandPath() + " " + use;
  // Every command has at least the help flag, so the marker is always due.
  if (!disableFlagsInUseLine && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

void Command::PrintHelp(std::ostream& out) const { out << HelpText(*this); }
void Command::PrintUsage(std::ostream& out) const { out << UsageText(*this); }

}  // namespace kesu::cli
