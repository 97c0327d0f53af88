/*
 * Starts three coroutine jobs on one SerialChain under a fake clock and checks, through the log
 * they share, that they run one after another even though the first one throws.
 */
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/async.h"
#include "platform/fake_clock.h"
#include "platform/serial_chain.h"
#include "storage_fixture.h"

using namespace ombrix;
using platform::Task;

namespace {

Task<void> job(SerialChain& chain, QStringList& log, QString name, int sleepMs, bool fail) {
  auto guard = co_await chain.lock();
  log << name + ":start";
  if (sleepMs) co_await platform::sleepMs(sleepMs);
  log << name + ":end";
  if (fail) throw std::runtime_error("job failed");
}

TEST(SerialChain, JobsRunOneAtATimeAndAFailureStaysWithItsCaller) {
  platform::FakeClock clock;
  SerialChain chain;
  QStringList log;
  auto a = job(chain, log, "a", 100, true);
  auto b = job(chain, log, "b", 10, false);
  auto c = job(chain, log, "c", 0, false);
  // A job runs as soon as it is called, up to its first suspension, so a already holds the lock
  // and only b and c wait.
  EXPECT_EQ(chain.waiting(), 2);
  clock.advance(100);
  clock.advance(10);
  EXPECT_TRUE(a.isReady() && b.isReady() && c.isReady());
  EXPECT_EQ(log, (QStringList{"a:start", "a:end", "b:start", "b:end", "c:start", "c:end"}));
  EXPECT_THROW(ombrix::testing::await(std::move(a)), std::runtime_error);
  EXPECT_NO_THROW(ombrix::testing::await(std::move(b)));
  EXPECT_FALSE(chain.busy());
}

}  // namespace
