// Texts from the hub's answers made fit to show: error texts trimmed, and
// the stored tokens a body may echo back blanked out.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kesu::hub {

// The error text with one leading "graphql: " removed.
std::string TrimErrorString(std::string_view error);

// `text` with every occurrence of the current profile's stored access and
// identity tokens replaced by "[redacted]", for printing a body the hub may
// have filled with what it received. Returns `text` itself when nothing is
// replaced, else a view of `storage`. Tokens shorter than 8 bytes are left
// alone: they are no real credential and would blank out ordinary words.
std::string_view RedactStoredTokens(std::string_view text, std::string& storage);

// RedactStoredTokens for text that arrives in pieces: Feed hands on what is
// known to be final, holding back the few bytes that may start a token cut
// by the end of a piece; Finish hands on the rest. The joined output equals
// RedactStoredTokens over the joined input.
class StoredTokenRedactor {
 public:
  using Sink = std::function<void(std::string_view)>;
  explicit StoredTokenRedactor(Sink sink);
  void Feed(std::string_view piece);
  void Finish();

 private:
  struct Step {
    std::string token;
    std::string held;
  };
  void pass(size_t step, std::string_view text, bool final);

  Sink sink_;
  std::vector<Step> steps_;  // one per token, applied in turn as RedactStoredTokens does
};

}  // namespace kesu::hub
