/*
 * Checks how panel credentials are taken from a live URL or from account fields, and how they
 * become timeshift URLs in a path form and a query form. The encoded flag links the two halves:
 * values cut from a URL are already percent-encoded, account values are plain, and the builder has
 * to encode each exactly once. Start times are written in the panel's local time, UTC plus the
 * measured offset. Now is a parameter, so no fake clock is needed.
 */
#include "services/catchup/catchup_url.h"

#include <gtest/gtest.h>

using namespace ombrix;

namespace {

CatchupCreds accountCreds(QString user = QStringLiteral("demo"), QString pass = QStringLiteral("secret")) {
  // The port and the doubled slash at the end are there on purpose: the slashes must go and the
  // port must stay.
  return *catchup_url::fromParts(QStringLiteral("http://panel.example:8080//"), user, pass, QStringLiteral("42"));
}

// 2023-11-14 20:00:00 UTC
constexpr qint64 kUrlStart = 1'699'992'000;

}  // namespace

TEST(CatchupUrl, CredentialsFromLiveUrlAndAccount) {
  // Blanks around the URL are dropped, and the path before "/live/" stays part of the server. User
  // and password are kept as written, still encoded.
  const auto live = catchup_url::fromLiveUrl(QStringLiteral(" http://host:81/pre/fix/live/us%20er/p%26w/123.ts "));
  ASSERT_TRUE(live);
  EXPECT_EQ(live->server, QStringLiteral("http://host:81/pre/fix"));
  EXPECT_EQ(live->username, QStringLiteral("us%20er"));
  EXPECT_EQ(live->password, QStringLiteral("p%26w"));
  EXPECT_EQ(live->streamId, QStringLiteral("123"));
  EXPECT_EQ(live->extension, QStringLiteral("ts"));
  EXPECT_TRUE(live->encoded);
  EXPECT_EQ(catchup_url::plainUsername(*live), QStringLiteral("us er"));
  EXPECT_EQ(catchup_url::plainPassword(*live), QStringLiteral("p&w"));

  // Refused in turn for a capital-letter extension, a query string, the scheme, a stream id that
  // is not all digits, and a path without "/live/".
  for (const char* bad : {"http://host/live/u/p/123.TS", "http://host/live/u/p/123.ts?x=1", "ftp://host/live/u/p/1.ts",
                          "http://host/live/u/p/12a.ts", "http://host/movie/u/p/1.ts"}) {
    EXPECT_FALSE(catchup_url::fromLiveUrl(QString::fromLatin1(bad))) << bad;
  }

  const CatchupCreds account = accountCreds();
  EXPECT_EQ(account.server, QStringLiteral("http://panel.example:8080"));
  EXPECT_EQ(account.extension, QStringLiteral("ts"));
  EXPECT_FALSE(account.encoded);
  EXPECT_FALSE(catchup_url::fromParts(QStringLiteral("http://h"), QStringLiteral("u"), QString(), QStringLiteral("1")));

  // The channel's live URL wins; else the account with a numeric channel id.
  ChannelFields f;
  f.id = QStringLiteral("77");
  f.name = QStringLiteral("News");
  f.streamUrl = QStringLiteral("http://other/live/a/b/9.m3u8");
  EXPECT_EQ(catchup_url::forChannel(Channel(f), QStringLiteral("http://p"), QStringLiteral("u"), QStringLiteral("w"))->streamId,
            QStringLiteral("9"));
  // Not of the live form, so the account is used with the channel id 77 as stream id.
  f.streamUrl = QStringLiteral("http://cdn/stream.m3u8");
  EXPECT_EQ(catchup_url::forChannel(Channel(f), QStringLiteral("http://p"), QStringLiteral("u"), QStringLiteral("w"))->streamId,
            QStringLiteral("77"));
  EXPECT_FALSE(catchup_url::forChannel(Channel(f), QStringLiteral("http://p"), std::nullopt, QStringLiteral("w")));
  // Neither source works now: the URL has no live form and the id is not a number.
  f.id = QStringLiteral("x77");
  EXPECT_FALSE(catchup_url::forChannel(Channel(f), QStringLiteral("http://p"), QStringLiteral("u"), QStringLiteral("w")));
}

TEST(CatchupUrl, BothFormsDurationsAndRefusals) {
  const CatchupCreds c = accountCreds();
  struct Case {
    const char* name;
    bool exact;
    CatchupForm form;
    qint64 now, offset, start, stop;
    const char* expected;  // nullptr: no URL
  };
  const qint64 s = kUrlStart;
  // "ended, padded" starts at 20:00:30 UTC; offset 3600 makes that 21-00, with the seconds
  // dropped. Its 59.5 minutes count as 60, plus 2 of padding gives 62. A running programme counts
  // up to now instead: 620 s are 10.3 minutes, so 11. The 30 hours are 1800 minutes and stop at
  // 1440, while offset -5400 moves 20:00 to 18-30. Zero elapsed seconds still give 1 minute.
  const Case cases[] = {
      {"ended, padded", false, CatchupForm::path, s + 7200, 3600, s + 30, s + 3600,
       "http://panel.example:8080/timeshift/demo/secret/62/2023-11-14:21-00/42.ts"},
      {"ended, exact", true, CatchupForm::path, s + 7200, 0, s + 30, s + 3600,
       "http://panel.example:8080/timeshift/demo/secret/60/2023-11-14:20-00/42.ts"},
      {"running: minutes up to now, no padding", false, CatchupForm::path, s + 620, 0, s, s + 3600,
       "http://panel.example:8080/timeshift/demo/secret/11/2023-11-14:20-00/42.ts"},
      {"30 hours capped", false, CatchupForm::query, s + 200000, -5400, s, s + 108000,
       "http://panel.example:8080/streaming/timeshift.php?username=demo&password=secret&stream=42&start=2023-11-14:18-30&duration=1440"},
      {"started this second", false, CatchupForm::path, s, 0, s, s + 60,
       "http://panel.example:8080/timeshift/demo/secret/1/2023-11-14:20-00/42.ts"},
      {"not begun", false, CatchupForm::path, s - 1, 0, s, s + 60, nullptr},
      {"stop not after start", false, CatchupForm::path, s + 100, 0, s, s, nullptr},
  };
  for (const Case& k : cases) {
    const auto url = catchup_url::buildTimeshiftUrl(c, k.exact, k.form, k.now, k.offset, k.start, k.stop);
    if (!k.expected) {
      EXPECT_FALSE(url) << k.name;
    } else {
      ASSERT_TRUE(url) << k.name;
      EXPECT_EQ(*url, QString::fromLatin1(k.expected)) << k.name;
    }
  }
  EXPECT_EQ(catchup_url::formatPanelStart(1'700'000'040 + 3600), QStringLiteral("2023-11-14:23-14"));
  // Forty days after 0001-01-01 is 10 February. The year must keep its four digits.
  EXPECT_EQ(catchup_url::formatPanelStart(-62'135'596'800LL + 86400 * 40), QStringLiteral("0001-02-10:00-00"));

  // Refused inputs.
  CatchupCreds bad = c;
  // Each refusal starts from a fresh copy of c with one field spoilt, over a time span that is
  // valid in itself, so only that field can be the cause.
  bad.streamId = QStringLiteral("4a");
  EXPECT_FALSE(catchup_url::buildTimeshiftUrl(bad, false, CatchupForm::path, s + 7200, 0, s, s + 60));
  bad = c;
  // Nine letters, too long for an extension.
  bad.extension = QStringLiteral("abcdefghi");
  EXPECT_FALSE(catchup_url::buildTimeshiftUrl(bad, false, CatchupForm::path, s + 7200, 0, s, s + 60));
  bad = c;
  // An address without a scheme.
  bad.server = QStringLiteral("panel.example");
  EXPECT_FALSE(catchup_url::buildTimeshiftUrl(bad, false, CatchupForm::path, s + 7200, 0, s, s + 60));
}

TEST(CatchupUrl, HostileCredentialsAreEncodedOnce) {
  const qint64 s = kUrlStart;
  struct Case {
    CatchupCreds creds;
    const char* path;
    const char* query;
  };
  // The forms differ in how they write a blank: "%20" in the path, "+" in the query. A real plus
  // sign therefore has to become "%2B" in both, or the query would read it as a blank.
  const Case cases[] = {
      // Account values: encoded once per form.
      {accountCreds(QStringLiteral("my user"), QStringLiteral("p&ss#w+rd %/?x")),
       "http://panel.example:8080/timeshift/my%20user/p%26ss%23w%2Brd%20%25%2F%3Fx/62/2023-11-14:20-00/42.ts",
       "http://panel.example:8080/streaming/timeshift.php?username=my+user&password=p%26ss%23w%2Brd+%25%2F%3Fx&stream=42&start=2023-11-14:20-00&duration=62"},
      // Taken encoded from a live URL: the path keeps them as they were, the query decodes first.
      {*catchup_url::fromLiveUrl(QStringLiteral("http://panel.example:8080/live/my%20user/p%26w%2B/42.ts")),
       "http://panel.example:8080/timeshift/my%20user/p%26w%2B/62/2023-11-14:20-00/42.ts",
       "http://panel.example:8080/streaming/timeshift.php?username=my+user&password=p%26w%2B&stream=42&start=2023-11-14:20-00&duration=62"},
      // A malformed escape is not decoded; its "%" is then encoded.
      {*catchup_url::fromLiveUrl(QStringLiteral("http://panel.example:8080/live/u%zz/p/42.ts")),
       "http://panel.example:8080/timeshift/u%zz/p/62/2023-11-14:20-00/42.ts",
       "http://panel.example:8080/streaming/timeshift.php?username=u%25zz&password=p&stream=42&start=2023-11-14:20-00&duration=62"},
  };
  for (const Case& k : cases) {
    // An hour that has ended, so the duration is 60 plus 2 minutes in each URL. A missing URL
    // compares unequal and fails the check without being dereferenced.
    EXPECT_EQ(catchup_url::buildTimeshiftUrl(k.creds, false, CatchupForm::path, s + 7200, 0, s, s + 3600),
              QString::fromLatin1(k.path));
    EXPECT_EQ(catchup_url::buildTimeshiftUrl(k.creds, false, CatchupForm::query, s + 7200, 0, s, s + 3600),
              QString::fromLatin1(k.query));
  }
}
