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
      // Look-alikes stay untouched.
      {"superuser=root /livestream/a/b/ http://h/path@x", "superuser=root /livestream/a/b/ http://h/path@x"},
      {"[Browser] db recompute failed: locked", "[Browser] db recompute failed: locked"},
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
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) logLine("Worker", QStringLiteral("t%1 password=x%2").arg(t).arg(i));
    });
  }
  for (auto& th : threads) th.join();
  setLogSink(nullptr);

  ASSERT_EQ(g_lines.size(), 2u + 800u);
  EXPECT_EQ(g_lines[0].second, "[CatalogDB] opened");
  EXPECT_EQ(g_lines[1].first, LogLevel::Warning);
  EXPECT_EQ(g_lines[1].second, "[Xtream] GET http://h/live/***/***/1.ts failed");
  for (const auto& [level, line] : g_lines) {
    EXPECT_FALSE(line.contains("password=x")) << line.toStdString();
  }
}
