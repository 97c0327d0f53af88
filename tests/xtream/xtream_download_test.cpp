/*
 * Exercises the download of a provider reply to a file, over real HTTP to a loopback server, along
 * with the helpers around it: empty-body detection, previews, progress throttling and the sweep of
 * old raw files. A typical case registers a canned streams reply, runs the client's task to its
 * end through drive or failureOf, and then looks at the target file, its .part sibling and the
 * server's request count. A later reply for the same action takes over from the earlier one, which
 * lets one test go through several outcomes. Retry waits run on a fake clock, whereas stalls and
 * slow transfers take real time.
 */
#include "services/xtream/xtream_client.h"

#include <QDateTime>
#include <limits>
#include <gtest/gtest.h>

#include "platform/http_client.h"
#include "services/xtream/xtream_progress.h"
#include "support/loopback_server.h"
#include "support/full_disk.h"
#include "xtream_test_support.h"

using namespace ombrix;
using namespace ombrix::xtest;
using ombrix::test::CannedReply;
using ombrix::test::LoopbackServer;

namespace {

class XtreamDownloadTest : public XtreamDirsTest {
protected:
  XtreamClient client() const { return XtreamClient(server.qurl(""), QStringLiteral("u"), QStringLiteral("p")); }
  // The reply is tied to this one action, so a test that makes the client ask for anything else
  // has to register that reply itself.
  void onStreams(CannedReply reply) { server.on("/player_api.php", std::move(reply), {{"action", "get_live_streams"}}); }
  // The fixture does not create sub/dir, so a download has to make the parent directories. The
  // writeFile call in the failed-tries test relies on an earlier download having done so.
  QString target() const { return tempPath("sub/dir/raw.json"); }
  // Only meaningful while no finished file is expected at the target, since that file counts as a
  // leftover too.
  bool leftovers() const {
    return QFile::exists(target()) || QFile::exists(target() + ".part");
  }

  LoopbackServer server;
};

}  // namespace

TEST(XtreamEmptyBody, SmallRepliesThatTrimToNothingOrAlmostNothing) {
  QTemporaryDir dir;
  // Only outer whitespace is ignored: "[ ]" keeps its inner blank and does not count as empty,
  // while a lone "[" does. The size limit applies before trimming, so 31 + 2 + 31 = 64 bytes still
  // counts and one more blank turns the same [] into a non-empty body.
  const struct {
    QByteArray body;
    bool empty;
  } cases[] = {
      {"", true},
      {"  \n ", true},
      {"[]", true},
      {" {} ", true},
      {"0", true},
      {"[", true},
      {"[ ]", false},
      {"[{\"a\":1}]", false},
      {QByteArray(31, ' ') + "[]" + QByteArray(31, ' '), true},   // exactly 64 bytes
      {QByteArray(32, ' ') + "[]" + QByteArray(31, ' '), false},  // 65 bytes never count
  };
  int i = 0;
  for (const auto& c : cases) {
    const QString path = dir.filePath(QString::number(i++));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.body);
    // Closing flushes QFile's buffer; the check opens the path on its own and would otherwise see
    // a shorter body.
    f.close();
    EXPECT_EQ(XtreamClient::isEmptyWholeBody(path), c.empty) << c.body.toStdString();
  }
  // A file that cannot be read is not an empty reply.
  EXPECT_FALSE(XtreamClient::isEmptyWholeBody(dir.filePath("missing")));
}

TEST(XtreamPreview, FirstFiveHundredCharactersWithBadBytesReplaced) {
  QTemporaryDir dir;
  const QString path = dir.filePath("r");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The invalid byte becomes one U+FFFD and takes one of the 500 places, which leaves 499 for the
  // letters.
  f.write("\xFF" + QByteArray(3000, 'a'));
  f.close();
  const QString preview = XtreamClient::readPreview(path);
  EXPECT_EQ(preview.size(), 500);
  EXPECT_EQ(preview[0], QChar(0xFFFD));
  EXPECT_EQ(XtreamClient::readPreview(dir.filePath("missing")), "");
}

TEST(XtreamProgressThrottle, FirstPassesThenAtMostEvery200Ms) {
  platform::FakeClock clock;
  XtreamProgressThrottle t;
  EXPECT_TRUE(t.allow());
  EXPECT_FALSE(t.allow());
  // 199 ms after the pass is still too early and 200 ms is enough. The refused call in between
  // must not restart the interval, or the last call would be refused as well.
  clock.advance(199);
  EXPECT_FALSE(t.allow());
  clock.advance(1);
  EXPECT_TRUE(t.allow());
}

TEST_F(XtreamDownloadTest, StaleRawFilesOfTheKindAreSwept) {
  // Starting the fake clock at the real time makes the ages below hold by either clock.
  platform::FakeClock clock(QDateTime::currentMSecsSinceEpoch());
  const QString dir = tempDir();
  // The ages are 11 minutes and 1 minute, so the expectations hold only while the sweep's age
  // limit lies between them.
  const QDateTime old = QDateTime::fromMSecsSinceEpoch(clock.nowMs() - 11 * 60 * 1000);
  const QDateTime fresh = QDateTime::fromMSecsSinceEpoch(clock.nowMs() - 60 * 1000);
  // Age alone does not decide: a movie raw file goes together with its .part and .c4 companions,
  // while a live raw file and an unrelated file of the same age stay.
  const struct {
    const char* name;
    QDateTime mtime;
    bool gone;
  } files[] = {
      {"tvr_xc_movie_raw_1.json", old, true},
      {"tvr_xc_movie_raw_2.json.part", old, true},
      {"tvr_xc_movie_raw_3.json.c4", old, true},
      {"tvr_xc_movie_raw_5.json", fresh, false},
      {"tvr_xc_live_raw_6.json", old, false},
      {"other.json", old, false},
  };
  for (const auto& f : files) {
    QFile file(QDir(dir).filePath(f.name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    // The byte has to reach the file before the time is set; written at close instead, it would
    // move the modification time back to now.
    file.flush();
    ASSERT_TRUE(file.setFileTime(f.mtime, QFileDevice::FileModificationTime));
  }
  XtreamClient::sweepStaleRaw(dir, "movie");
  for (const auto& f : files) EXPECT_EQ(!QFile::exists(QDir(dir).filePath(f.name)), f.gone) << f.name;
}

TEST_F(XtreamDownloadTest, StreamsToTheFileWithProgressAndResponseInfo) {
  // 1 + 300,000 + 1 = 300,002 bytes: the returned count, the file size, the last progress call and
  // the content length must all agree on this number.
  const std::string body = "[" + std::string(300000, ' ') + "]";
  onStreams(CannedReply::text(body));
  XtreamClient xc = client();
  XtreamDownloadOptions options;
  // Both downloads below report into these locals by reference, so they have to outlive each drive
  // call.
  qint64 lastReceived = 0, lastTotal = 0;
  int responses = 0;
  XtreamResponseInfo info;
  options.onProgress = [&](qint64 received, qint64 total) {
    EXPECT_GE(received, lastReceived);
    lastReceived = received;
    lastTotal = total;
  };
  options.onResponse = [&](const XtreamResponseInfo& i) {
    ++responses;
    info = i;
  };
  const qint64 bytes = drive(xc.downloadActionToFile("get_live_streams", target(), options));
  EXPECT_EQ(bytes, qint64(body.size()));
  EXPECT_EQ(readAll(target()).size(), qsizetype(body.size()));
  EXPECT_FALSE(QFile::exists(target() + ".part"));
  EXPECT_EQ(lastReceived, bytes) << "the last chunk's progress is delivered";
  EXPECT_EQ(lastTotal, bytes);
  EXPECT_EQ(responses, 1);
  EXPECT_EQ(info.contentLength, bytes);
  EXPECT_EQ(info.contentEncoding, "");

  CannedReply gz = CannedReply::text(body);
  gz.encoding = CannedReply::Encoding::Gzip;
  onStreams(gz);
  // onProgress expects counts that do not fall, so the second download's first count would fail
  // against the old final value.
  lastReceived = 0;
  drive(xc.downloadActionToFile("get_live_streams", target(), options));
  // For a compressed reply the decoded size is not known in advance, and -1 reports that instead
  // of a total that received could overrun.
  EXPECT_EQ(lastTotal, -1);
  EXPECT_EQ(lastReceived, qint64(body.size())) << "received counts decoded bytes";
  EXPECT_EQ(info.contentEncoding, "gzip");
  EXPECT_EQ(readAll(target()).size(), qsizetype(body.size()));
}

TEST_F(XtreamDownloadTest, FailedTriesLeaveNoPartAndKeepTheOldFile) {
  // failureOf advances this clock whenever the loop is idle, so the waits between tries cost no
  // real time.
  platform::FakeClock clock;
  onStreams(CannedReply::text("oops", 500));
  XtreamClient xc = client();
  EXPECT_EQ(failureOf(xc.downloadActionToFile("get_live_streams", target()), &clock), "HTTP 500 for get_live_streams");
  EXPECT_EQ(server.requestCount("/player_api.php"), 3u);
  EXPECT_FALSE(leftovers());

  writeFile(target(), "previous");
  onStreams(CannedReply::text("", 403));
  EXPECT_EQ(failureOf(xc.downloadActionToFile("get_live_streams", target()), &clock), "Invalid Xtream credentials");
  // The count runs on from the three tries above: 3 + 1 = 4 shows that a 403 is not retried,
  // unlike the 500.
  EXPECT_EQ(server.requestCount("/player_api.php"), 4u);
  EXPECT_EQ(readAll(target()), "previous");
  EXPECT_FALSE(QFile::exists(target() + ".part"));
}

TEST_F(XtreamDownloadTest, StalledReplyTimesOut) {
  CannedReply stall = CannedReply::text(std::string(100000, ' '));
  stall.stall = true;
  stall.stallAfterBytes = 1000;
  onStreams(stall);
  XtreamClient xc = client();
  XtreamDownloadOptions options;
  options.receiveTimeoutMs = 300;
  // drive rethrows the original exception; failureOf would reduce it to text and lose the error
  // kind checked here.
  try {
    drive(xc.downloadActionToFileOnce("get_live_streams", target(), options));
    ADD_FAILURE() << "no time-out";
  } catch (const platform::HttpRequestError& e) {
    EXPECT_EQ(e.error().kind, platform::HttpError::Kind::Timeout);
    EXPECT_EQ(CatalogLoadDiagnostics::classify(e).code, "T:to");
  }
  EXPECT_FALSE(leftovers());
  server.releaseStalls();
}

TEST_F(XtreamDownloadTest, CancelMidDownloadLeavesNoPart) {
  // 200,000 bytes in chunks of 4,096 make 49 chunks, about a second at 20 ms each, which leaves
  // time to cancel in the middle.
  CannedReply slow = CannedReply::text(std::string(200000, 'x'));
  slow.chunkDelayMs = 20;
  slow.chunkSize = 4096;
  onStreams(slow);
  XtreamClient xc = client();
  XtreamDownloadOptions options;
  platform::CancelToken cancel;
  options.cancel = cancel;
  bool sawPart = false;
  options.onProgress = [&](qint64 received, qint64) {
    // Without the isCancelled test, a progress call arriving after the cancel could overwrite
    // sawPart when the .part file is already gone.
    if (received > 0 && !cancel.isCancelled()) {
      sawPart = QFile::exists(target() + ".part");
      cancel.cancel();
    }
  };
  const std::string error = failureOf(xc.downloadActionToFile("get_live_streams", target(), options));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(sawPart);
  EXPECT_FALSE(leftovers());
  EXPECT_EQ(server.requestCount("/player_api.php"), 1u) << "a cancel is not retried";
}

TEST_F(XtreamDownloadTest, ProgressCallbackFailureAndSizeCapFailTheDownload) {
  onStreams(CannedReply::text(std::string(50000, ' ')));
  XtreamClient xc = client();
  XtreamDownloadOptions options;
  // An exception thrown by the listener travels out through the task with its text unchanged, and
  // the partial file is still removed.
  options.onProgress = [](qint64, qint64) { throw std::runtime_error("listener gave up"); };
  EXPECT_EQ(failureOf(xc.downloadActionToFileOnce("get_live_streams", target(), options)), "listener gave up");
  EXPECT_FALSE(leftovers());

  XtreamDownloadOptions capped;
  capped.maxBytes = 1000;
  EXPECT_EQ(failureOf(xc.downloadActionToFileOnce("get_live_streams", target(), capped)), "Provider reply too large");
  EXPECT_FALSE(leftovers());
}

// A streams reply dripped under the receive time-out ends at the low-speed limit, and a
// volume without room ends the download before anything is written.
TEST_F(XtreamDownloadTest, DripAndFullDiskEndTheDownload) {
  CannedReply drip = CannedReply::text("[");
  drip.endlessTail = "{\"stream_id\":1},";
  drip.chunkDelayMs = 20;
  onStreams(drip);
  XtreamClient xc = client();
  XtreamDownloadOptions slow;
  // The reply has no end, so the rate has to stop it: 8 KiB per 400 ms asks for about 20 KiB a
  // second.
  slow.lowSpeedBytes = 8 * 1024;
  slow.lowSpeedWindowMs = 400;
  EXPECT_EQ(failureOf(xc.downloadActionToFileOnce("get_live_streams", target(), slow)), "timed out: transfer too slow");
  EXPECT_FALSE(leftovers());

  onStreams(CannedReply::text("[]"));
  XtreamDownloadOptions full;
  // About 4.6e18 bytes, more than a real volume has free; halving the maximum leaves headroom for
  // sums made with it.
  full.minFreeBytes = std::numeric_limits<qint64>::max() / 2;
  // Clears the drip request from the log, so the zero below shows that the space check comes
  // before the request is sent.
  server.clearRequests();
  EXPECT_EQ(failureOf(xc.downloadActionToFileOnce("get_live_streams", target(), full)),
            "Not enough free space for the provider reply");
  EXPECT_EQ(server.requestCount("/player_api.php"), 0u);
  EXPECT_FALSE(leftovers());
}

// A box with little room left still takes a small reply; a bigger one than the room stops with
// the full-disk message and leaves nothing behind.
TEST_F(XtreamDownloadTest, ANearlyFullVolumeTakesWhatFits) {
  test::FullDisk volume(48LL * 1024 * 1024);
  if (!volume.ok()) GTEST_SKIP() << "needs root to mount a small volume";
  const QString path = volume.path() + "/raw.json";
  XtreamClient xc = client();
  onStreams(CannedReply::text("[{\"stream_id\":1}]"));
  drive(xc.downloadActionToFileOnce("get_live_streams", path, {}));
  EXPECT_EQ(readAll(path), "[{\"stream_id\":1}]");
  // A failed download keeps an existing target, so this file has to go before the last check can
  // tell whether the big reply left one.
  QFile::remove(path);

  std::string big = "[";
  while (big.size() < 64u * 1024 * 1024) big += "{\"stream_id\":123456,\"name\":\"A channel with a long name\"},";
  // Each appended item ends in a comma, so the closing {} keeps the array well-formed and only the
  // size, over 64 MiB on a 48 MiB volume, makes this reply fail.
  big += "{}]";
  onStreams(CannedReply::text(big));
  EXPECT_EQ(failureOf(xc.downloadActionToFileOnce("get_live_streams", path, {})),
            "Not enough free space for the provider reply");
  EXPECT_FALSE(QFile::exists(path) || QFile::exists(path + ".part"));
}

TEST_F(XtreamDownloadTest, ExtraParametersFollowTheLogin) {
  onStreams(CannedReply::text("[]"));
  XtreamClient xc(server.qurl(""), "u", "p");
  XtreamDownloadOptions options;
  // The action is repeated with the same value, and the request must still match the reply
  // registered for it.
  options.extraParams = {{"category_id", "7"}, {"action", "get_live_streams"}};
  drive(xc.downloadActionToFileOnce("get_live_streams", target(), options));
  EXPECT_EQ(server.lastRequest().param("category_id"), "7");
  EXPECT_EQ(readAll(target()), "[]");
}

TEST_F(XtreamDownloadTest, LiveSectionIsNeverRoutedToTheFallback) {
  server.on("/player_api.php", CannedReply::text(R"({"user_info":{}})"), {{"action", "get_account_info"}});
  server.on("/player_api.php", CannedReply::text(R"([{"category_id":"1","category_name":"A"}])"),
            {{"action", "get_live_categories"}});
  onStreams(CannedReply::text("[]"));
  XtreamClient xc = client();
  EXPECT_TRUE(drive(xc.fetchSection("live")).channels.isEmpty());
  size_t perCategory = 0;
  // The comparison adds 1 for each request that carries a category_id.
  for (const auto& r : server.requests()) perCategory += !r.param("category_id").empty();
  EXPECT_EQ(perCategory, 0u);

  // An empty body for the whole live section is a parse failure, whereas the movie section answers
  // it by asking category by category.
  onStreams(CannedReply::text(""));
  EXPECT_EQ(failureOf(xc.fetchSection("live")), "Provider reply is not valid JSON");
  EXPECT_EQ(CatalogLoadDiagnostics::lastCode(), QString("T:ps"));
  EXPECT_TRUE(filesStartingWith(tempDir(), "tvr_xc_").isEmpty());
}
