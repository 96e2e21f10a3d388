/*
 * Fetches a JSON array of names, echoes it re-indented, and hands the names back only for a 200
 * answer.
 */
#include "cmd/registry/name_listing.hpp"

#include <iostream>
#include <vector>

#include "config/config.hpp"
#include "hub/call_kesu_hub.hpp"
#include "hub/records.hpp"
#include "hub/reindent.hpp"
#include "hub/text.hpp"

namespace kesu::cmd::registry {

std::optional<std::vector<std::string>> PrintNameListing(const std::string& path, std::string_view notListLine) {
  const hub::HubAnswer answer = hub::CallKesuHub(config::Profile("serverurl") + path, hub::HttpVerb::Get, true);
  // This does not end the function: a 500 whose body is a list of names is still printed, and the
  // last check turns it into nullopt.
  if (answer.status.code != 200) std::cout << "Server Error Encountered. Please contact Kesu support.\n";
  auto names = hub::DecodeJson<std::vector<std::string>>(answer.body);
  if (!names) {
    std::cout << notListLine << '\n';
    return std::nullopt;
  }
  std::string redacted;
  // A printing error is only reported; the decoded names still go back for a 200.
  if (auto printed = hub::PrintJson(hub::RedactStoredTokens(answer.body, redacted)); !printed) {
    std::cout << printed.error() << '\n';
  }
  if (answer.status.code != 200) return std::nullopt;
  return std::move(*names);
}

}  // namespace kesu::cmd::registry
