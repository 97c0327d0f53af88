/*
 * Picks player settings for this device from a rules document fetched over HTTP. loadCached() and
 * refreshInBackground() both send a document through parse() and applyRules(), which hands the
 * device's facts to select() and puts the first match in one process-wide state. effectivePref()
 * and current() read that state, so a preference of "auto" stays "auto" until a matching rule has
 * been applied. A refresh stores the document before it applies it, and a fetch that fails leaves
 * both the stored text and the current profile as they were.
 */
#include "services/device/device_profiles.h"

#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/preferences.h"
#include "platform/settings.h"
#include "utils/device_performance.h"

#include <cmath>

namespace ombrix {

using platform::OJson;

namespace {

struct ProfilesState {
  // Replaced as a whole by each applyRules(): a list in which no rule matches sets it back to
  // none.
  std::optional<DeviceProfile> current;
  bool refreshing = false;
};

ProfilesState& profilesState() {
  static ProfilesState s;
  return s;
}

// Gives the text in the form deviceText() produces, so matches() can compare with plain equality.
// A result of none reads there as "no such condition".
std::optional<QString> matchText(const OJson& match, const char* key) {
  const auto it = match.find(key);
  if (it == match.end() || !it->is_string()) return std::nullopt;
  const QString t = QString::fromStdString(it->get<std::string>()).trimmed().toLower();
  if (t.isEmpty() || t.size() > 64) return std::nullopt;
  return t;
}

std::optional<qint64> matchNumber(const OJson& match, const char* key) {
  const auto it = match.find(key);
  if (it == match.end() || !it->is_number()) return std::nullopt;
  if (it->is_number_integer()) return it->get<qint64>();
  const double d = it->get<double>();
  // Checked before the cast, because converting a double outside the range of qint64 is undefined.
  // Within it the fraction is dropped toward zero: 29.7 becomes 29.
  if (!std::isfinite(d) || std::fabs(d) > 9.0e15) return std::nullopt;
  return qint64(std::trunc(d));
}

std::optional<QString> selection(const OJson& rule, const char* key, std::initializer_list<const char*> allowed) {
  const auto it = rule.find(key);
  if (it == rule.end() || !it->is_string()) return std::nullopt;
  const QString t = QString::fromStdString(it->get<std::string>()).trimmed().toLower();
  if (t.isEmpty() || t.size() > 64) return std::nullopt;
  // A word outside the allowed list counts as not set, so an unknown engine name never reaches the
  // player settings through a rule.
  for (const char* a : allowed) {
    if (t == QLatin1String(a)) return t;
  }
  return std::nullopt;
}

bool isWellFormed(const std::optional<OJson>& doc) {
  if (!doc || !doc->is_object()) return false;
  const auto v = doc->find("v");
  const auto profiles = doc->find("profiles");
  // Compared as a double, so both 1 and 1.0 pass, while the string "1" does not.
  return v != doc->end() && v->is_number() && v->get<double>() == 1.0 && profiles != doc->end() && profiles->is_array();
}

QString deviceText(const std::optional<QString>& v) { return v ? v->trimmed().toLower() : QString(); }

void applyRules(const QList<DeviceProfileRule>& rules) {
  // The iOS machine name stands in when no model is reported, so "model" and "modelPrefix" rules
  // can match it too.
  const std::optional<QString> model = DevicePerformance::model() ? DevicePerformance::model() : DevicePerformance::iosMachine();
  profilesState().current = DeviceProfiles::select(rules, DevicePerformance::manufacturer(), model,
                                                   DevicePerformance::totalMemMb(), DevicePerformance::sdk());
}

platform::Task<std::optional<QString>> defaultFetch() {
  auto fetch = DeviceProfiles::fetchDocument();
  std::optional<QString> text = co_await fetch;
  co_return text;
}

}  // namespace

bool DeviceProfileRule::matches(const std::optional<QString>& deviceManufacturer, const std::optional<QString>& deviceModel,
                                int memMb, std::optional<int> deviceSdk) const {
  // A rule must name a maker, a model or a prefix. SDK or memory limits alone would otherwise
  // match devices of every kind.
  if (!manufacturer && !model && !modelPrefix) return false;
  const QString man = deviceText(deviceManufacturer);
  const QString mod = deviceText(deviceModel);
  if (manufacturer && *manufacturer != man) return false;
  if (model && *model != mod) return false;
  if (modelPrefix && !mod.startsWith(*modelPrefix)) return false;
  // An unreported SDK fails either bound instead of passing it. Both bounds are inclusive: sdkMin
  // 29 with sdkMax 30 takes 29 and 30.
  if (sdkMin && (!deviceSdk || *deviceSdk < *sdkMin)) return false;
  if (sdkMax && (!deviceSdk || *deviceSdk > *sdkMax)) return false;
  // The cap is inclusive too, and a device whose memory is not reported never meets it.
  if (ramMaxMb && (memMb <= 0 || memMb > *ramMaxMb)) return false;
  return true;
}

const std::optional<DeviceProfile>& DeviceProfiles::current() { return profilesState().current; }

QList<DeviceProfileRule> DeviceProfiles::parse(const QString& text) {
  QList<DeviceProfileRule> rules;
  try {
    if (text.size() > kMaxParseChars) return {};
    const std::optional<OJson> doc = platform::parseJson(text.toUtf8());
    if (!isWellFormed(doc)) return {};
    const OJson& profiles = (*doc)["profiles"];
    int seen = 0;
    for (const OJson& element : profiles) {
      // Skipped elements count as well, so the cap bounds the elements looked at, not the rules
      // kept.
      if (seen++ >= kMaxRules) break;
      if (!element.is_object()) continue;
      const auto match = element.find("match");
      if (match == element.end() || !match->is_object()) continue;
      DeviceProfileRule rule;
      rule.manufacturer = matchText(*match, "manufacturer");
      rule.model = matchText(*match, "model");
      rule.modelPrefix = matchText(*match, "modelPrefix");
      rule.sdkMin = matchNumber(*match, "sdkMin");
      rule.sdkMax = matchNumber(*match, "sdkMax");
      rule.ramMaxMb = matchNumber(*match, "ramMaxMb");
      rule.profile.r = selection(element, "renderer", {"embed", "copy"});
      rule.profile.live = selection(element, "live", {"mpv", "media3"});
      rule.profile.vod = selection(element, "vod", {"mpv", "media3"});
      // A rule that selects nothing is dropped here; kept, it could win in select() and hide a
      // useful rule further down.
      if (!rule.profile.r && !rule.profile.live && !rule.profile.vod) continue;
      rules.push_back(std::move(rule));
    }
  } catch (...) {
    return {};
  }
  return rules;
}

std::optional<DeviceProfile> DeviceProfiles::select(const QList<DeviceProfileRule>& rules,
                                                    const std::optional<QString>& manufacturer,
                                                    const std::optional<QString>& model, int memMb, std::optional<int> sdk) {
  for (const DeviceProfileRule& rule : rules) {
    if (rule.matches(manufacturer, model, memMb, sdk)) return rule.profile;
  }
  return std::nullopt;
}

QString DeviceProfiles::effectivePref(const QString& pref, bool isLive) {
  if (pref != QLatin1String("auto")) return pref;
  const auto& profile = profilesState().current;
  // A fixed choice has returned above; from here each way without a matched engine gives "auto"
  // back unchanged.
  if (!profile) return pref;
  const std::optional<QString>& chosen = isLive ? profile->live : profile->vod;
  return chosen ? *chosen : pref;
}

platform::Task<void> DeviceProfiles::loadCached() {
  try {
    const auto text = platform::Preferences::instance().getString(QString::fromLatin1(device_profile_keys::kDocument));
    if (text) applyRules(parse(*text));
  } catch (...) {
  }
  co_return;
}

QString DeviceProfiles::documentUrl() {
  const QString base = platform::AppSettings::webBase();
  if (base.isEmpty()) return {};
  return base + QStringLiteral("/player-profiles.json");
}

platform::Task<std::optional<QString>> DeviceProfiles::fetchDocument() {
  const QString url = documentUrl();
  // Also catches the empty URL that documentUrl() gives when no web base is set.
  if (!url.startsWith(QLatin1String("http"))) co_return std::nullopt;
  platform::HttpRequest req;
  req.url = url;
  req.connectTimeoutMs = kTimeoutMs;
  req.receiveTimeoutMs = kTimeoutMs;
  req.sendTimeoutMs = kTimeoutMs;
  req.totalTimeoutMs = 4 * kTimeoutMs;
  req.failOnErrorStatus = false;
  // The text may hold at most 65,536 characters, which is at most four bytes each.
  req.maxBodyBytes = 4LL * kMaxFetchChars;
  platform::TransferBudget::document().applyTo(req);
  try {
    const platform::HttpResult result = co_await platform::HttpClient::send(std::move(req));
    if (!result.ok() || result->status != 200 || result->body.isEmpty()) co_return std::nullopt;
    const QString text = QString::fromUtf8(result->body);
    if (text.size() > kMaxFetchChars) co_return std::nullopt;
    co_return text;
  } catch (...) {
    co_return std::nullopt;
  }
}

platform::Task<void> DeviceProfiles::refreshInBackground(Fetch fetch, Now now) {
  ProfilesState& s = profilesState();
  if (s.refreshing) co_return;
  // No co_await stands between the test and this line, so a second call on the same thread finds
  // the flag set while the first waits for its fetch.
  s.refreshing = true;
  try {
    const qint64 started = now ? now() : platform::Clock::nowMs();
    auto& prefs = platform::Preferences::instance();
    const qint64 last = prefs.getInt(QString::fromLatin1(device_profile_keys::kFetchedAt)).value_or(0);
    // A stored time later than now, as after the clock was set back, counts as stale; otherwise it
    // could block refreshes for a long time. With the 43,200,000 ms interval, an age of 43,199,999
    // skips the fetch and 43,200,000 makes it.
    if (!(started >= last && started - last < kRefreshEveryMs)) {
      Fetch doFetch = fetch ? std::move(fetch) : Fetch(&defaultFetch);
      const std::optional<QString> text = co_await doFetch();
      if (text && text->size() <= kMaxFetchChars) {
        const QList<DeviceProfileRule> rules = parse(*text);
        // parse() gives an empty list for a broken document and for a valid one without rules.
        // This test tells them apart, so a valid empty list is stored and clears the profile,
        // while a broken text changes nothing.
        if (isWellFormed(platform::parseJson(text->toUtf8()))) {
          auto& store = platform::Preferences::instance();
          // The time is written after the document: if storing the text fails, the old time stays
          // and the next call fetches again.
          if (store.setString(QString::fromLatin1(device_profile_keys::kDocument), *text) &&
              store.setInt(QString::fromLatin1(device_profile_keys::kFetchedAt), started)) {
            applyRules(rules);
          }
        }
      }
    }
  } catch (...) {
  }
  // Reached after success, a skipped fetch and a caught exception alike; left set, the flag would
  // block later refreshes in this process.
  profilesState().refreshing = false;
}

void DeviceProfiles::resetForTests() { profilesState() = ProfilesState{}; }

}  // namespace ombrix
