// The backend's five sync functions over an in-memory group store, so that two players on
// one machine can pair and keep favourites and watch history in step:
// "sync-pair-start", "sync-pair-claim", "sync-state-push", "sync-state-pull" and
// "sync-devices-manage". A plain route, POST /demo/sync/link {"macs": [...]} (API key
// checked), puts devices into one group without codes; their device calls then report it.
#include "demo_sync.h"

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <ctime>
#include <random>

#include "demo_registry.h"

namespace demo {

using nlohmann::ordered_json;

namespace {

long long syncNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Splits the time into whole seconds for the calendar fields and a remainder for the fraction:
// 1500 gives "1970-01-01T00:00:01.500Z".
std::string isoOf(long long ms) {
  const std::time_t sec = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&sec, &tm);
  char buf[96];  // room for any int the fields may hold
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
  return buf;
}

// "YYYY-MM-DDTHH:MM:SS[.fff]Z" to ms; -1 when it does not read.
long long msOfIso(const std::string& text) {
  std::tm tm{};
  int ms = 0;
  char frac[16] = {0};
  // Six converted fields are enough, so the fraction may be missing; fewer mean the text is no
  // timestamp.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%9[0-9]", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, frac) < 6)
    return -1;
  // Pads or cuts the fraction to three digits: ".5" gives 500, ".123456" gives 123, and no
  // fraction gives 0 because the buffer starts zeroed.
  for (int i = 0; i < 3; ++i) ms = ms * 10 + (frac[i] >= '0' && frac[i] <= '9' ? frac[i] - '0' : 0);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // timegm takes the fields as UTC; mktime would shift them by the machine's time zone.
  return static_cast<long long>(timegm(&tm)) * 1000 + ms;
}

std::string randomText(const char* alphabet, size_t alphabetSize, int n) {
  // One generator per thread, seeded on the thread's first call, so concurrent handlers need no
  // lock for it.
  static thread_local std::mt19937 rng{std::random_device{}()};
  std::string out;
  for (int i = 0; i < n; ++i) out += alphabet[rng() % alphabetSize];
  return out;
}

std::string newCode() {
  static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  // The subtraction drops the terminating null, leaving 32 characters; I, O, 0 and 1 are not among
  // them.
  return randomText(kAlphabet, sizeof kAlphabet - 1, 6);
}

// A missing key and a value that is not a string both read as empty, so callers test for emptiness
// alone.
std::string text(const ordered_json& body, const char* key) {
  const auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Device identifiers compare trimmed and in upper case, as the player sends them.
std::string normalMac(std::string mac) {
  const auto first = mac.find_first_not_of(" \t");
  const auto last = mac.find_last_not_of(" \t");
  // Blank input becomes an empty string, which callers treat as no device at all; " aa:bb "
  // becomes "AA:BB" after the loop below.
  mac = first == std::string::npos ? std::string() : mac.substr(first, last - first + 1);
  for (char& c : mac) c = char(std::toupper(static_cast<unsigned char>(c)));
  return mac;
}

std::string macOf(const ordered_json& body) { return normalMac(text(body, "mac")); }

void reply(httplib::Response& res, const ordered_json& body, int status = 200) {
  replyJson(res, body.dump(), status);
}

void fail(httplib::Response& res, int status, const std::string& error) { reply(res, {{"error", error}}, status); }

// The request body as an object with a "mac"; answers 400 itself otherwise.
std::optional<ordered_json> bodyOf(const httplib::Request& req, httplib::Response& res) {
  // With exceptions turned off, malformed JSON yields a discarded value that is not an object, so
  // it gets the same 400 as a body without "mac".
  auto body = ordered_json::parse(req.body, nullptr, false);
  if (!body.is_object() || macOf(body).empty()) {
    fail(res, 400, "mac required");
    return std::nullopt;
  }
  return body;
}

// Creates the device record on first sight. The caller holds the store's mutex. Empty or absent
// fields leave the stored ones alone, so a request without a name does not wipe an earlier one.
void noteDevice(SyncGroups& store, const std::string& mac, const ordered_json& body) {
  SyncGroups::Device& d = store.deviceLocked(mac);
  if (const std::string name = text(body, "device_name"); !name.empty()) d.name = name;
  if (const std::string platform = text(body, "platform"); !platform.empty()) d.platform = platform;
  if (const std::string version = text(body, "app_version"); !version.empty()) d.appVersion = version;
  d.lastSeenMs = syncNowMs();
}

// The caller's group when the device belongs to the group it names; answers 401 otherwise.
SyncGroups::Group* memberGroup(SyncGroups& store, const ordered_json& body, httplib::Response& res) {
  const std::string mac = macOf(body);
  const std::string gid = text(body, "sync_group_id");
  const auto it = store.groups.find(gid);
  if (gid.empty() || it == store.groups.end() || !it->second.macs.count(mac)) {
    fail(res, 401, "device is not a member of this sync group");
    return nullptr;
  }
  store.deviceLocked(mac).lastSeenMs = syncNowMs();
  return &it->second;
}

ordered_json devicesOf(const SyncGroups& store, const SyncGroups::Group& group) {
  ordered_json list = ordered_json::array();
  for (const std::string& mac : group.macs) {
    const auto it = store.devices.find(mac);
    // Looked up with find because the store is const here; an address without a device record is
    // left out of the list.
    if (it == store.devices.end()) continue;
    const auto& d = it->second;
    list.push_back({{"id", d.id},
                    {"mac", mac},
                    {"device_name", d.name},
                    {"platform", d.platform},
                    {"app_version", d.appVersion},
                    {"last_seen_at", isoOf(d.lastSeenMs)}});
  }
  return list;
}

// Rows are keyed by their "stream_url", and an upsert replaces the whole stored row rather than
// merging fields. The stamp is the server's time, whatever times the row itself carries. Rows
// without a URL are skipped.
void applyUpserts(std::map<std::string, SyncGroups::Row>& rows, const ordered_json& body, const char* key, long long now) {
  const auto it = body.find(key);
  if (it == body.end() || !it->is_array()) return;
  for (const auto& row : *it) {
    if (!row.is_object() || text(row, "stream_url").empty()) continue;
    rows[text(row, "stream_url")] = SyncGroups::Row{row, now};
  }
}

// The list holds bare URLs, not rows; a URL that is not stored is ignored.
void applyDeletes(std::map<std::string, SyncGroups::Row>& rows, const ordered_json& body, const char* key) {
  const auto it = body.find(key);
  if (it == body.end() || !it->is_array()) return;
  for (const auto& url : *it)
    if (url.is_string()) rows.erase(url.get<std::string>());
}

// A negative time selects all rows. Otherwise the comparison is strict: a row stamped 5000 is
// returned for 4999 but not for 5000.
ordered_json rowsSince(const std::map<std::string, SyncGroups::Row>& rows, long long sinceMs) {
  ordered_json list = ordered_json::array();
  for (const auto& [url, row] : rows)
    if (sinceMs < 0 || row.updatedMs > sinceMs) list.push_back(row.value);
  return list;
}

void installSync(Context& ctx) {
  // Each handler below captures this pointer, so they work on one store that stays alive as long
  // as they do.
  auto store = sharedState<SyncGroups>(ctx, "sync");

  addFunction("sync-pair-start", [store](const httplib::Request& req, httplib::Response& res) {
    const auto body = bodyOf(req, res);
    if (!body) return;
    // Held until the handler returns, because the helpers and the Locked methods below rely on it
    // and do not lock themselves.
    std::lock_guard lock(store->mutex);
    const std::string mac = macOf(*body);
    noteDevice(*store, mac, *body);
    // A device that already has a group gets a code for that group, which is how further devices
    // join; otherwise it becomes the first member of a new one.
    std::string gid = store->groupOfLocked(mac).value_or(std::string());
    if (gid.empty()) {
      gid = store->newGroupLocked();
      store->groups[gid].macs.insert(mac);
    }
    std::string code = newCode();
    while (store->codes.count(code)) code = newCode();
    // The lifetime is in seconds and the clock in milliseconds: 300 becomes 300000.
    store->codes[code] = SyncGroups::Code{gid, syncNowMs() + SyncGroups::kCodeLifetimeSec * 1000, false};
    reply(res, {{"code", code}, {"sync_group_id", gid}, {"expires_in_sec", SyncGroups::kCodeLifetimeSec}});
  });

  addFunction("sync-pair-claim", [store](const httplib::Request& req, httplib::Response& res) {
    const auto body = bodyOf(req, res);
    if (!body) return;
    const std::string code = text(*body, "code");
    if (code.size() != 6) return fail(res, 400, "invalid code");
    std::lock_guard lock(store->mutex);
    const auto it = store->codes.find(code);
    if (it == store->codes.end()) return fail(res, 404, "code not found");
    if (it->second.used) return fail(res, 409, "code already used");
    if (it->second.expiresMs < syncNowMs()) return fail(res, 410, "code expired");
    auto group = store->groups.find(it->second.group);
    if (group == store->groups.end()) return fail(res, 404, "code not found");
    const std::string mac = macOf(*body);
    // A device that is already a member may claim even when the group is full; a newcomer to a
    // group of five gets 409.
    if (!group->second.macs.count(mac) && int(group->second.macs.size()) >= SyncGroups::kMaxDevices)
      return fail(res, 409, "this group already has the maximum number of devices");
    // Marked only after the checks above have passed, so a refused claim does not use up the code.
    it->second.used = true;
    noteDevice(*store, mac, *body);
    if (!group->second.macs.count(mac)) {
      // Leaving first keeps the device in one group at most, which groupOfLocked relies on when it
      // returns the first match. Only set members are erased, so the group iterator stays valid.
      store->leaveLocked(mac);
      group->second.macs.insert(mac);
    }
    // The rows of the group the device left are not carried over, hence the two zero counts.
    reply(res, {{"sync_group_id", group->first}, {"merged_rows", {{"favorites", 0}, {"history", 0}}}});
  });

  addFunction("sync-state-push", [store](const httplib::Request& req, httplib::Response& res) {
    const auto body = bodyOf(req, res);
    if (!body) return;
    std::lock_guard lock(store->mutex);
    SyncGroups::Group* group = memberGroup(*store, *body, res);
    if (!group) return;
    // One time stamps every row of this push and is also the reply's server_time, so a pull with
    // that value as "since" does not return these same rows.
    const long long now = syncNowMs();
    applyUpserts(group->favorites, *body, "favorites_upsert", now);
    // Deletes run after upserts, so a URL found in both lists ends up removed.
    applyDeletes(group->favorites, *body, "favorites_delete");
    applyUpserts(group->history, *body, "history_upsert", now);
    applyDeletes(group->history, *body, "history_delete");
    reply(res, {{"ok", true}, {"server_time", isoOf(now)}});
  });

  addFunction("sync-state-pull", [store](const httplib::Request& req, httplib::Response& res) {
    const auto body = bodyOf(req, res);
    if (!body) return;
    std::lock_guard lock(store->mutex);
    SyncGroups::Group* group = memberGroup(*store, *body, res);
    if (!group) return;
    const std::string since = text(*body, "since");
    // An unreadable time also gives -1 and so leads to a full pull, as a missing one does.
    const long long sinceMs = since.empty() ? -1 : msOfIso(since);
    reply(res, {{"favorites", rowsSince(group->favorites, sinceMs)},
                {"watch_history", rowsSince(group->history, sinceMs)},
                {"devices", devicesOf(*store, *group)},
                {"server_time", isoOf(syncNowMs())}});
  });

  addFunction("sync-devices-manage", [store](const httplib::Request& req, httplib::Response& res) {
    const auto body = bodyOf(req, res);
    if (!body) return;
    std::lock_guard lock(store->mutex);
    SyncGroups::Group* group = memberGroup(*store, *body, res);
    if (!group) return;
    const std::string action = text(*body, "action");
    // Answered before the target lookup, since listing needs no target.
    if (action == "list") return reply(res, {{"devices", devicesOf(*store, *group)}});
    const std::string target = text(*body, "target_device_id");
    std::string targetMac;
    for (const std::string& mac : group->macs)
      if (store->devices.count(mac) && store->devices[mac].id == target) targetMac = mac;
    if (targetMac.empty()) return fail(res, 404, "device not found");
    if (action == "unlink") {
      // Ends the membership only; the device record keeps its id and name for a later pairing. A
      // device may name itself as the target.
      group->macs.erase(targetMac);
      return reply(res, {{"ok", true}});
    }
    if (action == "rename") {
      const std::string name = text(*body, "device_name");
      if (name.empty()) return fail(res, 400, "device_name required");
      store->devices[targetMac].name = name;
      return reply(res, {{"ok", true}});
    }
    fail(res, 400, "unknown action");
  });

  const std::string apiKey = ctx.apiKey;
  ctx.server.Post("/demo/sync/link", [store, apiKey](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("apikey") != apiKey) return fail(res, 401, "invalid api key");
    const auto body = ordered_json::parse(req.body, nullptr, false);
    std::set<std::string> macs;
    // The tests must keep this order: on a const value, the subscript is only valid for a key that
    // exists.
    if (body.is_object() && body.contains("macs") && body["macs"].is_array())
      for (const auto& m : body["macs"])
        if (m.is_string() && !normalMac(m.get<std::string>()).empty()) macs.insert(normalMac(m.get<std::string>()));
    if (macs.empty()) return fail(res, 400, "macs required");
    // Called without holding the mutex, since link takes it itself and std::mutex cannot be locked
    // twice by one thread.
    reply(res, {{"sync_group_id", store->link(macs)}});
  });
}

const Module kSync("sync", &installSync);

}  // namespace

// For callers that do not hold the mutex. It normalises the address first, while groupOfLocked
// expects that done already.
std::optional<std::string> SyncGroups::groupOf(const std::string& mac) const {
  std::lock_guard lock(mutex);
  return groupOfLocked(normalMac(mac));
}

std::optional<std::string> SyncGroups::groupOfLocked(const std::string& mac) const {
  for (const auto& [gid, group] : groups)
    if (group.macs.count(mac)) return gid;
  return std::nullopt;
}

// A group that becomes empty stays in the map with its rows, so an unexpired code for it can still
// be claimed.
void SyncGroups::leaveLocked(const std::string& mac) {
  for (auto& [gid, group] : groups) group.macs.erase(mac);
}

std::string SyncGroups::newGroupLocked() {
  static const char kHex[] = "0123456789abcdef";
  std::string gid = "grp-" + randomText(kHex, 16, 16);
  // The subscript alone creates the empty group, so the returned id can be found at once.
  groups[gid];
  return gid;
}

SyncGroups::Device& SyncGroups::deviceLocked(const std::string& mac) {
  Device& d = devices[mac];
  // An empty id marks a record just created by the subscript. Ids count up as "dev-1", "dev-2" and
  // do not change afterwards.
  if (d.id.empty()) d.id = "dev-" + std::to_string(nextId++);
  return d;
}

// Expects normalised addresses, as the link route supplies them; otherwise later lookups would
// miss the devices.
std::string SyncGroups::link(const std::set<std::string>& macs) {
  std::lock_guard lock(mutex);
  const std::string gid = newGroupLocked();
  for (const std::string& mac : macs) {
    leaveLocked(mac);
    deviceLocked(mac).lastSeenMs = syncNowMs();
    groups[gid].macs.insert(mac);
  }
  return gid;
}

}  // namespace demo
