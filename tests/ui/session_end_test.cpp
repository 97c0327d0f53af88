// The end of a session (SIGTERM, SIGHUP) and Ctrl+C (SIGINT), as real signals to this process:
// the close runs once, on the UI thread; one that hangs is ended after its bound; a signal the
// program was started with ignored stays ignored.
#include "session_end.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <unistd.h>

namespace session_end_test {

using ombrix::host::SessionEnd;

// Runs the loop until done() or maxMs has passed.
bool spinUntil(const std::function<bool()>& done, int maxMs) {
  const QDeadlineTimer deadline(maxMs);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return done();
}

void spinFor(int ms) { spinUntil([] { return false; }, ms); }

TEST(SessionEnd, EachSignalClosesOnceOnTheUiThread) {
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(sig);
    int closes = 0;
    QThread* closedOn = nullptr;
    std::atomic<int> endedHard{0};
    {
      SessionEnd end(
          [&] {
            ++closes;
            closedOn = QThread::currentThread();
          },
          SessionEnd::kBoundMs, [&](int) { ++endedHard; });
      EXPECT_FALSE(end.ending());
      ASSERT_EQ(::kill(::getpid(), sig), 0);
      ASSERT_TRUE(spinUntil([&] { return closes > 0; }, 30000));
      EXPECT_EQ(closedOn, QCoreApplication::instance()->thread());
      EXPECT_TRUE(end.ending());
      // A second one (the session manager and the system both asking) changes nothing.
      ASSERT_EQ(::kill(::getpid(), sig), 0);
      spinFor(300);
      EXPECT_EQ(closes, 1);
      EXPECT_EQ(endedHard.load(), 0);
    }
    // The program's own end gives the signal its default action back.
    struct sigaction now {};
    ASSERT_EQ(::sigaction(sig, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
  }
}

TEST(SessionEnd, ACloseThatHangsIsEndedAfterItsBound) {
  constexpr int kBoundMs = 400;
  std::atomic<int> endedBy{0};
  std::atomic<qint64> endedAfterMs{-1};
  QElapsedTimer since;
  SessionEnd end([] {}, kBoundMs, [&](int sig) {
    endedAfterMs = since.elapsed();
    endedBy = sig;
  });
  since.start();
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_TRUE(spinUntil([&] { return endedBy.load() != 0; }, 60000));
  EXPECT_EQ(endedBy.load(), SIGTERM);
  EXPECT_GE(endedAfterMs.load(), kBoundMs);
}

// Started under nohup, a closed terminal does not end the player; the session's end still does.
TEST(SessionEnd, ASignalIgnoredAtTheStartStaysIgnored) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);
  int closes = 0;
  {
    SessionEnd end([&] { ++closes; }, SessionEnd::kBoundMs, [](int) {});
    ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
    spinFor(300);
    EXPECT_EQ(closes, 0);
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    EXPECT_TRUE(spinUntil([&] { return closes == 1; }, 30000));
  }
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGHUP, &before, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
}

}  // namespace session_end_test
