// Device-profile rules: reading, matching, the 12-hour refresh and the real download.
#include "device_support.h"

#include "support/demo_server.h"
#include "support/loopback_server.h"

#include <QCoro/QCoroTask>

namespace ombrix::devtest {
namespace {

using test::CannedReply;
using test::LoopbackServer;

// Wraps rules in a version 1 document. The text is pasted in as raw JSON, so callers supply the
// commas between rules and may pass broken entries on purpose.
QString doc(const QString& profiles) { return QStringLiteral(R"({"v":1,"profiles":[%1]})").arg(profiles); }

// Stands for a download that brought nothing.
platform::Task<std::optional<QString>> fetchNothing() { co_return std::nullopt; }

TEST_F(DeviceTest, ParseReadsRulesAndDropsWhatItCannotUse) {
  const auto rules = DeviceProfiles::parse(doc(R"(
      {"match":{"manufacturer":"  ACME ","model":"Box","sdkMin":28.9,"ramMaxMb":"2048"},"live":"MEDIA3","note":"x"},
      {"match":{"manufacturer":"acme"},"note":"nothing selected"},
      {"match":{"manufacturer":"acme"},"renderer":"gpu","vod":" mpv "},
      {"match":"acme","live":"mpv"},
      "not a rule",
      {"match":{"modelPrefix":""},"live":"mpv"})"));
  // Of six entries the first, third and last survive, so rules[1] is the third one written above.
  // A rule is dropped when it selects no engine or renderer, when its match is no object, or when
  // it is no object itself.
  ASSERT_EQ(rules.size(), 3);
  // Match texts are trimmed and lower-cased while parsing, and so are engine names further down.
  EXPECT_EQ(rules[0].manufacturer, "acme");
  EXPECT_EQ(rules[0].model, "box");
  EXPECT_EQ(rules[0].sdkMin, 28);
  // A limit given as text is ignored, not converted, and the rule then stands without that limit.
  // A real number is accepted and cut, as 28.9 to 28.
  EXPECT_FALSE(rules[0].ramMaxMb);
  EXPECT_EQ(rules[0].profile.live, "media3");
  EXPECT_FALSE(rules[0].profile.vod);
  EXPECT_FALSE(rules[1].profile.r);  // "gpu" is no renderer; the rule keeps its VOD engine
  EXPECT_EQ(rules[1].profile.vod, "mpv");
  EXPECT_FALSE(rules[2].modelPrefix);  // an empty text counts as absent: it then matches nothing

  // A wrong outer shape, another version, broken JSON and an overlong text all give an empty list;
  // nothing is salvaged from such a document.
  for (const QString& bad : {QStringLiteral("[]"), QStringLiteral(R"({"v":2,"profiles":[]})"),
                             QStringLiteral(R"({"v":1,"profiles":{}})"), QStringLiteral("{"), QString(131073, ' ')}) {
    EXPECT_TRUE(DeviceProfiles::parse(bad).isEmpty());
  }

  QStringList many;
  for (int i = 0; i < 250; ++i) many << QStringLiteral(R"({"match":{"model":"m%1"},"live":"mpv"})").arg(i);
  const auto capped = DeviceProfiles::parse(doc(many.join(',')));
  // The cap keeps the first 200 rules in document order, m0 to m199, and drops the rest.
  ASSERT_EQ(capped.size(), 200);
  EXPECT_EQ(capped.last().model, "m199");
}

TEST_F(DeviceTest, RuleMatching) {
  // Rules go through parse so that matching is tried on normalised texts. value(0) returns an
  // empty rule if parsing gave none, so a bad row is reported and the list is not read out of
  // range.
  const auto rule = [](const char* match) {
    const auto rules = DeviceProfiles::parse(doc(QStringLiteral(R"({"match":%1,"live":"mpv"})").arg(QString::fromUtf8(match))));
    EXPECT_EQ(rules.size(), 1) << match;
    return rules.value(0);
  };
  struct Case {
    const char* match;
    // An empty optional is a fact the device did not report; for memory, 0 means the same.
    std::optional<QString> manufacturer, model;
    int mem;
    std::optional<int> sdk;
    bool matches;
  } cases[] = {
      {R"({"manufacturer":"Acme"})", QStringLiteral("  ACME "), std::nullopt, 0, std::nullopt, true},
      {R"({"manufacturer":"Acme"})", QStringLiteral("Acme Inc"), std::nullopt, 0, std::nullopt, false},
      {R"({"model":"box 2"})", std::nullopt, QStringLiteral("Box 2"), 0, std::nullopt, true},
      {R"({"modelPrefix":"box"})", std::nullopt, QStringLiteral("BOX-7"), 0, std::nullopt, true},
      {R"({"modelPrefix":"box"})", std::nullopt, std::nullopt, 0, std::nullopt, false},
      {R"({"sdkMin":28})", std::nullopt, std::nullopt, 0, 30, false},  // no maker or model: never
      {R"({"model":"b","sdkMin":28})", std::nullopt, QStringLiteral("b"), 0, std::nullopt, false},
      {R"({"model":"b","sdkMin":28})", std::nullopt, QStringLiteral("b"), 0, 28, true},
      {R"({"model":"b","sdkMax":28})", std::nullopt, QStringLiteral("b"), 0, 29, false},
      {R"({"model":"b","ramMaxMb":2048})", std::nullopt, QStringLiteral("b"), 0, std::nullopt, false},
      {R"({"model":"b","ramMaxMb":2048})", std::nullopt, QStringLiteral("b"), 2048, std::nullopt, true},
      {R"({"model":"b","ramMaxMb":2048})", std::nullopt, QStringLiteral("b"), 2049, std::nullopt, false},
  };
  for (const Case& c : cases) {
    // A condition on an unknown fact fails: ramMaxMb 2048 does not match memory 0, although 0 is
    // smaller. Limits are inclusive, so 2048 matches and 2049 does not. Makers and models must be
    // equal apart from case and outer spaces; only modelPrefix accepts a longer name.
    EXPECT_EQ(rule(c.match).matches(c.manufacturer, c.model, c.mem, c.sdk), c.matches) << c.match;
  }
}

TEST_F(DeviceTest, EffectivePrefFollowsTheFirstMatchingRule) {
  device({{"manufacturer", "Acme"}, {"model", "Box"}});
  // Both rules fit the device, but only the first is used. It names no VOD engine, and the gap is
  // not filled from the second, so VOD stays "auto".
  prefs->setString(device_profile_keys::kDocument, doc(R"(
      {"match":{"manufacturer":" acme "},"live":"MEDIA3"},
      {"match":{"manufacturer":"acme"},"vod":"media3"})"));
  QCoro::waitFor(DeviceProfiles::loadCached());
  ASSERT_TRUE(DeviceProfiles::current());
  // The second argument is true for live and false for VOD. A rule only replaces "auto"; a choice
  // such as "mpv" is returned unchanged.
  EXPECT_EQ(DeviceProfiles::effectivePref("auto", true), "media3");
  EXPECT_EQ(DeviceProfiles::effectivePref("auto", false), "auto");
  EXPECT_EQ(DeviceProfiles::effectivePref("mpv", true), "mpv");
}

TEST_F(DeviceTest, RefreshWaitsTwelveHoursAndStoresOnlyGoodDocuments) {
  device({{"manufacturer", "Acme"}});
  const qint64 now = 1'700'000'000'000;
  int fetches = 0;
  QString body = doc(R"({"match":{"manufacturer":"acme"},"live":"mpv"})");
  // The outer lambda is no coroutine: it counts the call and hands the current body by value to
  // the inner one. A later change of body therefore reaches the next fetch but not one already
  // started.
  const DeviceProfiles::Fetch fetch = [&]() -> platform::Task<std::optional<QString>> {
    ++fetches;
    return [](QString text) -> platform::Task<std::optional<QString>> { co_return text; }(body);
  };
  const auto at = [now](qint64 offset) { return [=] { return now + offset; }; };

  // This is 43,140,000 ms, one minute short of the 43,200,000 that make a stamp due.
  prefs->setInt(device_profile_keys::kFetchedAt, now - (12 * 3600 * 1000 - 60'000));  // 11 h 59 min ago
  QCoro::waitFor(DeviceProfiles::refreshInBackground(fetch, at(0)));
  EXPECT_EQ(fetches, 0);

  // If its age were taken as it is, a future stamp would block refreshes until the clock caught
  // up. It counts as due, and the fetch replaces it with the present time.
  prefs->setInt(device_profile_keys::kFetchedAt, now + 5000);  // a stamp in the future
  QCoro::waitFor(DeviceProfiles::refreshInBackground(fetch, at(0)));
  EXPECT_EQ(fetches, 1);
  EXPECT_EQ(prefs->getString(device_profile_keys::kDocument), body);
  EXPECT_EQ(prefs->getInt(device_profile_keys::kFetchedAt), now);
  // The new rules apply in the running process at once, not only after the next load.
  EXPECT_EQ(DeviceProfiles::effectivePref("auto", true), "mpv");

  // Malformed or oversized documents change nothing, and the stamp stays, so the next start
  // only fetches after 12 hours of the last good one.
  for (const QString& bad : {QStringLiteral(R"({"v":2})"), QStringLiteral("<html>"), QString(65537, ' ')}) {
    body = bad;
    QCoro::waitFor(DeviceProfiles::refreshInBackground(fetch, at(13LL * 3600 * 1000)));
  }
  // Three more fetches follow the first. The stamp never moved from its old place, so each call 13
  // hours later is due again.
  EXPECT_EQ(fetches, 4);
  EXPECT_EQ(prefs->getInt(device_profile_keys::kFetchedAt), now);
  EXPECT_EQ(DeviceProfiles::effectivePref("auto", true), "mpv");

  // A well-formed document without a usable rule is stored and clears the profile.
  body = doc(R"({"match":{"manufacturer":"acme"},"note":"nothing"})");
  QCoro::waitFor(DeviceProfiles::refreshInBackground(fetch, at(13LL * 3600 * 1000)));
  EXPECT_FALSE(DeviceProfiles::current());
  // The cleared document was stamped at 13 hours, so 30 hours is 17 later and the fetch is due. It
  // brings nothing, and the stored text survives.
  QCoro::waitFor(DeviceProfiles::refreshInBackground(&fetchNothing, at(30LL * 3600 * 1000)));
  EXPECT_EQ(prefs->getString(device_profile_keys::kDocument), body);
}

// The rules document comes from the maker's web site: 200 only, at most 65,536 characters.
TEST_F(DeviceTest, FetchDocumentOverHttp) {
  LoopbackServer site;
  qputenv("OMBRIX_WEB_BASE", site.url("").c_str());
  site.on("/player-profiles.json", CannedReply::text(doc(R"({"match":{"model":"x"},"live":"mpv"})").toStdString()));
  auto text = QCoro::waitFor(DeviceProfiles::fetchDocument());
  ASSERT_TRUE(text);
  EXPECT_EQ(DeviceProfiles::parse(*text).size(), 1);
  // This is one character over the limit. The document is refused whole, not cut.
  site.on("/player-profiles.json", CannedReply::text(std::string(65537, ' ')));
  EXPECT_FALSE(QCoro::waitFor(DeviceProfiles::fetchDocument()));
  site.on("/player-profiles.json", CannedReply::text("{}", 404));
  EXPECT_FALSE(QCoro::waitFor(DeviceProfiles::fetchDocument()));
  // With no base address set there is nowhere to ask, and the result is empty.
  qunsetenv("OMBRIX_WEB_BASE");
  EXPECT_FALSE(QCoro::waitFor(DeviceProfiles::fetchDocument()));

  // The demo site's own rules pick the engines for its demo box.
  test::DemoServer demo;
  qputenv("OMBRIX_WEB_BASE", demo.baseUrl().c_str());
  device({{"manufacturer", "Ombrix Demo"}, {"model", "box-2"}});
  // Called without arguments, it uses the real download and clock. The test's preferences hold no
  // stamp yet, so the fetch is due at once.
  QCoro::waitFor(DeviceProfiles::refreshInBackground());
  // Cleared before the assertion, which would leave the test early on failure and let the address
  // leak into later tests.
  qunsetenv("OMBRIX_WEB_BASE");
  ASSERT_TRUE(DeviceProfiles::current());
  EXPECT_EQ(DeviceProfiles::current()->r, "copy");
  EXPECT_EQ(DeviceProfiles::effectivePref("auto", false), "mpv");
}

}  // namespace
}  // namespace ombrix::devtest
