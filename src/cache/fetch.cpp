// Fetching a set from the hub within a time bound. Device and group pages
// have no fixed layout and no stated end, so pages are asked for until one is
// empty, brings nothing new (a hub that ignores the index), is shorter than
// the first (the last page), or the bound or the page limit is reached. Every
// request gets what is left of the bound as its own time limit, so a hub that
// never answers costs the bound and no more.
#include <set>
#include <string>

#include "cache/fleet_cache.hpp"
#include "hub/escape.hpp"
#include "hub/request.hpp"
#include "net/loader.hpp"

namespace kesu::cache {
namespace {

using Steady = std::chrono::steady_clock;

constexpr int kPageSize = 1000;
constexpr int kMaxPages = 20;

struct Budget {
  Steady::time_point deadline;
  // What is left, or nullopt when nothing is.
  std::optional<std::chrono::milliseconds> left() const {
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    if (rest.count() <= 0) return std::nullopt;
    return rest;
  }
};

// GETs `path` with the hub header set within the budget; the body of a 200
// answer, "" for a 404 when `notFoundIsEmpty`, else nullopt.
std::optional<std::string> get(const std::string& path, const Budget& budget, bool notFoundIsEmpty = false) {
  auto left = budget.left();
  if (!left) return std::nullopt;
  hub::HubRequest request;
  request.path = path;
  request.timeout = *left;
  auto answer = hub::Request(request);
  if (!answer || answer->bodyError) return std::nullopt;
  if (answer->status == 404 && notFoundIsEmpty) return std::string();
  if (answer->status != 200) return std::nullopt;
  return std::move(answer->body);
}

// All pages of a listing whose query takes index and pageSize.
// A 404 counts as an empty page when `notFoundIsEmpty` (the device listing's "No devices Found.").
std::optional<Listing> fetchPages(const std::string& path, int firstIndex, bool notFoundIsEmpty, const Budget& budget,
                                  std::optional<Listing> (*readPage)(std::string_view, Deadline)) {
  Listing all;
  std::set<std::string> seen;
  size_t firstCount = 0;
  for (int page = 0; page < kMaxPages; ++page) {
    auto body = get(path + "?index=" + std::to_string(firstIndex + page) + "&pageSize=" + std::to_string(kPageSize),
                    budget, notFoundIsEmpty);
    if (!body && page > 0 && !budget.left()) {
      all.cut = true;  // the pages read so far, cut by the bound
      break;
    }
    if (!body) return std::nullopt;
    const auto records = readPage(*body, budget.deadline);
    if (!records) return std::nullopt;
    const std::vector<Item>& items = records->items;
    size_t added = 0;
    for (const auto& item : items) {
      if (!seen.insert(item.value).second) continue;
      if (!all.Add(item.value, item.description)) break;
      ++added;
    }
    all.cut = all.cut || records->cut;
    if (page == 0) firstCount = items.size();
    if (all.cut || items.empty() || added == 0 || items.size() < firstCount) break;
  }
  return all;
}

std::optional<Listing> fetchNames(const std::string& path, const Budget& budget) {
  auto body = get(path, budget);
  if (!body) return std::nullopt;
  return ItemsFromNameList(*body, budget.deadline);
}

std::optional<Listing> fetch(Set set, std::string_view repository, const Budget& budget) {
  switch (set) {
    case Set::Devices:
      return fetchPages("/api/devices", 1, true, budget, ItemsFromDevicePage);
    case Set::Groups:
      return fetchPages("/api/groups", 0, false, budget, ItemsFromGroupPage);
    case Set::Repositories:
      return fetchNames("/api/registries/repositories", budget);
    case Set::Tags:
      return fetchNames(
          "/api/registries/repositories/images?" + hub::FormEncode({{"repository", std::string(repository)}}), budget);
  }
  return std::nullopt;
}

}  // namespace

void RememberPage(Set set, const std::expected<net::HttpResponse, hub::RequestError>& answer, bool fromStart,
                  int64_t pageSize) {
  if (!answer || answer->bodyError || answer->status != 200) return;
  auto listing = set == Set::Devices ? ItemsFromDevicePage(answer->body) : ItemsFromGroupPage(answer->body);
  if (!listing) return;
  const bool whole = fromStart && static_cast<int64_t>(listing->items.size()) < pageSize;
  StoreCurrent(set, *listing, whole);
}

std::vector<Item> FleetCache::Fetch(Set set, std::string_view repository, std::chrono::milliseconds bound) const {
  const Budget budget{Steady::now() + bound};
  std::optional<Entry> held = Read(set, repository);
  if (held && held->Fresh()) return std::move(held->items);
  // Loaded before the first request takes what is left of the bound as its
  // own time limit, so that loading (tens of milliseconds, more from a cold
  // disk) is spent inside the bound and not after it.
  if (budget.left() && !net::LoadModule()) return held ? std::move(held->items) : std::vector<Item>{};
  auto fetched = fetch(set, repository, budget);
  if (!fetched) return held ? std::move(held->items) : std::vector<Item>{};
  if (!budget.left()) {
    // Cut by the bound: what was read is worth keeping, not as a fresh set.
    if (held) {
      Merge(set, fetched->items, repository, true);
    } else {
      write(set, repository, Entry{fetched->items, {}, true});
    }
    return std::move(fetched->items);
  }
  Store(set, fetched->items, repository, fetched->cut);
  return std::move(fetched->items);
}

void FleetCache::FetchEach(Set set, std::string_view repository, std::chrono::milliseconds bound,
                           const ItemVisitor& visit) const {
  if (visitFresh(set, repository, visit)) return;
  for (const auto& item : Fetch(set, repository, bound)) visit(item.value, item.description);
}

}  // namespace kesu::cache
