#include "cli/command.hpp"

namespace kesu::cli {

namespace {
std::string received(size_t count) { return "received " + std::to_string(count); }
}  // namespace

ArgCheck NoArgs() {
  return [](const Command& cmd, const Args& args) -> std::optional<std::string> {
    if (args.empty()) return std::nullopt;
    return "unknown command \"" + args.front() + "\" for \"" + cmd.CommandPath() + "\"";
  };
}

ArgCheck ExactArgs(size_t n) {
  return [n](const Command&, const Args& args) -> std::optional<std::string> {
    if (args.size() == n) return std::nullopt;
    return "accepts " + std::to_string(n) + " arg(s), " + received(args.size());
  };
}

ArgCheck MinimumNArgs(size_t n) {
  return [n](const Command&, const Args& args) -> std::optional<std::string> {
    if (args.size() >= n) return std::nullopt;
    return "requires at least " + std::to_string(n) + " arg(s), only " + received(args.size());
  };
}

ArgCheck MaximumNArgs(size_t n) {
  return [n](const Command&, const Args& args) -> std::optional<std::string> {
    if (args.size() <= n) return std::nullopt;
    return "accepts at most " + std::to_string(n) + " arg(s), " + received(args.size());
  };
}

ArgCheck RangeArgs(size_t min, size_t max) {
  return [min, max](const Command&, const Args& args) -> std::optional<std::string> {
    if (args.size() >= min && args.size() <= max) return std::nullopt;
    return "accepts between " + std::to_string(min) + " and " + std::to_string(max) + " arg(s), " +
           received(args.size());
  };
}

ArgCompleter CompleteFrom(std::vector<std::string> candidates) {
  // The candidates name the first argument only.
  return [candidates = std::move(candidates)](const Command&, const Args& args, const std::string&) {
    return Completion{args.empty() ? candidates : std::vector<std::string>{}, true};
  };
}

ArgCompleter CompleteNothing() { return CompleteFrom({}); }

}  // namespace kesu::cli
