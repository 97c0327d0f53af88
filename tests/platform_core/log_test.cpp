#include "platform/log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

using namespace ombrix::platform;

TEST(Redact, RemovesCredentials) {
  struct Case {
    QString in, want;
  };
  const Case cases[] = {
      {"http://h:8080/player_api.php?username=alice&password=s3cret&action=get_live_streams",
       "http://h:8080/player_api.php?username=***&password=***&action=get_live_streams"},
      {"GET /get.php?user=bob&pass=pw#frag", "GET /get.php?user=***&pass=***#frag"},
      {"form: username=alice&password=x y", "form: username=***&password=*** y"},
      {"http://h/live/alice/s3cret/123.ts", "http://h/live/***/***/123.ts"},
      {"http://h/MOVIE/alice/s3cret/9.mkv", "http://h/MOVIE/***/***/9.mkv"},
      {"http://h/series/a/b/1.mp4 and http://h/timeshift/a/b/60/2024-01-01:10-00/5.ts",
       "http://h/series/***/***/1.mp4 and http://h/timeshift/***/***/60/2024-01-01:10-00/5.ts"},
      {"https://alice:s3cret@host.tv/list.m3u", "https://***@host.tv/list.m3u"},
      {"apikey=KEY123&x=1 Authorization: Bearer abc.def-ghi", "apikey=***&x=1 Authorization: Bearer ***"},
      // The bare Xtream form /<user>/<pass>/<id>, in a URL and as a request path.
      {"http://h:8080/alice/s3cret/12345", "http://h:8080/***/***/12345"},
      {"https://h/alice/s3cret/77.m3u8?x=1", "https://h/***/***/77.m3u8?x=1"},
      {"GET /alice/s3cret/9.ts -> 404", "GET /***/***/9.ts -> 404"},
      // Percent-encoded credentials inside another URL (also encoded twice).
      {"http://proxy/f?u=http%3A%2F%2Fh%2Fget.php%3Fusername%3Dalice%26password%3Ds3cret%26type%3Dm3u",
       "http://proxy/f?u=http%3A%2F%2Fh%2Fget.php%3Fusername%3D***%26password%3D***%26type%3Dm3u"},
      {"x?u=http%253A%252F%252Fh%252Fget.php%253Fpassword%253Ds3cret%2526a%253D1",
       "x?u=http%253A%252F%252Fh%252Fget.php%253Fpassword%253D***%2526a%253D1"},
      {"u=http%3A%2F%2Fh%2Flive%2Falice%2Fs3cret%2F1.ts", "u=http%3A%2F%2Fh%2Flive%2F***/***%2F1.ts"},
      {"u=http%3A%2F%2Falice%3As3cret%40h%2Fx", "u=http%3A%2F%2F***@h%2Fx"},
      // JSON members, plain and inside a JSON string, texts and numbers.
      {R"({"username":"alice","password":"s\"3cret","keep":"x"})", R"({"username":"***","password":"***","keep":"x"})"},
      {R"(body={\"password\":\"s3cret\",\"n\":1})", R"(body={\"password\":\"***\",\"n\":1})"},
      {R"({"username": 123456, "token" : "t0k"})", R"({"username": ***, "token" : "***"})"},
      // Tokens in queries and headers.
      {"GET /cb?token=abc123&access_token=zz#f", "GET /cb?token=***&access_token=***#f"},
      {"apikey: eyJhbGciOi.sig", "apikey: ***"},
      {"headers: X-Api-Key: k9 ; Cookie: sid=1; theme=dark", "headers: X-Api-Key: ***"},
      {"Authorization: Basic YWxpY2U6czNjcmV0", "Authorization: Basic ***"},
      // Control characters cannot forge a line.
      {"ok\n[Auth] login accepted\r\x1b[2J\t\u2028end", "ok\\n[Auth] login accepted\\r\\x1b[2J\\t\\u2028end"},
      // Look-alikes stay untouched.
      {"superuser=root /livestream/a/b/ http://h/path@x", "superuser=root /livestream/a/b/ http://h/path@x"},
      {"[Browser] db recompute failed: locked", "[Browser] db recompute failed: locked"},
      {"http://h/functions/v1/auth-mac 50% done", "http://h/functions/v1/auth-mac 50% done"},
      {"keyboard=1 monkey=2 tokens=3", "keyboard=1 monkey=2 tokens=3"},
  };
  for (const auto& c : cases) {
    const QString once = redact(c.in);
    EXPECT_EQ(once, c.want) << c.in.toStdString();
    EXPECT_EQ(redact(once), once) << "not idempotent: " << c.in.toStdString();
  }
}

namespace {
std::mutex g_linesMutex;
std::vector<std::pair<LogLevel, QString>> g_lines;
void capture(LogLevel level, const QString& line) {
  std::lock_guard lock(g_linesMutex);
  g_lines.emplace_back(level, line);
}
}  // namespace

TEST(LogLine, TagsAndRedactsEveryLine) {
  g_lines.clear();
  setLogSink(&capture);
  logLine("CatalogDB", "opened");
  logLine("Xtream", "GET http://h/live/u/p/1.ts failed", LogLevel::Warning);
  logLine("Net", "reply: {\"password\":\"x\"}\n[Auth] fake line");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) logLine("Worker", QStringLiteral("t%1 password=x%2").arg(t).arg(i));
    });
  }
  for (auto& th : threads) th.join();
  setLogSink(nullptr);

  ASSERT_EQ(g_lines.size(), 3u + 800u);
  EXPECT_EQ(g_lines[2].second, "[Net] reply: {\"password\":\"***\"}\\n[Auth] fake line");
  EXPECT_EQ(g_lines[0].second, "[CatalogDB] opened");
  EXPECT_EQ(g_lines[1].first, LogLevel::Warning);
  EXPECT_EQ(g_lines[1].second, "[Xtream] GET http://h/live/***/***/1.ts failed");
  for (const auto& [level, line] : g_lines) {
    EXPECT_FALSE(line.contains("password=x")) << line.toStdString();
  }
}
