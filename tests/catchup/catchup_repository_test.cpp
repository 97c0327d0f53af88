/*
 * Checks the catch-up repository: settings kept per panel fingerprint, the panel's clock offset
 * and the programme listing with its cache. The repository is one process-wide object, so the
 * fixture gives it private preferences and clears cache and hooks around each test. ManualFetch
 * stands in for the listing request and lets a test decide when and how each call ends, which
 * makes cancelling, sharing and failing repeatable. Cache and offset ages follow a FakeClock. The
 * last test sets no hooks and talks to a demo panel over HTTP.
 */
#include "services/catchup/catchup_repository.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QTemporaryDir>

#include "platform/fake_clock.h"
#include "platform/preferences.h"
#include "platform/async_event.h"
#include "services/catchup/catchup_url.h"
#include "support/demo_server.h"
#include "support/task_outcome.h"
#include "support/test_helpers.h"

using namespace ombrix;

namespace {

// The process-wide repository with a private preferences file and test hooks, put back after.
class CatchupRepoFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    prefs = std::make_unique<ombrix::testing::CountingPrefs>(dir.filePath(QStringLiteral("prefs.db")));
    // A listing left in the cache by an earlier test would be served here without a fetch.
    repo().clearCache();
    repo().setPreferences(prefs.get());
  }
  void TearDown() override {
    repo().clearCache();
    // The repository holds a plain pointer to prefs, which dies with the fixture, so it has to be
    // taken back first.
    repo().setPreferences(nullptr);
    repo().setListingFetch({});
    repo().setClockFetch({});
    repo().setGuideFallback({});
  }
  static CatchupRepository& repo() { return CatchupRepository::instance(); }

  // Declared before prefs and therefore destroyed after it, so the folder outlives the open
  // preferences file.
  QTemporaryDir dir;
  std::unique_ptr<ombrix::testing::CountingPrefs> prefs;
};

// The result is dereferenced unchecked, so id has to be one that fromParts() accepts, such as a
// number.
CatchupCreds credsFor(const char* id) {
  return *catchup_url::fromParts(QStringLiteral("http://127.0.0.1:1"), QStringLiteral("u"), QStringLiteral("p"),
                                 QString::fromLatin1(id));
}

Channel repoChannel(const char* id) {
  ChannelFields f;
  f.id = QString::fromLatin1(id);
  f.name = QStringLiteral("Channel ") + f.id;
  return Channel(f);
}

CatchupProgramme repoProgramme(qint64 start) {
  CatchupProgramme p;
  p.startSec = start;
  p.stopSec = start + 600;
  p.title = QStringLiteral("P");
  return p;
}

// A listing fetch the test finishes by hand.
struct ManualFetch {
  // Shared by the test and the waiting coroutine. Set items or failure first and done last, since
  // run() reads them as soon as done wakes it.
  struct Call {
    QString streamId;
    platform::CancelToken token;
    AsyncEventPtr done = std::make_shared<AsyncEvent>();
    QList<CatchupProgramme> items;
    std::optional<CatchupErrorKind> failure;
  };
  std::vector<std::shared_ptr<Call>> calls;

  // Static and with the call passed by value, so the coroutine frame keeps the call alive by
  // itself. The token is not watched: a cancelled call still waits for done.
  static platform::Task<QList<CatchupProgramme>> run(std::shared_ptr<Call> call) {
    co_await call->done->wait();
    if (call->failure) throw CatchupException(*call->failure);
    QList<CatchupProgramme> items = call->items;
    co_return items;
  }
  CatchupRepository::ListingFetch fn() {
    // Records the call before any waiting, so a test can look at calls right after load(). It
    // captures this, so the ManualFetch has to outlive each load that uses the hook.
    return [this](CatchupCreds creds, platform::CancelToken token, int, qint64) {
      auto call = std::make_shared<Call>();
      call->streamId = creds.streamId;
      call->token = token;
      calls.push_back(call);
      return run(call);
    };
  }
};

// The failure kind of a load.
std::optional<CatchupErrorKind> failureOf(platform::Task<CatchupListing> task) {
  const auto out = ombrix::testing::waitOutcome(std::move(task));
  const auto e = out.errorAs<CatchupException>();
  if (!e) return std::nullopt;
  return e->kind();
}

platform::Task<std::optional<ServerClock>> kyivClockAt(qint64 t) {
  // The panel's wall clock reads two hours and 20 seconds ahead of t. The tests expect 7200, so
  // the odd seconds must be rounded away.
  co_return ServerClock{t, t + 7200 + 20, QStringLiteral("Europe/Kyiv")};
}

}  // namespace

TEST_F(CatchupRepoFixture, SettingsReadBackWithTheirFallbacks) {
  const QString fp = QStringLiteral("abc");
  EXPECT_EQ(repo().loadPrefs(fp), (CatchupPrefs{0, false, CatchupForm::path, false, {}, {}, {}, false}));

  // Stored values are not trusted as they are: 20 hours is limited to 14, "Query" fails on its
  // capital letter and falls back to path, and "true" is not the mark that counts as a success.
  prefs->setInt(QStringLiteral("catchup_shift_abc"), 20);
  prefs->setString(QStringLiteral("catchup_form_abc"), QStringLiteral("Query"));
  prefs->setString(QStringLiteral("catchup_ok_abc"), QStringLiteral("true"));
  prefs->setString(QStringLiteral("catchup_off_abc"), QStringLiteral("3600@100"));
  prefs->setString(QStringLiteral("catchup_zone_abc"), QString());
  CatchupPrefs p = repo().loadPrefs(fp);
  EXPECT_EQ(p.shiftHours, 14);
  EXPECT_EQ(p.form, CatchupForm::path);
  EXPECT_FALSE(p.hadSuccess);
  // The entry reads offset@time, both in seconds.
  EXPECT_EQ(p.storedOffsetSec, 3600);
  EXPECT_EQ(p.storedOffsetAtSec, 100);
  // zoneKnown says that a zone entry exists, storedZone whether it names a zone.
  EXPECT_TRUE(p.zoneKnown);
  EXPECT_FALSE(p.storedZone);

  // A shift stored as text instead of an integer counts as none.
  prefs->setString(QStringLiteral("catchup_shift_abc"), QStringLiteral("3"));
  EXPECT_EQ(repo().loadPrefs(fp).shiftHours, 0);
  // Each breaks one rule: both parts must be numbers, the time must not be 0, the offset must be
  // in range, and there must be exactly one "@".
  for (const char* bad : {"x@1", "@5", "3600@0", "60000@5", "3600", "3600@1@2"}) {
    prefs->setString(QStringLiteral("catchup_off_abc"), QString::fromLatin1(bad));
    EXPECT_FALSE(repo().loadPrefs(fp).storedOffsetSec) << bad;
  }

  repo().saveShift(fp, -30);
  repo().saveExactDuration(fp);
  repo().markSuccess(fp, CatchupForm::query);
  repo().saveOffset(fp, -1800, QStringLiteral("America/Sao_Paulo"));
  repo().saveNegative(fp, QStringLiteral("{}"));
  p = repo().loadPrefs(fp);
  // The lower limit differs from the upper one: -30 becomes -12, while 20 became 14 above.
  EXPECT_EQ(p.shiftHours, -12);
  EXPECT_TRUE(p.exactDuration);
  EXPECT_EQ(p.form, CatchupForm::query);
  EXPECT_TRUE(p.hadSuccess);
  EXPECT_EQ(p.storedOffsetSec, -1800);
  EXPECT_EQ(p.storedZone, QStringLiteral("America/Sao_Paulo"));
  EXPECT_EQ(repo().loadNegative(fp), QStringLiteral("{}"));
  EXPECT_FALSE(repo().loadNegative(QStringLiteral("other")));
}

TEST_F(CatchupRepoFixture, StoredPanelOffsetIsReusedForTwelveHours) {
  platform::FakeClock clock(1'700'000'000'000);
  const qint64 now = 1'700'000'000;
  int measured = 0;
  repo().setClockFetch([&measured, now](CatchupCreds) {
    ++measured;
    return kyivClockAt(now);
  });
  CatchupPrefs stored;
  stored.storedOffsetSec = 3600;
  stored.storedZone = QStringLiteral("Europe/Berlin");
  stored.zoneKnown = true;
  struct Case {
    qint64 age;
    bool zoneKnown;
    qint64 expected;
    int measurements;
  };
  // 43200 s are twelve hours, and the limit itself is already too old. An unknown zone or a time
  // in the future (age -5) also forces a measurement. 3600 can only come from the stored value and
  // 7200 only from the clock hook.
  for (const Case& k : {Case{43199, true, 3600, 0}, Case{43200, true, 7200, 1}, Case{10, false, 7200, 1},
                        Case{-5, true, 7200, 1}}) {
    measured = 0;
    // The decision rests on the settings passed in, so a measurement saved by an earlier case does
    // not spare the next one.
    CatchupPrefs p = stored;
    p.storedOffsetAtSec = now - k.age;
    p.zoneKnown = k.zoneKnown;
    EXPECT_EQ(QCoro::waitFor(repo().panelOffset(credsFor("1"), p, QStringLiteral("fp"))), k.expected) << k.age;
    EXPECT_EQ(measured, k.measurements) << k.age;
  }
  EXPECT_EQ(repo().measuredZone(QStringLiteral("fp")), QStringLiteral("Europe/Kyiv"));
  // Saved with the time of the measurement, from which the next twelve hours count.
  EXPECT_EQ(prefs->text("catchup_off_fp"), QStringLiteral("7200@%1").arg(now));
  EXPECT_EQ(prefs->text("catchup_zone_fp"), QStringLiteral("Europe/Kyiv"));
}

TEST_F(CatchupRepoFixture, ListingCacheInFlightCancelAndGuideFallback) {
  platform::FakeClock clock(1'700'000'000'000);
  ManualFetch fetch;
  repo().setListingFetch(fetch.fn());
  QList<CatchupProgramme> guide;
  // Captured by reference, so assigning guide later changes what the fallback returns.
  repo().setGuideFallback([&guide](const Channel&, qint64) { return guide; });

  // A, then B before A answered: A's request is cancelled and its caller sees "network".
  auto a = repo().load(repoChannel("1"), credsFor("1"), {}, 3, QStringLiteral("fp"));
  auto b = repo().load(repoChannel("2"), credsFor("2"), {}, 3, QStringLiteral("fp"));
  ASSERT_EQ(fetch.calls.size(), 2u);
  // Cancelling only marks the token; the test then ends call 0 itself, as a real request would do
  // on cancel.
  EXPECT_TRUE(fetch.calls[0]->token.isCancelled());
  fetch.calls[0]->failure = CatchupErrorKind::network;
  fetch.calls[0]->done->set();
  EXPECT_EQ(failureOf(std::move(a)), CatchupErrorKind::network);
  fetch.calls[1]->items = {repoProgramme(1'699'990'000)};
  // The offset of the listing is clockStartSec minus startSec, here 3600.
  fetch.calls[1]->items[0].clockStartSec = 1'699'990'000 + 3600;
  fetch.calls[1]->done->set();
  const CatchupListing listing = QCoro::waitFor(std::move(b));
  EXPECT_EQ(listing.items.size(), 1);
  EXPECT_EQ(listing.serverOffsetSec, 3600);
  EXPECT_FALSE(listing.limited);

  // Served from the cache for 600 s, then asked again.
  clock.advance(599'000);
  EXPECT_EQ(QCoro::waitFor(repo().load(repoChannel("2"), credsFor("2"), {}, 3, QStringLiteral("fp"))).items.size(), 1);
  EXPECT_EQ(fetch.calls.size(), 2u);
  // Now exactly 600 s old, which is no longer fresh, so a third request goes out.
  clock.advance(1000);
  auto again = repo().load(repoChannel("2"), credsFor("2"), {}, 3, QStringLiteral("fp"));
  ASSERT_EQ(fetch.calls.size(), 3u);
  // Two callers of one channel share the request.
  auto joined = repo().load(repoChannel("2"), credsFor("2"), {}, 3, QStringLiteral("fp"));
  EXPECT_EQ(fetch.calls.size(), 3u);
  fetch.calls[2]->failure = CatchupErrorKind::server;
  // Has to be filled before done is set, because the fallback is asked when the fetch fails.
  guide = {repoProgramme(1'699'999'000)};
  fetch.calls[2]->done->set();
  const CatchupListing limited = QCoro::waitFor(std::move(again));
  EXPECT_TRUE(limited.limited);
  EXPECT_FALSE(limited.failed);
  EXPECT_EQ(QCoro::waitFor(std::move(joined)).items.size(), 1);

  // The guide fallback is not kept; a failure without a guide gives a failed empty listing.
  guide.clear();
  // The clock has not moved since the limited listing, so a fourth request shows that it was not
  // cached.
  auto failing = repo().load(repoChannel("2"), credsFor("2"), {}, 3, QStringLiteral("fp"));
  ASSERT_EQ(fetch.calls.size(), 4u);
  fetch.calls[3]->failure = CatchupErrorKind::timeout;
  fetch.calls[3]->done->set();
  const CatchupListing failed = QCoro::waitFor(std::move(failing));
  EXPECT_TRUE(failed.failed);
  EXPECT_TRUE(failed.items.isEmpty());

  // A login failure reaches the caller; a caller that lost interest sees "network".
  auto auth = repo().load(repoChannel("3"), credsFor("3"), {}, 3, QStringLiteral("fp"));
  fetch.calls[4]->failure = CatchupErrorKind::auth;
  fetch.calls[4]->done->set();
  EXPECT_EQ(failureOf(std::move(auth)), CatchupErrorKind::auth);
  bool lost = false;
  auto gone = repo().load(repoChannel("4"), credsFor("4"), [&lost] { return lost; }, 3, QStringLiteral("fp"));
  // Interest is lost after the request went out. The answer itself is good, yet the caller must
  // not receive it.
  lost = true;
  fetch.calls[5]->items = {repoProgramme(1'699'990'000)};
  fetch.calls[5]->done->set();
  EXPECT_EQ(failureOf(std::move(gone)), CatchupErrorKind::network);
}

TEST_F(CatchupRepoFixture, DemoPanelListingAndClock) {
  test::DemoServer demo;
  platform::FakeClock clock(QDateTime::currentMSecsSinceEpoch());
  const QString server = QString::fromStdString(demo.baseUrl()) + QStringLiteral("/zoned");
  int archiveId = 0;
  // Takes the first live channel with an archive; archiveId stays 0 if there is none, and the
  // ASSERT below stops the test.
  for (const auto& item : demo.catalog().live) {
    if (item.archiveDays > 0) {
      archiveId = item.id;
      break;
    }
  }
  ASSERT_GT(archiveId, 0);
  const CatchupCreds creds = *catchup_url::fromParts(server, QStringLiteral("demo"), QStringLiteral("demo"),
                                                     QString::number(archiveId));
  const CatchupListing listing =
      QCoro::waitFor(repo().load(repoChannel("x"), creds, {}, 3, QStringLiteral("zoned")));
  ASSERT_FALSE(listing.items.isEmpty());
  ASSERT_TRUE(listing.serverOffsetSec);
  // Berlin is 3600 s ahead of UTC in winter and 7200 s in summer. The test runs on today's date,
  // so both are right.
  EXPECT_TRUE(*listing.serverOffsetSec == 3600 || *listing.serverOffsetSec == 7200);

  const std::optional<qint64> offset =
      QCoro::waitFor(repo().panelOffset(creds, CatchupPrefs{}, QStringLiteral("zoned")));
  ASSERT_TRUE(offset);
  EXPECT_TRUE(*offset == 3600 || *offset == 7200);
  EXPECT_EQ(repo().measuredZone(QStringLiteral("zoned")), QStringLiteral("Europe/Berlin"));
}
