/*
 * Drives EpgService through its public calls and checks what it loads, keeps on disk and asks of
 * the server. Guide XML reaches the service by two ways: guideFile scans it into a cache file that
 * a restore reads, or the loopback server hands it out to an update. Results are then read back
 * from entries, the data version, files in a temporary folder and the request count. The calls are
 * coroutines, so a test either blocks in QCoro::waitFor, which runs the event loop, or holds the
 * task and pumps events itself to act in mid-download.
 */
#include "epg_test_support.h"
#include "platform/clock.h"
#include "platform/fake_clock.h"
#include "platform/preferences.h"
#include "services/epg/epg_service.h"
#include "support/loopback_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace ombrix {
namespace {

using test::CannedReply;
using test::LoopbackServer;

// The name doubles as id and as the tail of the stream URL, so channels of one list need different
// names to stay distinct. Without a tvgId, only the name is left to match a guide by.
Channel channel(const QString& name, const std::optional<QString>& tvgId, const std::optional<QString>& group = {}) {
  ChannelFields f;
  f.id = name;
  f.name = name;
  f.streamUrl = QStringLiteral("http://example.invalid/") + name;
  f.tvgId = tvgId;
  f.groupTitle = group;
  return Channel(std::move(f));
}

// Builds cache file bytes by running the XML through the real scanner, so the tests need no copy
// of the format. The filter lets in ch1 and ch2 only. The source is the provider key stored inside
// the file, and the 123 given to finish() comes back as cacheInfo()->downloadBytes.
QByteArray guideFile(const QString& source, qint64 nowMs, const std::string& xml) {
  ScanOptions o;
  o.nowMs = nowMs;
  o.filter = ScanFilter({QStringLiteral("ch1"), QStringLiteral("ch2")}, {});
  o.source = source;
  XmltvScanner s(o);
  s.add(xml.data(), xml.size());
  return s.finish(123).bytes;
}

// clearAll() may throw; QCoro::waitFor must not see that.
platform::Task<QString> clearOutcome(EpgService& svc) {
  try {
    co_await svc.clearAll();
  } catch (const std::exception& e) {
    // The exception's text becomes the result, so a test compares one string for both endings. A
    // co_return is allowed in a handler, while a co_await is not.
    co_return QString::fromUtf8(e.what());
  }
  co_return QStringLiteral("done");
}

// Gives each test its own folder, preferences, service and server. The order of the fields
// matters: _svc is built from the path of _dir and the address of _prefs, so both must be declared
// before it, and they then also outlive it.
class EpgServiceTest : public ::testing::Test {
protected:
  EpgServiceTest() : _svc(EpgServiceOptions{_dir.path(), &_prefs}) {}

  QString pathFor(const QString& url) const { return _svc.cacheFilePath(EpgService::providerKey(url)); }

  // The same provider key names the file and goes inside it, and a restore needs the two to agree.
  // The sample guide runs from 2 h before nowMs to 4 h after it, so by default it covers the
  // present. A failed assertion leaves only this helper; the calling test goes on.
  void writeGuideFor(const QString& url, qint64 nowMs = platform::Clock::nowMs()) {
    ASSERT_TRUE(test::writeFile(pathFor(url), guideFile(EpgService::providerKey(url), nowMs, test::sampleGuide(nowMs))));
  }

  QTemporaryDir _dir;
  platform::MemoryPreferences _prefs;
  EpgService _svc;
  LoopbackServer _server;
};

TEST(EpgServiceRules, ProviderKey) {
  // Blanks around the URL must not change the key, or one provider would end up with two cache
  // files.
  const QString k = EpgService::providerKey(QStringLiteral("  http://a.example/x.xml "));
  EXPECT_EQ(k.size(), 12);
  EXPECT_EQ(k, EpgService::providerKey(QStringLiteral("http://a.example/x.xml")));
  EXPECT_NE(k, EpgService::providerKey(QStringLiteral("http://b.example/x.xml")));
}

TEST(EpgServiceRules, DeriveEpgUrl) {
  struct Case {
    const char* name;
    // Same order as the arguments of deriveEpgUrl, with the password before the user. A swap would
    // still compile, since the types are equal.
    std::optional<QString> tvg, playlist, server, pass, user;
    std::optional<QString> expected;
  };
  const QString none;
  const Case cases[] = {
      {"first of two url-tvg", "http://a.example/1.xml, https://b.example/2.xml", {}, {}, {}, {}, "http://a.example/1.xml"},
      {"url-tvg trimmed", "  https://a.example/g.xml.gz ", {}, {}, {}, {}, "https://a.example/g.xml.gz"},
      {"capital scheme falls through to xtream", "HTTP://a.example/1.xml", {}, "http://p.example:8080/", "pw", "me",
       "http://p.example:8080/xmltv.php?username=me&password=pw"},
      {"xtream trims and encodes", {}, {}, " http://p.example// ", " p&w ", " m e ",
       "http://p.example/xmltv.php?username=m%20e&password=p%26w"},
      {"xtream needs all three", {}, {}, "http://p.example", "", "me", std::nullopt},
      {"m3u get.php", {}, "http://p.example:8000/get.php?username=u1&password=p1&type=m3u", {}, {}, {},
       "http://p.example:8000/xmltv.php?username=u1&password=p1"},
      {"m3u user and pass", {}, "https://x:y@p.example/list?user=a%2Bb&pass=c%20d", {}, {}, {},
       "https://x:y@p.example/xmltv.php?username=a%2Bb&password=c%20d"},
      // The query goes out as the playlist link carries it: "+" is what the provider reads as
      // a blank there, "%2B" a plus; blanks and "|" that the link holds are sent encoded.
      {"m3u literal plus kept", {}, "http://p.example/get.php?username=u&password=a+b", {}, {}, {},
       "http://p.example/xmltv.php?username=u&password=a+b"},
      {"m3u encoded plus kept", {}, "http://p.example/get.php?username=u%2Bv&password=a%2Bb", {}, {}, {},
       "http://p.example/xmltv.php?username=u%2Bv&password=a%2Bb"},
      {"m3u blank and pipe in query", {}, "http://p.example/get.php?username=my user&password=p|w&type=m3u", {},
       {}, {}, "http://p.example/xmltv.php?username=my%20user&password=p%7Cw"},
      {"m3u empty username falls back to user", {}, "http://p.example/l?username=&user=a&pass=b", {}, {}, {},
       "http://p.example/xmltv.php?username=a&password=b"},
      {"m3u without logins", {}, "http://p.example/list.m3u", {}, {}, {}, std::nullopt},
      {"not http", {}, "ftp://p.example/get.php?username=a&password=b", {}, {}, {}, std::nullopt},
      {"nothing", {}, {}, {}, {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Puts the row's name into a failure message, which otherwise would show only the shared line
    // of the loop.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EpgService::deriveEpgUrl(c.tvg, c.playlist, c.server, c.pass, c.user), c.expected);
  }
}

TEST_F(EpgServiceTest, RestoreAdoptsTheProvidersFile) {
  const QString url = QStringLiteral("http://a.example/guide.xml");
  EXPECT_FALSE(QCoro::waitFor(_svc.restoreFromCache(url)));  // no file yet
  writeGuideFor(url);
  // Both counters are read after the failed restore, so the checks below measure the adoption
  // alone. The version must rise by exactly one, while epgChanged() need only grow, however often
  // it moves within a restore.
  const int version = _svc.dataVersion();
  const int changed = _svc.epgChanged();
  EXPECT_TRUE(QCoro::waitFor(_svc.restoreFromCache(url)));
  EXPECT_TRUE(_svc.hasData());
  EXPECT_EQ(_svc.dataVersion(), version + 1);
  EXPECT_GT(_svc.epgChanged(), changed);
  EXPECT_FALSE(_svc.isRestoring());
  EXPECT_FALSE(_svc.resolveSchedule(QStringLiteral("ch1"), {}).isEmpty());
  ASSERT_TRUE(_svc.cacheInfo().has_value());
  EXPECT_EQ(_svc.cacheInfo()->downloadBytes, 123);
  EXPECT_TRUE(_svc.cacheInfo()->coversNow);

  // Another provider expected: the loaded guide is not shown.
  _svc.expectProvider(QStringLiteral("http://b.example/guide.xml"));
  EXPECT_FALSE(_svc.hasData());
  EXPECT_TRUE(_svc.resolveSchedule(QStringLiteral("ch1"), {}).isEmpty());
  EXPECT_FALSE(_svc.entriesFor(QStringLiteral("ch1"), {})[0].has_value());
}

TEST_F(EpgServiceTest, RestoreDropsBadFiles) {
  const QString url = QStringLiteral("http://a.example/guide.xml");
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  const qint64 now = platform::Clock::nowMs();
  // The second row is a well-formed guide whose inner key differs from the one in its file name.
  // It shows that a restore checks the content and doesn't rely on the name.
  const Case cases[] = {
      {"damaged", QByteArray("not a guide file at all")},
      {"other provider's file under this name", guideFile(QStringLiteral("000000000000"), now, test::sampleGuide(now))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test::writeFile(pathFor(url), c.bytes));
    EXPECT_FALSE(QCoro::waitFor(_svc.restoreFromCache(url)));
    // A refused file is also deleted, so each row has to write its own.
    EXPECT_FALSE(QFile::exists(pathFor(url)));
  }
}

TEST_F(EpgServiceTest, RestoresOfOneProviderShareOneRunAndAnotherWaits) {
  const QString a = QStringLiteral("http://a.example/guide.xml");
  const QString b = QStringLiteral("http://b.example/guide.xml");
  writeGuideFor(a);
  writeGuideFor(b);
  const int version = _svc.dataVersion();
  // All three are requested before the first is waited for. The second then meets the run for a
  // still in progress and shares it, and the request for b has to queue behind that run.
  auto t1 = _svc.restoreFromCache(a);
  auto t2 = _svc.restoreFromCache(a);
  auto t3 = _svc.restoreFromCache(b);
  EXPECT_TRUE(QCoro::waitFor(std::move(t1)));
  EXPECT_TRUE(QCoro::waitFor(std::move(t2)));
  EXPECT_TRUE(QCoro::waitFor(std::move(t3)));
  EXPECT_EQ(_svc.store().source(), EpgService::providerKey(b));
  // a adopted once; b dropped a's store and adopted its own.
  EXPECT_EQ(_svc.dataVersion(), version + 3);
  EXPECT_TRUE(_svc.hasData());
}

TEST_F(EpgServiceTest, NowAndNext) {
  const QString url = QStringLiteral("http://a.example/guide.xml");
  // A fixed time in seconds. It is multiplied by 1000 for the scan and for the fake clock, so both
  // agree with the programmes below.
  const qint64 t = 1'704'110'400;  // seconds
  // On the time line from t, A ends at 0, B runs 0 to 1800, nothing runs until 3600, C runs 3600
  // to 7200, and D lies inside C from 4000 to 5000.
  std::string body = test::channelXml("ch1", "One") + test::programme("ch1", t - 3600, t, "A") +
                     test::programme("ch1", t, t + 1800, "B") + test::programme("ch1", t + 3600, t + 7200, "C") +
                     test::programme("ch1", t + 4000, t + 5000, "D");
  const std::string xml = "<tv>\n" + body + "</tv>\n";
  ASSERT_TRUE(test::writeFile(pathFor(url), guideFile(EpgService::providerKey(url), t * 1000, xml)));
  ASSERT_TRUE(QCoro::waitFor(_svc.restoreFromCache(url)));

  // entriesFor takes no time argument, so moving this clock is how a row chooses its "now".
  platform::FakeClock clock(t * 1000);
  struct Case {
    const char* name;
    qint64 nowSec;
    const char* current;  // "" = none
    const char* next;
  };
  // Start is inclusive and stop exclusive: at t, A is over and B is on. At t + 1800 B has just
  // ended, so nothing is current and C is next. At t + 4500 both C and D are running and D started
  // later, so D is current; nothing starts after that moment, so there is no next, although C runs
  // on past D.
  const Case cases[] = {
      {"start equals now is current, stop equals now is not", t, "B", "C"},
      {"gap", t + 1800, "", "C"},
      {"overlap: later start wins", t + 4500, "D", ""},
      {"after the last", t + 8000, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock.setWallMs(c.nowSec * 1000);
    const auto e = _svc.entriesFor(QStringLiteral("ch1"), QString());
    // A missing entry turns into a null QString, which Qt compares equal to an empty one, so "" in
    // a row stands for no programme.
    EXPECT_EQ(e[0] ? e[0]->title : QString(), QString::fromLatin1(c.current));
    EXPECT_EQ(e[1] ? e[1]->title : QString(), QString::fromLatin1(c.next));
  }
  const auto unknown = _svc.entriesFor(QStringLiteral("nope"), QStringLiteral("Nope"));
  EXPECT_FALSE(unknown[0] || unknown[1]);
}

TEST_F(EpgServiceTest, UpdateAdoptsAndPrunesOtherProviders) {
  _server.on("/guide.xml", CannedReply::text(test::sampleGuide(platform::Clock::nowMs())));
  const QString url = _server.qurl("/guide.xml");
  // Older file of provider A, newer of provider C.
  const QString fileA = _svc.cacheFilePath(QStringLiteral("aaaaaaaaaaaa"));
  const QString fileC = _svc.cacheFilePath(QStringLiteral("cccccccccccc"));
  const QString stray = QDir(_dir.path()).filePath(QStringLiteral("epg_v7_bbbbbbbbbbbb.kez.tmp"));
  for (const QString& p : {fileA, fileC, stray}) ASSERT_TRUE(test::writeFile(p, "x"));
  {
    QFile a(fileA);
    ASSERT_TRUE(a.open(QIODevice::ReadWrite));
    // Qt sets a file time only on an open file, and ReadWrite keeps the content. Three days back
    // makes A clearly older than C, and that age decides which of the two is pruned.
    a.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime);
  }
  const QList<Channel> channels = {channel(QStringLiteral("One"), QStringLiteral("ch1")),
                                   channel(QStringLiteral("Two"), std::nullopt)};
  const int version = _svc.dataVersion();
  const EpgUpdateResult r = QCoro::waitFor(_svc.update(url, channels));
  EXPECT_EQ(r, EpgUpdateResult::ok);
  EXPECT_EQ(_svc.dataVersion(), version + 1);
  EXPECT_FALSE(_svc.isUpdating());
  EXPECT_FALSE(_svc.updateProgress().has_value());
  EXPECT_TRUE(_svc.hasData());
  EXPECT_TRUE(QFile::exists(pathFor(url)));
  EXPECT_GE(_svc.store().resolve(QString(), QStringLiteral("Two")), 0);  // matched by name

  QElapsedTimer t;
  // The update can return before the pruning is through, so events are pumped until the old file
  // is gone. The time limit turns a file that stays into a failed check below instead of an
  // endless loop.
  t.start();
  while (QFile::exists(fileA) && t.elapsed() < test::kHangGuardMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_FALSE(QFile::exists(fileA));
  EXPECT_TRUE(QFile::exists(fileC));
  EXPECT_TRUE(QFile::exists(stray));  // temporary files are not pruned
}

TEST_F(EpgServiceTest, UpdateWithoutUsableChannelsIsEmptyWithoutRequest) {
  _server.on("/guide.xml", CannedReply::text(test::sampleGuide(platform::Clock::nowMs())));
  // Neither the blank names nor ids of this form count as something to match. The server does have
  // a guide ready, so a request count of zero shows that the service stopped before asking.
  const QList<Channel> channels = {channel(QString(), QStringLiteral("m3u_12")),
                                   channel(QStringLiteral("  "), QStringLiteral("tmp_3"))};
  EXPECT_EQ(QCoro::waitFor(_svc.update(_server.qurl("/guide.xml"), channels)), EpgUpdateResult::empty);
  EXPECT_EQ(_server.requestCount(), 0u);
}

// What Live TV's preview asks for: with nothing stored the provider's guide is fetched once in
// the run (not before there are channels to match), a loaded guide asks nothing more, and a
// failed fetch is not repeated.
TEST_F(EpgServiceTest, RestoreOrFetchFetchesOnceWhenNothingIsStored) {
  _server.on("/guide.xml", CannedReply::text(test::sampleGuide(platform::Clock::nowMs())));
  _server.on("/html", CannedReply::text("<html></html>"));
  const QList<Channel> channels = {channel(QStringLiteral("One"), QStringLiteral("ch1"))};
  const std::function<QList<Channel>()> none = [] { return QList<Channel>(); };
  const std::function<QList<Channel>()> some = [channels] { return channels; };
  const QString url = _server.qurl("/guide.xml");
  // Having no channels must not use up the single fetch: the next call, for the same URL, still
  // goes out.
  EXPECT_FALSE(QCoro::waitFor(_svc.restoreOrFetch(url, none)));
  EXPECT_EQ(_server.requestCount(), 0u);
  EXPECT_TRUE(QCoro::waitFor(_svc.restoreOrFetch(url, some)));
  EXPECT_EQ(_server.requestCount(), 1u);
  EXPECT_TRUE(QFile::exists(pathFor(url)));
  EXPECT_TRUE(QCoro::waitFor(_svc.restoreOrFetch(url, some)));
  EXPECT_EQ(_server.requestCount(), 1u);
  const QString bad = _server.qurl("/html");
  EXPECT_FALSE(QCoro::waitFor(_svc.restoreOrFetch(bad, some)));
  // The count is recorded, not fixed at 2, because a failing fetch may take more than one request.
  // What matters is that the second call adds none.
  const std::size_t afterFailure = _server.requestCount();
  EXPECT_GT(afterFailure, 1u);
  EXPECT_FALSE(QCoro::waitFor(_svc.restoreOrFetch(bad, some)));
  EXPECT_EQ(_server.requestCount(), afterFailure);
}

TEST_F(EpgServiceTest, SecondUpdateJoinsTheRunningOne) {
  _server.on("/guide.xml", CannedReply::text(test::sampleGuide(platform::Clock::nowMs())));
  const QList<Channel> channels = {channel(QStringLiteral("One"), QStringLiteral("ch1"))};
  auto t1 = _svc.update(_server.qurl("/guide.xml"), channels);
  // This call differs in URL and has no channels, so on its own it could not end in ok. It gets
  // that result, and /other.xml is never requested, because it is handed the outcome of the
  // running update.
  auto t2 = _svc.update(_server.qurl("/other.xml"), {});
  EXPECT_EQ(QCoro::waitFor(std::move(t1)), EpgUpdateResult::ok);
  EXPECT_EQ(QCoro::waitFor(std::move(t2)), EpgUpdateResult::ok);
  EXPECT_EQ(_server.requestCount(), 1u);
}

TEST_F(EpgServiceTest, UpdateFailuresMapToResults) {
  const QList<Channel> channels = {channel(QStringLiteral("One"), QStringLiteral("ch1"))};
  _server.on("/html", CannedReply::text("<html></html>"));
  _server.on("/none", CannedReply::text(test::sampleGuide(platform::Clock::nowMs())));
  EXPECT_EQ(QCoro::waitFor(_svc.update(_server.qurl("/html"), channels)), EpgUpdateResult::failed);
  EXPECT_EQ(QCoro::waitFor(_svc.update(_server.qurl("/missing"), channels)), EpgUpdateResult::failed);
  const QList<Channel> unknown = {channel(QStringLiteral("Nobody"), QStringLiteral("zz"))};
  // The guide is valid here but holds none of the wanted channels, which counts as empty and not
  // as failed.
  EXPECT_EQ(QCoro::waitFor(_svc.update(_server.qurl("/none"), unknown)), EpgUpdateResult::empty);
  EXPECT_FALSE(_svc.hasData());
}

TEST_F(EpgServiceTest, CancelUpdateDuringDownload) {
  CannedReply reply = CannedReply::text(test::sampleGuide(platform::Clock::nowMs()));
  // The body stops after 100 bytes, so the download can't finish before the cancel arrives.
  reply.stall = true;
  reply.stallAfterBytes = 100;
  _server.on("/guide.xml", reply);
  const QList<Channel> channels = {channel(QStringLiteral("One"), QStringLiteral("ch1"))};
  auto task = _svc.update(_server.qurl("/guide.xml"), channels);
  QElapsedTimer t;
  t.start();
  // Progress is absent until the update gets going, so it is tested before its stage is read.
  // Waiting for the downloading stage makes sure that the cancel hits an open transfer and not an
  // update that has yet to begin.
  while ((!_svc.updateProgress() || _svc.updateProgress()->stage != EpgStage::downloading) && t.elapsed() < test::kHangGuardMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  _svc.cancelUpdate();
  EXPECT_EQ(QCoro::waitFor(std::move(task)), EpgUpdateResult::cancelled);
  EXPECT_FALSE(QFile::exists(pathFor(_server.qurl("/guide.xml"))));
  _server.releaseStalls();
}

TEST_F(EpgServiceTest, ClearAllDuringUpdateCancelsItAndLeavesNothing) {
  // A hundred hours make 200 programmes of about 120 bytes, some 24 KB. In chunks of 2000 bytes
  // with 20 ms between them this takes about a quarter of a second, long enough for the clear to
  // land in mid-download.
  CannedReply reply = CannedReply::text(test::sampleGuide(platform::Clock::nowMs(), 100));
  reply.chunkDelayMs = 20;
  reply.chunkSize = 2000;
  _server.on("/guide.xml", reply);
  const QString url = _server.qurl("/guide.xml");
  writeGuideFor(url);
  // Loading a guide first gives the clear three things to undo: the data in memory, the file on
  // disk and the running download.
  ASSERT_TRUE(QCoro::waitFor(_svc.restoreFromCache(url)));
  // Files and preferences of the v6 names must go too, while catalog.db, in the same folder, must
  // survive.
  const QString legacy = QDir(_dir.path()).filePath(QStringLiteral("epg_index_v6.json"));
  const QString other = QDir(_dir.path()).filePath(QStringLiteral("catalog.db"));
  ASSERT_TRUE(test::writeFile(legacy, "{}"));
  ASSERT_TRUE(test::writeFile(other, "keep"));
  _prefs.setString(QStringLiteral("epg_cache_v6"), QStringLiteral("x"));
  _prefs.setInt(QStringLiteral("epg_ts_v6"), 1);

  const QList<Channel> channels = {channel(QStringLiteral("One"), QStringLiteral("ch1"))};
  auto update = _svc.update(url, channels);
  QElapsedTimer t;
  t.start();
  while ((!_svc.updateProgress() || _svc.updateProgress()->stage != EpgStage::downloading) && t.elapsed() < test::kHangGuardMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  EXPECT_EQ(QCoro::waitFor(clearOutcome(_svc)), QStringLiteral("done"));
  EXPECT_FALSE(_svc.hasData());
  EXPECT_EQ(QCoro::waitFor(std::move(update)), EpgUpdateResult::cancelled);
  // Checked again once the update has ended, since a cancelled run must not adopt its guide after
  // the clear.
  EXPECT_FALSE(_svc.hasData());
  EXPECT_FALSE(QFile::exists(pathFor(url)));
  EXPECT_FALSE(QFile::exists(pathFor(url) + QStringLiteral(".tmp")));
  EXPECT_FALSE(QFile::exists(legacy));
  EXPECT_TRUE(QFile::exists(other));
  EXPECT_FALSE(_prefs.contains(QStringLiteral("epg_cache_v6")));
  EXPECT_FALSE(_prefs.contains(QStringLiteral("epg_ts_v6")));
}

TEST_F(EpgServiceTest, ClearAllCountsOnlyDeletesThatLeaveTheFileBehind) {
  const QString url = QStringLiteral("http://a.example/guide.xml");
  const QString tmp = pathFor(url) + QStringLiteral(".tmp");
  struct Case {
    const char* name;
    bool blockDelete;  // the path turns into a non-empty folder, which a file delete can't remove
    const char* outcome;
  };
  const Case cases[] = {
      {"vanished before the delete", false, "done"},
      {"still there after the delete", true, "EPG clear incomplete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeGuideFor(url);
    ASSERT_TRUE(test::writeFile(tmp, "partial"));
    // The hook runs just before a file is deleted and changes what is at that path, which
    // reproduces a race without threads. Only a path that still exists after the delete counts as
    // a failure, so a file that vanished by itself leaves the outcome at "done".
    _svc.setBeforeClearDeleteHookForTests([&](const QString& path) {
      if (path != tmp) return;
      QFile::remove(path);  // the file's own writer got there first
      if (c.blockDelete) {
        ASSERT_TRUE(QDir().mkpath(path));
        ASSERT_TRUE(test::writeFile(QDir(path).filePath(QStringLiteral("x")), "x"));
      }
    });
    EXPECT_EQ(QCoro::waitFor(clearOutcome(_svc)), QString::fromLatin1(c.outcome));
    // The hook captures c and tmp by reference, so it is taken out before they go out of scope.
    _svc.setBeforeClearDeleteHookForTests({});
    // Holds for both rows: one path that can't be deleted doesn't keep the clear from removing the
    // others.
    EXPECT_FALSE(QFile::exists(pathFor(url)));
    // Removes the folder that blocked the delete; in the other row there is nothing here to
    // remove.
    QDir(tmp).removeRecursively();
  }
}

TEST_F(EpgServiceTest, RestoreWhileUpdatingLeavesTheFileAlone) {
  CannedReply reply = CannedReply::text(test::sampleGuide(platform::Clock::nowMs()));
  reply.stall = true;
  reply.stallAfterBytes = 100;
  _server.on("/guide.xml", reply);
  const QString url = _server.qurl("/guide.xml");
  const QString other = QStringLiteral("http://b.example/guide.xml");
  // With no update running, a restore would delete a damaged file. That it survives shows that the
  // restore backed off before touching it.
  ASSERT_TRUE(test::writeFile(pathFor(other), "damaged"));
  auto update = _svc.update(url, {channel(QStringLiteral("One"), QStringLiteral("ch1"))});
  EXPECT_FALSE(QCoro::waitFor(_svc.restoreFromCache(other)));
  EXPECT_TRUE(QFile::exists(pathFor(other)));
  _svc.cancelUpdate();
  EXPECT_EQ(QCoro::waitFor(std::move(update)), EpgUpdateResult::cancelled);
  _server.releaseStalls();
}

// Temporaries of guide writes killed in an earlier run go at the next start; the finished
// guides, other files, and a temporary being written since the sweep began stay.
TEST_F(EpgServiceTest, StartSweepRemovesOnlyStaleGuideTemporaries) {
  const QDir dir(_dir.path());
  const QDateTime hourAgo = QDateTime::currentDateTime().addSecs(-3600);
  // Backdates a file by an hour, so the sweep sees it as left over from before its own start.
  const auto aged = [&](const QString& name) {
    ASSERT_TRUE(test::writeFile(dir.filePath(name), QByteArray(4096, 'x')));
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(hourAgo, QFileDevice::FileModificationTime));
  };
  aged(QStringLiteral("epg_v7_aaaa.kez.tmp"));
  aged(QStringLiteral("epg_v7_bbbb.kez.tmp"));
  aged(QStringLiteral("epg_v7_aaaa.kez"));
  aged(QStringLiteral("notes.tmp"));
  EXPECT_EQ(QCoro::waitFor(_svc.sweepStaleTemporaries()), 2);
  // entryList sorts by name by default, so the order is fixed. notes.tmp is as old as the others
  // and stays, so the ending alone doesn't make a file a guide temporary.
  EXPECT_EQ(dir.entryList(QDir::Files), (QStringList{"epg_v7_aaaa.kez", "notes.tmp"}));

  // One written from now on belongs to a running write.
  ASSERT_TRUE(test::writeFile(dir.filePath("epg_v7_cccc.kez.tmp"), "partial"));
  QFile fresh(dir.filePath("epg_v7_cccc.kez.tmp"));
  ASSERT_TRUE(fresh.open(QIODevice::ReadWrite));
  // The sweep begins after this line, so a time of "now" would already lie before it. Sixty
  // seconds ahead keeps the file newer than the sweep's start.
  ASSERT_TRUE(fresh.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
  // Closed before the sweep, so that it is the file's time that spares it and not an open handle.
  fresh.close();
  EXPECT_EQ(QCoro::waitFor(_svc.sweepStaleTemporaries()), 0);
  EXPECT_TRUE(QFile::exists(dir.filePath("epg_v7_cccc.kez.tmp")));
}

}  // namespace
}  // namespace ombrix
