#include "cmd/shared/name_listing.hpp"

#include <ostream>
#include <vector>

#include "config/config.hpp"
#include "hub/call_kesu_hub.hpp"
#include "hub/records.hpp"
#include "hub/reindent.hpp"

namespace kesu::cmd::shared {

void PrintNameListing(std::ostream& out, const std::string& path, std::string_view notListLine) {
  const hub::HubAnswer answer = hub::CallKesuHub(out, config::Profile("serverurl") + path, hub::HttpVerb::Get, true);
  if (answer.status.code != 200) out << "Server Error Encountered. Please contact Kesu support.\n";
  if (!hub::DecodeJson<std::vector<std::string>>(answer.body)) {
    out << notListLine << '\n';
    return;
  }
  if (auto printed = hub::PrintJson(out, answer.body); !printed) out << printed.error() << '\n';
}

}  // namespace kesu::cmd::shared
