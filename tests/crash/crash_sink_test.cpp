// The file crash sink, the fatal handlers in a real crashing child process, and the upload
// to a configured endpoint.
#include "crash_test_support.h"

#include "platform/json.h"
#include "services/crash/fatal_handlers.h"
#include "services/crash/file_crash_sink.h"
#include "support/demo_server.h"
#include "support/full_disk.h"
#include "support/task_outcome.h"
#include "support/loopback_server.h"
#include "support/test_helpers.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <httplib.h>

namespace ombrix::crashtest {
namespace {

// Exercises crash reporting from both ends: a file sink driven inside the test process, and fatal
// handlers that run in a child process which really dies. The child is this same test program
// started again, and the two environment variables tell it where to write and how to crash. What
// it leaves in crash/pending is then imported by a sink opened on the parent crash directory,
// which is the path a report takes between two runs of the app. Sink calls are coroutines, so each
// one is waited for before its effect is checked, except where a test needs two to overlap.
constexpr const char* kChildDirEnv = "OMBRIX_CRASH_CHILD_DIR";
constexpr const char* kChildModeEnv = "OMBRIX_CRASH_CHILD_MODE";

// A line that does not parse becomes a default-constructed document instead of an error, so the
// caller's own expectations are what report the bad line.
platform::OJson parseLine(const QByteArray& line) {
  auto doc = platform::parseJson(line);
  return doc ? *doc : platform::OJson();
}

QString text(const platform::OJson& doc, const char* key) { return platform::jsonText(doc, key); }

TEST(FileCrashSink, KeepsReportsAsPrivateJsonLines) {
  QTemporaryDir dir;
  FileCrashSink sink(dir.path() + "/crash", QString());
  QCoro::waitFor(sink.initialize());
  // The two keys use different value types because the report must keep them as a JSON boolean and
  // number, not as text; the checks on "keys" below compare against true and 3.
  QCoro::waitFor(sink.setKey("is_tv", true));
  QCoro::waitFor(sink.setKey("playlist_count", 3));
  // Crumbs 0 to 69 are logged to overflow the log. The report must hold exactly kMaxLogLines of
  // them and end with crumb 69, so it is the oldest lines that are dropped.
  for (int i = 0; i < 70; ++i) QCoro::waitFor(sink.log(QStringLiteral("crumb %1").arg(i)));
  QCoro::waitFor(sink.recordError("StateError: bad", "#0 f", false, "qt"));
  QCoro::waitFor(sink.recordError("Other", "#0 g", true, "uncaught"));
  // The modes are octal: only the owner may read or write the file, and only the owner may enter
  // the directory.
  EXPECT_EQ(testing::fileMode(sink.reportsFile()), 0600);
  EXPECT_EQ(testing::fileMode(dir.path() + "/crash"), 0700);
  const auto reports = sink.storedReports();
  ASSERT_EQ(reports.size(), 2);
  const auto first = parseLine(reports[0]);
  EXPECT_EQ(text(first, "error"), "StateError: bad");
  EXPECT_EQ(first["fatal"], false);
  EXPECT_EQ(first["keys"]["is_tv"], true);
  EXPECT_EQ(first["keys"]["playlist_count"], 3);
  EXPECT_EQ(first["log"].size(), size_t(FileCrashSink::kMaxLogLines));
  EXPECT_EQ(first["log"].back(), "crumb 69");
  EXPECT_EQ(first["app_version"], "1.0.0");

  // With the two reports above this makes 51 recorded errors, and the store must stop at its limit
  // instead of growing with each one.
  for (int i = 0; i < 49; ++i) QCoro::waitFor(sink.recordError(QStringLiteral("E%1").arg(i), "", false, "qt"));
  EXPECT_EQ(sink.storedReports().size(), FileCrashSink::kMaxStoredReports);
  // Deleting must remove the file itself and not just empty it, and reading the reports with no
  // file there must give an empty list.
  QCoro::waitFor(sink.deleteUnsentReports());
  EXPECT_TRUE(sink.storedReports().isEmpty());
  EXPECT_FALSE(QFile::exists(sink.reportsFile()));
}

// The report file is changed on a worker: the UI thread's timer keeps firing while the write
// waits. A report a full disk refuses fails its record and leaves the stored reports whole,
// never an empty or cut file in their place.
TEST(FileCrashSink, AReportAFullDiskRefusesLeavesTheUiThreadFreeAndTheStoredReportsWhole) {
  // The small file system of its own lets the test run out of space without touching the disk the
  // other tests use.
  test::FullDisk disk(1024 * 1024);
  if (!disk.ok()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
  FileCrashSink sink(disk.path() + "/crash", QString());
  QCoro::waitFor(sink.initialize());
  QCoro::waitFor(sink.recordError("StoredError: kept", "#0 f", false, "qt"));
  ASSERT_EQ(sink.storedReports().size(), 1);
  // The disk is filled only after one report is stored, so there is something to lose when the
  // next write is refused.
  ASSERT_TRUE(disk.fill());

  std::mutex mutex;
  std::condition_variable changed;
  bool ticked = false, tickedDuringTheWrite = false;
  // The hook holds the write until the timer fires. Were the write on the UI thread, this wait
  // would block the event loop, the timer could not fire, and the wait would end after 10 seconds
  // with false.
  FileCrashSink::setReportWriteHookForTests([&] {
    std::unique_lock lock(mutex);
    // The flag is cleared here so that a tick from before the write began does not count.
    ticked = false;
    tickedDuringTheWrite = changed.wait_for(lock, std::chrono::seconds(10), [&] { return ticked; });
  });
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    // The waiting hook gives up the mutex while it sleeps, so this callback can take it and set
    // the flag under the same lock.
    std::lock_guard lock(mutex);
    ticked = true;
    changed.notify_all();
  });
  tick.start(5);
  // The outcome is taken as a value, so the expected failure can be checked and the clean-up below
  // still runs.
  const auto refused = testing::waitOutcome(sink.recordError("RefusedError: full", "#0 g", false, "qt"));
  EXPECT_TRUE(refused.failed());
  tick.stop();
  // The hook is static and refers to locals of this test, so it has to be cleared before they go
  // out of scope.
  FileCrashSink::setReportWriteHookForTests({});
  EXPECT_TRUE(tickedDuringTheWrite);
  const auto reports = sink.storedReports();
  ASSERT_EQ(reports.size(), 1);
  EXPECT_EQ(text(parseLine(reports[0]), "error"), "StoredError: kept");
  disk.unfill();
}

// Nothing leaves the device without an endpoint; with one, reports go and are removed once
// accepted.
TEST(FileCrashSink, UploadsOnlyToAConfiguredEndpoint) {
  test::DemoServer demo;
  httplib::Client client("127.0.0.1", demo.port());
  const auto received = [&] {
    auto res = client.Get("/crash-reports");
    // Parsing is told not to throw, so a body that is not JSON shows up in the checks on the
    // result and does not end the test with an exception.
    return res ? nlohmann::json::parse(res->body, nullptr, false) : nlohmann::json();
  };

  QTemporaryDir dir;
  FileCrashSink quiet(dir.path() + "/a", QString());
  QCoro::waitFor(quiet.initialize());
  // Collection is switched on here so that the empty endpoint is the only thing left to stop the
  // upload; the report stays stored and the upload count is 0.
  QCoro::waitFor(quiet.setCollectionEnabled(true));
  QCoro::waitFor(quiet.recordError("E: one", "", false, "qt"));
  EXPECT_EQ(QCoro::waitFor(quiet.upload()), 0);
  EXPECT_EQ(quiet.storedReports().size(), 1);
  EXPECT_EQ(received().size(), 0u);

  FileCrashSink sending(dir.path() + "/b", QString::fromStdString(demo.baseUrl() + "/crash-reports"));
  QCoro::waitFor(sending.initialize());
  // This sink has an endpoint but collection has not been enabled, so the report is stored and
  // nothing is posted.
  QCoro::waitFor(sending.recordError("E: kept while off", "", false, "qt"));
  EXPECT_EQ(received().size(), 0u);
  QCoro::waitFor(sending.setCollectionEnabled(true));
  // By the time this call completes, both the older report and this one must have been accepted,
  // which is why the store is empty. The server sees them oldest first.
  QCoro::waitFor(sending.recordError("E: sent at once", "", true, "uncaught"));
  EXPECT_TRUE(sending.storedReports().isEmpty());
  const auto got = received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["error"], "E: kept while off");
  EXPECT_EQ(got[1]["fatal"], true);

  // A refusing endpoint keeps the reports for later.
  FileCrashSink refused(dir.path() + "/c", QString::fromStdString(demo.baseUrl() + "/nowhere"));
  // The path is one the demo server does not take reports on. Recording still completes normally;
  // only the removal that follows an accepted post must not happen.
  QCoro::waitFor(refused.initialize());
  QCoro::waitFor(refused.setCollectionEnabled(true));
  QCoro::waitFor(refused.recordError("E: kept", "", false, "qt"));
  EXPECT_EQ(refused.storedReports().size(), 1);
}

// The table covers the rules one by one: the scheme is matched without regard to case, plain http
// passes only for loopback hosts, and a private network address is refused like a public one. A
// user name and password in the URL, a missing scheme or an empty string are refused too, even
// where the host would be fine.
TEST(FileCrashSink, PostsOnlyOverHttpsOrToThisMachine) {
  const struct {
    const char* url;
    bool accepted;
  } cases[] = {
      {"https://crash.example.com/reports", true},  {"HTTPS://crash.example.com", true},
      {"http://127.0.0.1:8080/crash", true},         {"http://localhost:9/crash", true},
      {"http://[::1]:9/crash", true},                {"http://crash.example.com/reports", false},
      {"http://10.0.0.7/crash", false},              {"ftp://crash.example.com/", false},
      {"https://user:pw@crash.example.com/", false}, {"crash.example.com/reports", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FileCrashSink::acceptsEndpoint(QString::fromLatin1(c.url)), c.accepted) << c.url;
}

// Turning reports off while an upload is running stops it before its next post.
TEST(FileCrashSink, AnUploadStopsPostingOnceReportsAreTurnedOff) {
  test::LoopbackServer server;
  std::promise<void> firstArrived;
  std::promise<void> releaseFirst;
  std::shared_future<void> released = releaseFirst.get_future().share();
  std::atomic<int> posts{0};
  server.on("/crash", [&](const test::CapturedRequest&) {
    // Only the first post signals and blocks. A promise can be set just once, so a second post
    // must not reach set_value, and it has to be counted without waiting.
    if (posts.fetch_add(1) == 0) {
      firstArrived.set_value();
      released.wait();
    }
    return test::CannedReply::text("ok");
  });

  QTemporaryDir dir;
  FileCrashSink sink(dir.path(), server.qurl("/crash"));
  QCoro::waitFor(sink.initialize());
  // Collection is still off, so all three reports pile up in the file and give the upload more
  // than one post to make.
  for (int i = 0; i < 3; ++i) QCoro::waitFor(sink.recordError(QStringLiteral("E: %1").arg(i), "", false, "qt"));
  ASSERT_EQ(sink.storedReports().size(), 3);

  // The task is kept and not waited for, because it cannot finish until the server answers the
  // first post.
  platform::Task<void> uploading = sink.setCollectionEnabled(true);
  // This wait blocks the thread without running the Qt event loop, so the first post has to go out
  // without help from it.
  firstArrived.get_future().wait();  // the first post is on the server now
  // Switching off must complete while the first post is still held. Releasing the server only
  // afterwards ensures that the upload finds collection off when it comes to the second report.
  QCoro::waitFor(sink.setCollectionEnabled(false));
  releaseFirst.set_value();
  QCoro::waitFor(std::move(uploading));

  EXPECT_EQ(posts.load(), 1);
  EXPECT_EQ(server.requestCount("/crash"), 1u);
  EXPECT_EQ(sink.storedReports().size(), 2);  // the accepted one is gone, the rest wait
}

// ---- a real crash in a child process ----

[[noreturn]] void throwLostStream() {
  // The message carries a URL with a user name and password, so the terminate case also tests that
  // such text does not reach the stored report.
  throw std::runtime_error("lost the stream at http://bob:pw@line.example.tv/live/bob/pw/2.ts");
}

// Runs only inside the child: installs the handlers, leaves some context and dies.
TEST(CrashChild, Run) {
  const QString dir = qEnvironmentVariable(kChildDirEnv);
  const QString mode = qEnvironmentVariable(kChildModeEnv);
  // In an ordinary run the variable is unset and the test skips; otherwise the whole test program
  // would install the handlers and crash here.
  if (dir.isEmpty()) GTEST_SKIP() << "runs as a child of the fatal-crash tests";
  FatalHandlers::install(dir);
  // The context is handed over as ready JSON before the crash. The second log line holds a URL
  // with credentials, which the parent later expects to find scrubbed.
  FatalHandlers::setContext(
      R"({"keys":{"is_tv":false,"device_tier":"mid"},"log":["screen home","open http://bob:pw@line.example.tv/live/bob/pw/1.ts"]})");
  if (mode == "segv") {
    // A write to an unmapped page (not null, which the sanitizer would stop first).
    // The address is read at run time, so the compiler sees no out-of-bounds write.
    volatile uintptr_t address = 16;
    volatile int* nowhere = reinterpret_cast<int*>(address);
    *nowhere = 1;
  } else if (mode == "abort") {
    std::abort();
  } else if (mode == "terminate") {
    // An exception that leaves a noexcept function ends in std::terminate.
    []() noexcept { throwLostStream(); }();
  } else if (mode == "off") {
    FatalHandlers::setWriting(false);
    std::abort();
  } else if (mode == "off-then-on") {
    // Off and on again before the crash shows that the switch can be reversed, and that turning it
    // off does not undo the installation.
    FatalHandlers::setWriting(false);
    FatalHandlers::setWriting(true);
    std::abort();
  }
}

struct ChildRun {
  QProcess::ExitStatus status;
  QString stderrText;
};

// Runs the test program again with one test selected, so the child cannot reach the tests that
// start children. It inherits the full environment plus the two variables. The check on finishing
// is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
ChildRun crashChild(const QString& dir, const char* mode) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(kChildDirEnv, dir);
  env.insert(kChildModeEnv, mode);
  p.setProcessEnvironment(env);
  p.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=CrashChild.Run"});
  EXPECT_TRUE(p.waitForFinished(120000));
  return {p.exitStatus(), QString::fromLocal8Bit(p.readAllStandardError())};
}

TEST(FatalHandlers, RealCrashLeavesOneWholeReport) {
  for (const char* mode : {"segv", "abort", "terminate"}) {
    QTemporaryDir root;
    const QString pending = root.path() + "/crash/pending";
    const ChildRun run = crashChild(pending, mode);
    // CrashExit means that the child was ended by a signal. A handler that wrote its report and
    // then exited normally would fail here.
    EXPECT_EQ(run.status, QProcess::CrashExit) << mode << run.stderrText.toStdString();

    const QStringList files = QDir(pending).entryList(QDir::Files);
    // Exactly one file also rules out a leftover temporary file and a second report from the same
    // crash.
    ASSERT_EQ(files.size(), 1) << mode << " " << files.join(' ').toStdString();
    EXPECT_TRUE(files[0].startsWith("fatal-") && files[0].endsWith(".json")) << files[0].toStdString();
    EXPECT_EQ(testing::fileMode(pending + "/" + files[0]), 0600);
    QFile f(pending + "/" + files[0]);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const auto report = parseLine(f.readAll());
    ASSERT_TRUE(report.is_object()) << mode;
    EXPECT_EQ(report["fatal"], true);
    EXPECT_EQ(report["keys"]["device_tier"], "mid");
    EXPECT_EQ(report["app_version"], "1.0.0");
    // The context given to setContext and the details of the crash must end up in one document:
    // keys and version from before, stack and error from the crash itself.
    EXPECT_FALSE(text(report, "stack").isEmpty()) << mode;
    if (QLatin1String(mode) == QLatin1String("segv")) {
      EXPECT_TRUE(text(report, "error").contains("SIGSEGV"));
    }
    if (QLatin1String(mode) == QLatin1String("abort")) {
      EXPECT_TRUE(text(report, "error").contains("SIGABRT"));
    }
    if (QLatin1String(mode) == QLatin1String("terminate")) {
      EXPECT_TRUE(text(report, "error").contains("runtime_error")) << text(report, "error").toStdString();
      // The abort raised by std::terminate must not hide the exception: the report names its type
      // and gives the reason as uncaught.
      EXPECT_EQ(report["reason"], "uncaught");
    }

    // At the next start the sink takes it in, scrubbed, and the pending file goes.
    FileCrashSink sink(root.path() + "/crash", QString());
    QCoro::waitFor(sink.initialize());
    EXPECT_TRUE(QDir(pending).entryList(QDir::Files).isEmpty());
    const auto stored = sink.storedReports();
    ASSERT_EQ(stored.size(), 1);
    // The raw text of the whole line is searched, not single fields, so credentials left in the
    // error, the log or anywhere else are caught.
    EXPECT_FALSE(stored[0].contains("bob")) << stored[0].toStdString();
    EXPECT_FALSE(stored[0].contains("pw")) << stored[0].toStdString();
    const auto imported = parseLine(stored[0]);
    EXPECT_EQ(imported["log"][1], "open <url>");
    EXPECT_EQ(imported["imported"], true);
  }
}

// The child really dies with the handlers installed and its directory in place; only the
// switch decides whether a report is left (turned back on, the same crash leaves one).
TEST(FatalHandlers, NothingIsWrittenOnceReportsAreOff) {
  const struct {
    const char* mode;
    int files;
  } cases[] = {{"off", 0}, {"off-then-on", 1}};
  for (const auto& c : cases) {
    QTemporaryDir root;
    const QString pending = root.path() + "/crash/pending";
    const ChildRun run = crashChild(pending, c.mode);
    EXPECT_EQ(run.status, QProcess::CrashExit) << c.mode << run.stderrText.toStdString();
    // The parent creates only the root, so this directory can come only from the child. It proves
    // that the handlers were set up and that a missing directory is not why no file was written.
    EXPECT_TRUE(QDir(pending).exists()) << c.mode;
    QStringList all = QDir(pending).entryList(QDir::Files);
    EXPECT_EQ(all.size(), c.files) << c.mode << " " << all.join(' ').toStdString();
  }
}

TEST(FatalHandlers, PartialFilesAreNeverReports) {
  QTemporaryDir root;
  const QString pending = root.path() + "/crash/pending";
  QDir().mkpath(pending);
  // This one has the temporary suffix and stops in the middle of a string, like a write cut short
  // by the process dying.
  QFile partial(pending + "/fatal-77.tmp");
  ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
  partial.write(R"({"v":1,"fatal":true,"error":"half)");
  partial.close();
  // This one has the name of a finished report but its content does not parse, so the name alone
  // must not get it imported.
  QFile broken(pending + "/fatal-78.json");
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("not json");
  broken.close();
  FileCrashSink sink(root.path() + "/crash", QString());
  QCoro::waitFor(sink.initialize());
  EXPECT_TRUE(sink.storedReports().isEmpty());
  // Both files must also be removed, or they would be looked at again on each start.
  EXPECT_TRUE(QDir(pending).entryList(QDir::Files).isEmpty());
}

}  // namespace
}  // namespace ombrix::crashtest
