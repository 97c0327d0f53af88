// Failure codes of catalogue loads and the three-try schedule on the fake clock.
#include "services/catalog/load_failure.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <gtest/gtest.h>

#include <new>
#include <nlohmann/json.hpp>

#include "platform/fake_clock.h"

using namespace ombrix;
using platform::HttpError;

namespace {

// Checks how load errors become short codes with a retry flag, how the last code is kept and
// appended to messages, and when a failed load is tried again. Small builders make the exceptions
// that the table feeds to classify(). The retry tests run a counting action through
// CatalogLoadRetry::run and move a fake clock by hand, reading the attempt count and last code
// between steps. The last code and the hook are static state shared by all tests here, so tests
// reset what they touch.
HttpError httpError(HttpError::Kind kind, int status = 0) {
  HttpError e;
  e.kind = kind;
  e.httpStatus = status;
  e.message = QStringLiteral("failed");
  return e;
}

HttpError ioError(const char* message) {
  HttpError e = httpError(HttpError::Kind::Io);
  e.message = QString::fromLatin1(message);
  return e;
}

// Wraps the error in HttpRequestError, the type failingAction throws too; one table row passes a
// bare HttpError to show that both forms are classified.
std::exception_ptr thrown(const HttpError& e) { return std::make_exception_ptr(HttpRequestError(e)); }
std::exception_ptr thrownText(const char* text) { return std::make_exception_ptr(std::runtime_error(text)); }

struct Case {
  const char* name;
  std::exception_ptr error;
  const char* code;
  bool retryable;
};

TEST(LoadFailureCodes, Table) {
  using K = HttpError::Kind;
  nlohmann::json::parse_error* parseError = nullptr;
  std::exception_ptr parse;
  // Takes a genuine parse_error from truncated JSON; current_exception() keeps it alive after the
  // handler ends.
  try {
    const auto unused = nlohmann::json::parse("{");
    (void)unused;
  } catch (...) {
    parse = std::current_exception();
  }
  Q_UNUSED(parseError);
  // Rows pin the edges of each rule. Status 401 and 403 share T:auth, other statuses are spelled
  // out as in T:h404, and of those only 408, 429 and the 5xx rows are retryable. Text is matched
  // regardless of case, and "http 5031" must not be cut down to 503.
  const Case cases[] = {
      {"timeout", thrown(httpError(K::Timeout)), "T:to", true},
      {"connect", thrown(httpError(K::Connect)), "T:cn", true},
      {"protocol", thrown(httpError(K::Protocol)), "T:cn", true},
      {"other", thrown(httpError(K::Other)), "T:cn", true},
      {"redirect", thrown(httpError(K::Redirect)), "T:cn", true},
      // A local body-file failure is no connection failure and is not retried.
      {"body file", thrown(ioError("cannot write the body file")), "T:x", false},
      {"body sink", thrown(ioError("cannot store the body")), "T:x", false},
      {"dns", thrown(httpError(K::Dns)), "T:dns", true},
      {"tls", thrown(httpError(K::Tls)), "T:tls", false},
      {"401", thrown(httpError(K::HttpStatus, 401)), "T:auth", false},
      {"403", thrown(httpError(K::HttpStatus, 403)), "T:auth", false},
      {"404", thrown(httpError(K::HttpStatus, 404)), "T:h404", false},
      {"408", thrown(httpError(K::HttpStatus, 408)), "T:h408", true},
      {"429", thrown(httpError(K::HttpStatus, 429)), "T:h429", true},
      {"500", thrown(httpError(K::HttpStatus, 500)), "T:h500", true},
      {"503", thrown(httpError(K::HttpStatus, 503)), "T:h503", true},
      {"599", thrown(httpError(K::HttpStatus, 599)), "T:h599", true},
      {"no response", thrown(httpError(K::HttpStatus, 0)), "T:x", false},
      {"cancelled", thrown(httpError(K::Cancelled)), "T:x", false},
      {"too large", thrown(httpError(K::TooLarge)), "T:oom", false},
      {"plain HttpError thrown", std::make_exception_ptr(httpError(K::Dns)), "T:dns", true},
      {"bad_alloc", std::make_exception_ptr(std::bad_alloc()), "T:oom", false},
      {"json parse", parse, "T:ps", false},
      {"cancel token", std::make_exception_ptr(platform::CancelledError()), "T:x", false},
      {"credentials", thrownText("Invalid Xtream credentials"), "T:auth", false},
      {"banned", thrownText("Account expired or banned"), "T:auth", false},
      {"account 429", thrownText("HTTP 429 for get_account_info"), "T:h429", true},
      {"account 401", thrownText("HTTP 401 for get_account_info"), "T:auth", false},
      {"http 4-digit", thrownText("http 5031 oops"), "T:x", false},
      {"empty", thrownText("Xtream connected but returned 0 channels"), "T:em", false},
      {"empty 2", thrownText("0 usable records in reply"), "T:em", false},
      {"not json", thrownText("Provider reply is not valid JSON"), "T:ps", false},
      {"timed out", thrownText("Request Timed Out"), "T:to", true},
      {"host lookup", thrownText("SocketException: Failed HOST lookup: x"), "T:dns", true},
      {"handshake", thrownText("handshake failure"), "T:tls", false},
      {"refused", thrownText("Connection refused"), "T:cn", true},
      {"memory", thrownText("Cannot allocate buffer"), "T:oom", false},
      {"anything", thrownText("something odd"), "T:x", false},
      {"non-std", std::make_exception_ptr(42), "T:x", false},
      {"null", std::exception_ptr(), "T:x", false},
  };
  for (const Case& c : cases) {
    const CatalogFailure f = CatalogLoadDiagnostics::classify(c.error);
    EXPECT_EQ(f.code.toStdString(), c.code) << c.name;
    EXPECT_EQ(f.retryable, c.retryable) << c.name;
  }
}

TEST(LoadFailureCodes, RecordAndWithCode) {
  QStringList noted;
  // The hook captures the local list by reference, so it has to be unset before this test returns.
  CatalogLoadDiagnostics::setNoteCatalogHook([&](const QString& code) {
    noted << code;
    throw std::runtime_error("diagnostics down");  // swallowed
  });
  CatalogLoadDiagnostics::clearLastCode();
  EXPECT_EQ(CatalogLoadDiagnostics::withCode("Provider unreachable"), "Provider unreachable");
  CatalogLoadDiagnostics::record("T:pc");
  EXPECT_EQ(CatalogLoadDiagnostics::withCode("Provider unreachable"), "Provider unreachable (T:pc)");
  EXPECT_EQ(noted, QStringList{"T:pc"});
  CatalogLoadDiagnostics::setNoteCatalogHook(nullptr);
  CatalogLoadDiagnostics::clearLastCode();
}

struct RetryOutcome {
  int value = 0;
  std::string error;
};

// The action is taken by value so that it lives in the coroutine frame across the retry waits; a
// reference would dangle once the caller's temporary function is gone.
QCoro::Task<RetryOutcome> runRetry(std::function<QCoro::Task<int>()> action) {
  RetryOutcome out;
  // Turns a failure into text, so a test can await the outcome without catching; value then stays
  // 0.
  try {
    out.value = co_await CatalogLoadRetry::run<int>(std::move(action));
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  co_return out;
}

// Counts the call before comparing, so the first call sees 1 and a succeedOn of 0 never matches:
// the action fails every time.
QCoro::Task<int> failingAction(int* attempts, HttpError error, int succeedOn) {
  ++*attempts;
  if (*attempts == succeedOn) co_return 7;
  throw HttpRequestError(error);
}

class RetryTest : public ::testing::Test {
protected:
  // Cleared on both sides of a test, so no code leaks in from an earlier test or out to a later
  // one.
  void SetUp() override { CatalogLoadDiagnostics::clearLastCode(); }
  void TearDown() override { CatalogLoadDiagnostics::clearLastCode(); }
  // Retry waits end only when a test advances this clock, so the delays cost no real time.
  platform::FakeClock _clock;
};

TEST_F(RetryTest, RetryableFailureTriedThreeTimesAfter1500And4000Ms) {
  int attempts = 0;
  HttpError refused = httpError(HttpError::Kind::Connect);
  refused.message = "connection refused #";
  auto task = runRetry([&] { return failingAction(&attempts, refused, 0); });
  // The first attempt runs inside the call itself, and its code is recorded before the first wait.
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(CatalogLoadDiagnostics::lastCode(), QStringLiteral("T:cn"));
  // Each delay is bracketed to the millisecond: nothing at 1499, the second attempt at 1500, then
  // 3999 and 4000 counted from that second failure, 5500 ms in total.
  _clock.advance(1499);
  EXPECT_EQ(attempts, 1);
  _clock.advance(1);
  EXPECT_EQ(attempts, 2);
  _clock.advance(3999);
  EXPECT_EQ(attempts, 2);
  _clock.advance(1);
  EXPECT_EQ(attempts, 3);
  _clock.advance(60000);
  EXPECT_EQ(attempts, 3);
  // Stops here if the task is still pending, since waiting on it would hang with nobody advancing
  // the clock.
  ASSERT_TRUE(task.isReady());
  const RetryOutcome out = QCoro::waitFor(std::move(task));
  EXPECT_EQ(out.error, "connection refused #");  // the very error of the last attempt
}

TEST_F(RetryTest, NonRetryableFailsAtOnceAndSuccessClearsCode) {
  int attempts = 0;
  auto notFound = runRetry([&] { return failingAction(&attempts, httpError(HttpError::Kind::HttpStatus, 404), 0); });
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(notFound.isReady());
  EXPECT_EQ(CatalogLoadDiagnostics::lastCode(), QStringLiteral("T:h404"));

  // The counter can be reused because the first task has already finished and won't call its
  // action again.
  attempts = 0;
  // Fails once with a timeout, then returns 7 on the second attempt, 1500 ms later.
  auto recovers = runRetry([&] { return failingAction(&attempts, httpError(HttpError::Kind::Timeout), 2); });
  EXPECT_EQ(CatalogLoadDiagnostics::lastCode(), QStringLiteral("T:to"));
  _clock.advance(1500);
  ASSERT_TRUE(recovers.isReady());
  EXPECT_EQ(QCoro::waitFor(std::move(recovers)).value, 7);
  EXPECT_EQ(attempts, 2);
  // Success also wipes the T:to left by the first attempt, so later messages get no stale suffix.
  EXPECT_FALSE(CatalogLoadDiagnostics::lastCode());
  EXPECT_EQ(CatalogLoadDiagnostics::withCode("m"), "m");
}

}  // namespace
