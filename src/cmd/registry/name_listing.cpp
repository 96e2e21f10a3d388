#include "cmd/registry/name_listing.hpp"

#include <iostream>
#include <vector>

#include "config/config.hpp"
#include "hub/call_kesu_hub.hpp"
#include "hub/records.hpp"
#include "hub/reindent.hpp"
#include "hub/text.hpp"

namespace kesu::cmd::registry {

void PrintNameListing(const std::string& path, std::string_view notListLine) {
  const hub::HubAnswer answer = hub::CallKesuHub(config::Profile("serverurl") + path, hub::HttpVerb::Get, true);
  if (answer.status.code != 200) std::cout << "Server Error Encountered. Please contact Kesu support.\n";
  if (!hub::DecodeJson<std::vector<std::string>>(answer.body)) {
    std::cout << notListLine << '\n';
    return;
  }
  std::string redacted;
  if (auto printed = hub::PrintJson(hub::RedactStoredTokens(answer.body, redacted)); !printed) {
    std::cout << printed.error() << '\n';
  }
}

}  // namespace kesu::cmd::registry
