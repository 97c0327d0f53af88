#include "platform/worker.h"
#include "test_util.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <future>
#include <stdexcept>

using namespace ombrix::platform;
using ombrix::test::pumpFor;
using ombrix::test::waitUntil;

namespace {

struct Job {
  QByteArray bytes;
  std::vector<int> numbers;
};

// Waits until released, then reports what its copy of the argument holds.
Task<QByteArray> launchAndMutate(std::shared_future<void> release, Job* job) {
  auto task = runInWorker(
      [release](Job& copy) {
        release.wait();
        return copy.bytes + ":" + QByteArray::number(int(copy.numbers.size()));
      },
      *job);
  job->bytes[0] = 'X';  // after launch: must not reach the worker
  job->numbers.clear();
  co_return co_await std::move(task);
}

Task<int> throwing() {
  co_return co_await runInWorker([](int v) -> int { throw std::runtime_error("boom " + std::to_string(v)); }, 7);
}

Task<QThread*> resultThread(QThread** workerThread) {
  auto work = runInWorker([workerThread](int v) {
    *workerThread = QThread::currentThread();
    return v * 2;
  }, 21);
  const int r = co_await std::move(work);
  EXPECT_EQ(r, 42);
  co_return QThread::currentThread();
}

}  // namespace

TEST(RunInWorker, WorkerGetsItsOwnCopyOfTheArgument) {
  std::promise<void> gate;
  Job job{"abc", {1, 2, 3}};
  auto task = launchAndMutate(gate.get_future().share(), &job);
  gate.set_value();
  EXPECT_EQ(QCoro::waitFor(task), QByteArray("abc:3"));
  EXPECT_EQ(job.bytes, QByteArray("Xbc"));
}

TEST(RunInWorker, RunsOffThreadAndResumesOnCaller) {
  QThread* worker = nullptr;
  QThread* resumed = QCoro::waitFor(resultThread(&worker));
  EXPECT_NE(worker, nullptr);
  EXPECT_NE(worker, QThread::currentThread());
  EXPECT_EQ(resumed, QThread::currentThread());
}

namespace {
Task<QString> catchInCoroutine() {
  try {
    co_await throwing();
  } catch (const std::runtime_error& e) {
    co_return QString::fromUtf8(e.what());
  }
  co_return QString();
}
}  // namespace

TEST(RunInWorker, ExceptionReachesTheAwaiter) {
  EXPECT_EQ(QCoro::waitFor(catchInCoroutine()), QStringLiteral("boom 7"));
}

TEST(ProgressPort, DeliversInOrderOnTheOwnerThread) {
  std::vector<int> got;
  bool offThread = false;
  ProgressPort<int> port([&](int v) {
    offThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
    got.push_back(v);
  });
  constexpr int kCount = 2000;
  QCoro::waitFor(runInWorker([](ProgressPort<int>::Sender s) {
    for (int i = 0; i < kCount; ++i) s.send(i);
  }, port.sender()));
  ASSERT_TRUE(waitUntil([&] { return int(got.size()) == kCount; }));
  EXPECT_FALSE(offThread);
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(got[i], i);
}

TEST(ProgressPort, NothingArrivesAfterClose) {
  int got = 0;
  auto port = std::make_unique<ProgressPort<int>>([&](int) { ++got; });
  auto sender = port->sender();
  std::thread([sender] { for (int i = 0; i < 100; ++i) sender.send(i); }).join();  // all queued
  port->close();
  EXPECT_FALSE(sender.send(1));
  port.reset();
  EXPECT_FALSE(sender.send(2));  // a sender outliving its port is harmless
  pumpFor(50);
  EXPECT_EQ(got, 0);
}

namespace {

struct Recorder {
  std::vector<int> progress;
  std::vector<int> exits;
  std::vector<WorkerError> errors;
  LongWorker<int, int>::Handlers handlers() {
    return {[this](int p) { progress.push_back(p); }, [this](int r) { exits.push_back(r); },
            [this](WorkerError e) { errors.push_back(e); }};
  }
  size_t deliveries() const { return progress.size() + exits.size() + errors.size(); }
};

}  // namespace

TEST(LongWorker, ProgressThenExit) {
  Recorder rec;
  LongWorker<int, int> worker(rec.handlers());
  worker.start([](LongWorker<int, int>::Context& ctx) {
    for (int i = 1; i <= 5; ++i) ctx.progress(i);
    return 99;
  });
  ASSERT_TRUE(waitUntil([&] { return !rec.exits.empty(); }));
  EXPECT_EQ(rec.progress, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(rec.exits, std::vector<int>{99});
  EXPECT_TRUE(rec.errors.empty());
  EXPECT_TRUE(worker.waitFinished(2000));
}

TEST(LongWorker, ErrorPortCarriesARedactedMessage) {
  Recorder rec;
  LongWorker<int, int> worker(rec.handlers());
  worker.start([](LongWorker<int, int>::Context&) -> int {
    throw std::runtime_error("GET http://h/player_api.php?username=alice&password=s3cret failed");
  });
  ASSERT_TRUE(waitUntil([&] { return !rec.errors.empty(); }));
  EXPECT_FALSE(rec.errors[0].cancelled);
  EXPECT_FALSE(rec.errors[0].message.contains("s3cret"));
  EXPECT_FALSE(rec.errors[0].message.contains("alice"));
  EXPECT_THROW(std::rethrow_exception(rec.errors[0].exception), std::runtime_error);
  EXPECT_TRUE(rec.exits.empty());
}

TEST(LongWorker, CancelRunsHooksAndTheBodyStops) {
  Recorder rec;
  LongWorker<int, int> worker(rec.handlers());
  std::promise<void> started;
  worker.start([&started](LongWorker<int, int>::Context& ctx) -> int {
    // A blocking "transfer" that only the on-cancel hook can end.
    std::promise<void> closed;
    auto reg = ctx.token().onCancel([&closed] { closed.set_value(); });
    started.set_value();
    closed.get_future().wait();
    ctx.throwIfCancelled();
    return 1;
  });
  started.get_future().wait();
  worker.cancel();
  ASSERT_TRUE(waitUntil([&] { return !rec.errors.empty(); }));
  EXPECT_TRUE(rec.errors[0].cancelled);
  EXPECT_TRUE(rec.exits.empty());
}

TEST(LongWorker, AbandonedWorkerNeverPublishes) {
  QTemporaryDir dir;
  const QString part = dir.filePath("guide.xml.part"), final = dir.filePath("guide.xml");
  Recorder rec;
  std::promise<void> sentEarly, release;
  auto releaseFuture = release.get_future().share();
  LongWorker<int, int> worker(rec.handlers());
  worker.start([&, releaseFuture](LongWorker<int, int>::Context& ctx) {
    QFile f(part);
    f.open(QIODevice::WriteOnly);
    f.write("<tv/>");
    f.close();
    for (int i = 0; i < 50; ++i) ctx.progress(i);  // queued, not yet delivered
    sentEarly.set_value();
    releaseFuture.wait();
    ctx.progress(100);
    if (!ctx.isCancelled()) QFile::rename(part, final);  // the final publish step
    return 7;
  });
  sentEarly.get_future().wait();
  worker.abandon();
  release.set_value();
  ASSERT_TRUE(worker.waitFinished(5000));
  pumpFor(50);
  EXPECT_EQ(rec.deliveries(), 0u);
  EXPECT_TRUE(worker.isAbandoned());
  EXPECT_FALSE(QFile::exists(final));
  EXPECT_TRUE(QFile::exists(part));
}

TEST(LongWorker, DestroyingWhileRunningNeitherBlocksNorDelivers) {
  Recorder rec;
  std::promise<void> release;
  auto releaseFuture = release.get_future().share();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  {
    LongWorker<int, int> worker(rec.handlers());
    worker.start([releaseFuture, finished](LongWorker<int, int>::Context& ctx) {
      releaseFuture.wait();
      ctx.progress(1);
      finished->store(true);
      return 1;
    });
  }  // must return at once although the body is blocked
  release.set_value();
  ASSERT_TRUE(waitUntil([&] { return finished->load(); }));
  pumpFor(50);
  EXPECT_EQ(rec.deliveries(), 0u);
}
