/*
 * Runs guide refresh jobs against a loopback HTTP server and checks two things: the reason a job
 * ends with, and what it leaves on disk. A test registers a reply, builds a job, runs it to
 * completion and then looks at the final guide file and its ".tmp" neighbour. Tests about
 * cancelling start the task first, wait for a stage or a hook flag, and only then call cancel. The
 * before-save and before-rename hooks are static on the job class and run on the worker's side, so
 * they share state with the test through atomics. The last test calls the content-sniffing helpers
 * directly, without a job.
 */
#include "epg_test_support.h"
#include "platform/clock.h"
#include "platform_http/socket_fixtures.h"
#include "services/epg/epg_refresh_job.h"
#include "support/loopback_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <atomic>

namespace ombrix {
namespace {

using test::CannedReply;
using test::LoopbackServer;

constexpr qint64 kNow = 1'704'110'400'000;  // 2024-01-01 12:00 UTC

// Flattens the result variant to one comparable string. Anything that is not EpgJobFailed reads as
// "ok", so a test can compare success and failure in the same way.
QString reasonOf(const EpgJobResult& r) {
  if (const auto* f = std::get_if<EpgJobFailed>(&r)) return f->reason;
  return QStringLiteral("ok");
}

// GoogleTest builds a new fixture object for each test, so the directory and the server start
// fresh and no guide file carries over. Jobs are locals of the test bodies and are therefore
// destroyed before these members.
class RefreshJobTest : public ::testing::Test {
protected:
  QString filePath() const { return _dir.filePath(QStringLiteral("epg_v7_abcdef012345.kez")); }
  // Has to match the name the job writes to before its rename; otherwise the checks that no
  // temporary file remains would pass without proving anything.
  QString tmpPath() const { return filePath() + QStringLiteral(".tmp"); }

  // The clock value is the fixed kNow, the same instant the sample guides are built around, so
  // results do not depend on the day the test runs. With the default ids, the filter wants only
  // "ch1".
  std::unique_ptr<EpgRefreshJob> makeJob(const std::string& path, QStringList ids = {QStringLiteral("ch1")}) {
    auto job = std::make_unique<EpgRefreshJob>(_server.qurl(path), filePath(), ScanFilter(ids, {}),
                                               QStringLiteral("abcdef012345"), kNow);
    return job;
  }

  // Spins an event loop until the coroutine ends, so signals and network events are still
  // delivered meanwhile. The job is passed by reference and must outlive the call.
  EpgJobResult runJob(EpgRefreshJob& job) { return QCoro::waitFor(job.run()); }

  QTemporaryDir _dir;
  LoopbackServer _server;
};

// One row of the body table: what the server sends, how it labels it, and the outcome. An expected
// value of "ok" also means that the guide file must exist afterwards.
struct BodyCase {
  const char* name;
  std::string body;
  const char* contentEncoding;  // "" = none
  int status;
  const char* expected;         // "ok" or the failure reason
};

// A gzip stream ends with a checksum and then the four-byte uncompressed size, lowest byte first.
// XOR with a non-zero mask is certain to change the top size byte, while the compressed data and
// the checksum stay intact.
std::string withWrongGzipSize(std::string gz) {
  gz[gz.size() - 1] ^= 0x5A;  // last byte of the stored size
  return gz;
}

TEST_F(RefreshJobTest, BodiesAndEncodings) {
  const std::string xml = test::sampleGuide(kNow);
  const std::string notTv = "<?xml version=\"1.0\"?>\n<root><item/></root>\n";
  std::string truncatedText = xml.substr(0, xml.size() - 7);  // without "</tv>\n"
  std::string corruptGz = test::compressed(xml, true);
  // Inverting all bits guarantees that every byte in the range changes. Offset 40 lies beyond the
  // ten-byte fixed gzip header, so the body still starts like gzip and the damage shows up only
  // while inflating.
  for (size_t i = 40; i < 80; ++i) corruptGz[i] = char(~corruptGz[i]);
  // The rows pin down how content and label interact. Gzip is recognised by its bytes, so a
  // missing label or a false one on plain text does no harm, whereas zlib data is inflated only
  // when labelled deflate. A wrong stored size is tolerated if the text reaches its closing tag.
  // Text that is cut short gives "io", even inside a complete gzip stream.
  const std::vector<BodyCase> cases = {
      {"gzip labelled", test::compressed(xml, true), "gzip", 200, "ok"},
      {"gzip unlabelled", test::compressed(xml, true), "", 200, "ok"},
      {"zlib labelled deflate", test::compressed(xml, false), "deflate", 200, "ok"},
      {"zlib unlabelled is read as plain", test::compressed(xml, false), "", 200, "notxml"},
      {"raw deflate labelled deflate is plain", test::rawDeflate(xml), "deflate", 200, "notxml"},
      {"plain", xml, "", 200, "ok"},
      {"plain labelled gzip", xml, "gzip", 200, "ok"},
      {"bom and blank lines", "\xEF\xBB\xBF\r\n\n  " + xml, "", 200, "ok"},
      {"html page", "<!DOCTYPE html><html><body>Login</body></html>", "", 200, "notxml"},
      {"html page gzip", test::compressed("\n<HTML><body>x</body></HTML>", true), "gzip", 200, "notxml"},
      {"other root with declaration", notTv, "", 200, "notxml"},
      {"json", "{\"error\":1}", "", 200, "notxml"},
      {"404", "not found", "", 404, "http"},
      {"204", "", "", 204, "http"},
      {"empty body", "", "", 200, "empty"},
      {"wrong gzip size, closing tag", withWrongGzipSize(test::compressed(xml + "\n\n", true)), "gzip", 200, "ok"},
      {"wrong gzip size, cut text", withWrongGzipSize(test::compressed(truncatedText, true)), "gzip", 200, "io"},
      {"corrupt gzip", corruptGz, "gzip", 200, "io"},
      {"plain cut before </tv>", truncatedText, "", 200, "io"},
      {"whole gzip of a cut text", test::compressed(truncatedText, true), "gzip", 200, "io"},
      {"deflate of a cut text", test::compressed(truncatedText, false), "deflate", 200, "io"},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    CannedReply reply;
    reply.status = c.status;
    reply.body = c.body;
    // Tests the first character, so an empty string sends no Content-Encoding header at all rather
    // than an empty one.
    if (*c.contentEncoding) reply.headers.push_back({"Content-Encoding", c.contentEncoding});
    _server.on("/guide.xml", reply);
    // An earlier successful row leaves its guide behind. Without the removal, the existence check
    // below would fail for a later row that rightly writes nothing.
    QFile::remove(filePath());
    auto job = makeJob("/guide.xml");
    const EpgJobResult r = runJob(*job);
    EXPECT_EQ(reasonOf(r), QString::fromLatin1(c.expected));
    EXPECT_EQ(QFile::exists(filePath()), QString::fromLatin1(c.expected) == QLatin1String("ok"));
    EXPECT_FALSE(QFile::exists(tmpPath()));
    if (const auto* ok = std::get_if<EpgJobOk>(&r)) {
      EXPECT_EQ(ok->channels, 1);
      EXPECT_EQ(ok->programmes, ok->store.programmes());
      EXPECT_EQ(ok->store.source(), QStringLiteral("abcdef012345"));
      // Counts bytes as sent, before inflating: for a gzip row this is the compressed size, not
      // the length of the XML.
      EXPECT_EQ(ok->wireBytes, qint64(c.body.size()));
      EXPECT_GT(ok->xmlBytes, 0);
      EXPECT_GE(ok->store.resolve(QStringLiteral("ch1"), QString()), 0);
      // Progress is not reset on success; it stays at the last stage reached.
      EXPECT_EQ(job->progress().stage, EpgStage::saving);
    }
  }
  // The request asked for gzip and named us.
  const auto req = _server.lastRequest();
  EXPECT_EQ(req.header("accept-encoding"), "gzip");
  EXPECT_EQ(req.header("user-agent"), "OmbrixPlayer/2.0");
}

// The guide itself is sound, but the filter matches none of its channels. That gives the same
// "empty" reason as a body of zero bytes, and no file is written.
TEST_F(RefreshJobTest, GuideWithoutWantedChannelIsEmpty) {
  _server.on("/guide.xml", CannedReply::text(test::sampleGuide(kNow)));
  auto job = makeJob("/guide.xml", {QStringLiteral("nope")});
  EXPECT_EQ(reasonOf(runJob(*job)), QStringLiteral("empty"));
  EXPECT_FALSE(QFile::exists(filePath()));
}

TEST_F(RefreshJobTest, LongDocumentWithOtherRootIsRejected) {
  std::string body = "<?xml version=\"1.0\"?>\n<root>";
  for (int i = 0; i < 3000; ++i) body += "<item/>";
  body += "</root>\n";
  CannedReply reply = CannedReply::text(body);
  // The body is 21,036 bytes (28 up to the root tag, 3000 times 7, then 8), so it goes out in 22
  // chunks and the rejection has to work on a document arriving in pieces.
  reply.chunkSize = 1000;
  reply.chunkDelayMs = 1;
  _server.on("/guide.xml", reply);
  auto job = makeJob("/guide.xml");
  EXPECT_EQ(reasonOf(runJob(*job)), QStringLiteral("notxml"));
}

TEST_F(RefreshJobTest, FailureLeavesEarlierGuideFile) {
  const std::string xml = test::sampleGuide(kNow);
  // The two bodies fail at different points: the first is refused from its opening bytes, while
  // the second starts as a real guide and proves incomplete only when the data ends.
  const std::pair<std::string, const char*> bodies[] = {{"<html>oops</html>", "notxml"},
                                                        {xml.substr(0, xml.size() / 2), "io"}};
  for (const auto& [body, reason] : bodies) {
    SCOPED_TRACE(reason);
    // Written anew for each body, so that the second check does not depend on what the first run
    // left.
    ASSERT_TRUE(test::writeFile(filePath(), "earlier"));
    _server.on("/guide.xml", CannedReply::text(body));
    auto job = makeJob("/guide.xml");
    EXPECT_EQ(reasonOf(runJob(*job)), QString::fromLatin1(reason));
    QFile f(filePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("earlier"));
  }
}

TEST_F(RefreshJobTest, StalledBodyTimesOut) {
  CannedReply reply = CannedReply::text(test::sampleGuide(kNow));
  reply.stall = true;
  reply.stallAfterBytes = 100;
  _server.on("/guide.xml", reply);
  auto job = makeJob("/guide.xml");
  // Short enough to keep the test quick. The server holds the reply after 100 bytes and is
  // released only after the checks, so the time-out is what ends this job.
  job->setTimeoutMs(400);
  EXPECT_EQ(reasonOf(runJob(*job)), QStringLiteral("timeout"));
  EXPECT_FALSE(QFile::exists(tmpPath()));
  _server.releaseStalls();
}

TEST_F(RefreshJobTest, HeadDrippedUnderTheStallLimitTimesOut) {
  std::string reply = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 40; ++i) reply += "X-" + std::to_string(i % 10) + ": p\r\n";
  const std::string xml = test::sampleGuide(kNow);
  // The reply is complete and its length is correct, so nothing but elapsed time can make this job
  // fail.
  reply += "Content-Length: " + std::to_string(xml.size()) + "\r\n\r\n" + xml;
  test::DripServer server(reply, 20);
  EpgRefreshJob job(QStringLiteral("http://127.0.0.1:%1/guide.xml").arg(server.port()), filePath(),
                    ScanFilter({QStringLiteral("ch1")}, {}), QStringLiteral("abcdef012345"), kNow);
  job.setTimeoutMs(400);
  QElapsedTimer timer;
  timer.start();
  // The time-out ended it: the dripped head would otherwise have arrived whole.
  EXPECT_EQ(reasonOf(runJob(job)), QStringLiteral("timeout"));
  // A loose bound for slow machines. It shows that the job ended by itself, not how exact the 400
  // ms limit is.
  EXPECT_LT(timer.elapsed(), 30000);
  EXPECT_FALSE(QFile::exists(filePath()));
}

TEST_F(RefreshJobTest, CancelDuringStalledDownloadEndsPromptlyWithoutFile) {
  CannedReply reply = CannedReply::text(test::sampleGuide(kNow));
  reply.stall = true;
  reply.stallAfterBytes = 200;
  _server.on("/guide.xml", reply);
  auto job = makeJob("/guide.xml");
  std::optional<EpgJobResult> result;
  QCoro::Task<EpgJobResult> task = job->run();
  // Wait until the body is flowing.
  QElapsedTimer t;
  t.start();
  // The download needs this thread's event loop, so the wait processes events instead of sleeping.
  // The guard turns a hang into a failed assertion.
  while (job->progress().stage != EpgStage::downloading && t.elapsed() < test::kHangGuardMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  // Cancelling at an earlier stage would exercise a different path, so the test stops here if the
  // download was never reached.
  ASSERT_EQ(job->progress().stage, EpgStage::downloading);
  QElapsedTimer cancelClock;
  cancelClock.start();
  job->cancel();
  const EpgJobResult r = QCoro::waitFor(std::move(task));
  // Cancelled, not timed out: the cancel ended the stalled download, long before the job's limit.
  EXPECT_EQ(reasonOf(r), QStringLiteral("cancelled"));
  EXPECT_LT(cancelClock.elapsed(), 30000);
  EXPECT_FALSE(QFile::exists(filePath()));
  EXPECT_FALSE(QFile::exists(tmpPath()));
  job->cancel();  // after completion: nothing
  EXPECT_TRUE(job->isFinished());
  _server.releaseStalls();
}

TEST_F(RefreshJobTest, CancelBeforeRunMakesNoRequest) {
  _server.on("/guide.xml", CannedReply::text(test::sampleGuide(kNow)));
  auto job = makeJob("/guide.xml");
  job->cancel();
  EXPECT_EQ(reasonOf(runJob(*job)), QStringLiteral("cancelled"));
  EXPECT_EQ(_server.requestCount(), 0u);
  // A second run gives the same result.
  EXPECT_EQ(reasonOf(runJob(*job)), QStringLiteral("cancelled"));
}

// A cancel that lands while the worker is about to move the file in place wins: the worker
// re-checks under the publish gate, so neither the file nor a result appears.
TEST_F(RefreshJobTest, CancelAtRenameTimeLeavesNoGuide) {
  _server.on("/guide.xml", CannedReply::text(test::sampleGuide(kNow)));
  std::atomic<bool> atRename{false};
  // Raises the flag and then holds the worker for 300 ms, which gives the test thread time to call
  // cancel while the rename is still pending.
  EpgRefreshJob::setBeforeRenameHookForTests([&] {
    atRename = true;
    QThread::msleep(300);
  });
  auto job = makeJob("/guide.xml");
  QCoro::Task<EpgJobResult> task = job->run();
  QElapsedTimer t;
  // The wait that follows only sleeps and processes no events, so the job must get as far as the
  // rename without help from this thread's event loop.
  t.start();
  while (!atRename && t.elapsed() < test::kHangGuardMs) QThread::msleep(1);
  ASSERT_TRUE(atRename);
  job->cancel();  // waits for the gate
  const EpgJobResult r = QCoro::waitFor(std::move(task));
  // The hook is static and refers to a local of this test, so it is cleared before that local goes
  // away, and only after the task has finished.
  EpgRefreshJob::setBeforeRenameHookForTests({});
  EXPECT_EQ(reasonOf(r), QStringLiteral("cancelled"));
  EXPECT_FALSE(QFile::exists(filePath()));
  EXPECT_FALSE(QFile::exists(tmpPath()));
}

// A worker abandoned after a cancel can still be on its way to the save when the next job for
// the same guide runs; it must neither write over the shared ".tmp" name nor delete it.
TEST_F(RefreshJobTest, AbandonedWorkerLeavesTheNextJobsSaveAlone) {
  const auto guideWith = [](const std::string& title) {
    // The base is in seconds, although kNow is in milliseconds. The programme runs from 11:30 to
    // 12:30 UTC and so is on air at kNow.
    const qint64 base = kNow / 1000 - 1800;
    return "<tv>" + test::programme("ch1", base, base + 3600, title) + "</tv>\n";
  };
  _server.on("/stale.xml", CannedReply::text(guideWith("Stale")));
  _server.on("/fresh.xml", CannedReply::text(guideWith("Fresh")));
  std::atomic<int> saves{0};
  std::atomic<int> hooksDone{0};
  std::atomic<bool> firstAtSave{false};
  std::atomic<bool> release{false};
  EpgRefreshJob::setBeforeSaveHookForTests([&] {
    // The atomic increment gives zero to exactly one caller. The first worker to arrive is parked
    // here until released; the second job's worker passes straight through.
    if (saves++ == 0) {
      firstAtSave = true;
      QElapsedTimer t;
      t.start();
      while (!release && t.elapsed() < test::kHangGuardMs) QThread::msleep(1);
    }
    ++hooksDone;
  });
  EpgRefreshJob::setBeforeRenameHookForTests([&] {
    // The second job is about to move its file in place: let the abandoned worker go on.
    release = true;
    // Keeps the second job's file waiting under its temporary name while the released worker runs
    // on, which is the moment when the two could collide.
    QThread::msleep(300);
  });

  auto stale = makeJob("/stale.xml");
  QCoro::Task<EpgJobResult> staleTask = stale->run();
  QElapsedTimer t;
  t.start();
  while (!firstAtSave && t.elapsed() < test::kHangGuardMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  ASSERT_TRUE(firstAtSave);
  stale->cancel();
  // The release flag is still false here, so the result has to arrive while the worker is parked
  // in the hook.
  EXPECT_EQ(reasonOf(QCoro::waitFor(std::move(staleTask))), QStringLiteral("cancelled"));  // abandoned after 2 s

  auto fresh = makeJob("/fresh.xml");
  const EpgJobResult r = runJob(*fresh);
  // Also covers a second job that failed before its rename hook, in which case nothing else would
  // free the parked worker.
  release = true;
  // Both workers must have left the save hook before it is cleared, since it refers to locals of
  // this test.
  t.restart();
  while (hooksDone < 2 && t.elapsed() < test::kHangGuardMs) QThread::msleep(1);
  QThread::msleep(300);  // the abandoned worker's way out
  EpgRefreshJob::setBeforeSaveHookForTests({});
  EpgRefreshJob::setBeforeRenameHookForTests({});

  EXPECT_EQ(reasonOf(r), QStringLiteral("ok"));
  // Both jobs target the same path, so the file's existence says nothing about whose save won.
  // Only the decoded title tells them apart.
  const std::optional<EpgStore> saved = EpgStore::tryDecodeFile(filePath());
  ASSERT_TRUE(saved.has_value());
  const QList<EpgEntry> schedule = saved->scheduleOf(saved->resolve(QStringLiteral("ch1"), QString()));
  ASSERT_EQ(schedule.size(), 1);
  EXPECT_EQ(schedule[0].title, QStringLiteral("Fresh"));
  EXPECT_FALSE(QFile::exists(tmpPath()));
}

TEST_F(RefreshJobTest, StaleGenerationNeverRenames) {
  _server.on("/guide.xml", CannedReply::text(test::sampleGuide(kNow)));
  auto gate = std::make_shared<EpgPublishGate>();
  auto job = makeJob("/guide.xml");
  // The job receives the generation current at this moment. The bump then moves the gate on, so
  // the job's number is out of date before it runs and it may not publish.
  job->setPublishGate(gate, gate->generation());
  gate->bump();  // a cache reset raced ahead
  EXPECT_EQ(reasonOf(runJob(*job)), QStringLiteral("cancelled"));
  EXPECT_FALSE(QFile::exists(filePath()));
}

TEST_F(RefreshJobTest, ProgressCarriesFractionOnlyWithLength) {
  const std::string xml = test::sampleGuide(kNow, 200);
  CannedReply reply = CannedReply::text(xml);
  reply.chunkDelayMs = 30;
  // About twenty chunks, 30 ms apart, stretch the download to roughly 600 ms, enough for progress
  // to be reported while bytes are still arriving.
  reply.chunkSize = xml.size() / 20;
  _server.on("/slow.xml", reply);
  auto job = makeJob("/slow.xml");
  std::vector<EpgJobProgress> seen;
  QObject::connect(job.get(), &EpgRefreshJob::progressChanged, [&] { seen.push_back(job->progress()); });
  EXPECT_EQ(reasonOf(runJob(*job)), QStringLiteral("ok"));
  // Without this flag the test would pass even if no downloading progress had been seen, because
  // the checks in the loop would never run.
  bool sawDownloading = false;
  for (const auto& p : seen) {
    if (p.stage == EpgStage::downloading && p.received > 0) {
      sawDownloading = true;
      EXPECT_EQ(p.total, -1);  // chunked: no length
      EXPECT_FALSE(p.fraction.has_value());
    }
  }
  EXPECT_TRUE(sawDownloading);
  // Stops the test before back() is called on an empty vector, which would be undefined behaviour.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().stage, EpgStage::saving);
}

TEST(EpgSniffXml, Decisions) {
  using epg_job_detail::Sniff;
  struct Case {
    const char* name;
    QByteArray head;
    // True when no more bytes will follow. A head that is merely undecided then becomes a
    // rejection, as the paired "declaration only" and "blank only" rows show.
    bool final;
    Sniff expected;
  };
  // Tag case and attributes do not matter for the root. Two bytes of the three-byte mark stay
  // undecided, because the rest may still come. "<tvx>" is not accepted, but not refused at once
  // either.
  const Case cases[] = {
      {"tv root", "<tv>", false, Sniff::accept},
      {"declaration then tv", "<?xml version=\"1.0\"?>\n<TV date=\"x\">", false, Sniff::accept},
      {"declaration only", "<?xml version=\"1.0\"?>", false, Sniff::undecided},
      {"declaration only, final", "<?xml version=\"1.0\"?>", true, Sniff::reject},
      {"bom prefix pending", "\xEF\xBB", false, Sniff::undecided},
      {"blank only", " \r\n", false, Sniff::undecided},
      {"blank only, final", " \r\n", true, Sniff::reject},
      {"doctype html", "<!DOCTYPE HTML>", false, Sniff::reject},
      {"head tag", "<head>", false, Sniff::reject},
      {"other letter", "<rss>", false, Sniff::reject},
      {"text", "hello", false, Sniff::reject},
      {"tvx is not tv", "<tvx>", false, Sniff::undecided},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(epg_job_detail::sniffXml(c.head, c.final), c.expected);
  }
  // The closing tag matches in either case and trailing blanks are skipped, but the final ">" is
  // required.
  EXPECT_TRUE(epg_job_detail::endsWithTvClose("x</TV>\r\n \t"));
  EXPECT_FALSE(epg_job_detail::endsWithTvClose("x</tv"));
}

}  // namespace
}  // namespace ombrix
