#include "cmd/shared/name_listing.hpp"

#include <ostream>
#include <vector>

#include "cli/output/output.hpp"
#include "cli/terminal.hpp"
#include "config/config.hpp"
#include "hub/answer_text.hpp"
#include "hub/call_kesu_hub.hpp"
#include "hub/reindent.hpp"

namespace kesu::cmd::shared {

std::optional<cache::Listing> PrintNameListing(std::ostream& out, const std::string& path, std::string_view notListLine,
                                               const cli::RecordOutput& records) {
  const hub::HubAnswer answer = hub::CallKesuHub(out, config::Profile("serverurl") + path, hub::HttpVerb::Get, true);
  if (answer.status.code != 200) out << "Server Error Encountered. Please contact Kesu support.\n";
  auto names = cache::ItemsFromNameList(answer.body);
  if (!names) {
    out << notListLine << '\n';
    return std::nullopt;
  }
  std::string redacted;
  const std::string_view body = hub::RedactStoredTokens(answer.body, redacted);
  if (records.Replaces()) {
    // The body decoded as a list of names: it is JSON.
    if (auto printed = cli::PrintRecords(out, body, records); !printed) {
      out << printed.error() << '\n';
      return std::nullopt;
    }
  } else {
    cli::HubTextStream shown(out);
    if (auto printed = hub::PrintJson(shown.Stream(), body); !printed) out << printed.error() << '\n';
  }
  if (answer.status.code != 200) return std::nullopt;
  return std::move(*names);
}

}  // namespace kesu::cmd::shared
