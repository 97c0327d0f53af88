#include "platform/settings.h"

#include "platform/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace ombrix::platform;

namespace {

class SettingsTest : public ::testing::Test {
protected:
  void SetUp() override { clearEnv(); }
  void TearDown() override {
    clearEnv();
    QFile::remove(AppSettings::filePath());
  }
  static void clearEnv() {
    for (const char* name : {"OMBRIX_API_BASE", "OMBRIX_API_KEY", "OMBRIX_WEB_BASE", "OMBRIX_PROBE_URL"}) {
      qunsetenv(name);
    }
  }
  static void writeFile(const QByteArray& content) {
    QDir().mkpath(QFileInfo(AppSettings::filePath()).absolutePath());
    QFile f(AppSettings::filePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
  }
};

std::vector<QString> g_logged;
void captureSettingsLog(LogLevel, const QString& line) { g_logged.push_back(line); }

}  // namespace

TEST_F(SettingsTest, EmptyWhenNothingIsConfigured) {
  QFile::remove(AppSettings::filePath());
  EXPECT_TRUE(AppSettings::apiBase().isEmpty());
  EXPECT_TRUE(AppSettings::apiKey().isEmpty());
  EXPECT_EQ(AppSettings::value("probe_url", "fb"), "fb");
}

TEST_F(SettingsTest, FileThenEnvironmentOverrides) {
  writeFile(R"({"api_base":"https://api.example/functions/v1/","api_key":"file-key",
               "web_base":"https://web.example","probe_url":"http://probe","n":5})");
  EXPECT_EQ(AppSettings::apiBase(), "https://api.example/functions/v1");
  EXPECT_EQ(AppSettings::apiKey(), "file-key");
  EXPECT_EQ(AppSettings::webBase(), "https://web.example");
  EXPECT_EQ(AppSettings::value("probe_url"), "http://probe");
  EXPECT_EQ(AppSettings::value("n", "fb"), "fb");  // not a string

  qputenv("OMBRIX_API_BASE", "http://127.0.0.1:9000/functions/v1");
  qputenv("OMBRIX_API_KEY", "env-key");
  qputenv("OMBRIX_PROBE_URL", "http://127.0.0.1:9000/204");
  EXPECT_EQ(AppSettings::apiBase(), "http://127.0.0.1:9000/functions/v1");
  EXPECT_EQ(AppSettings::apiKey(), "env-key");
  EXPECT_EQ(AppSettings::webBase(), "https://web.example");  // not overridden
  EXPECT_EQ(AppSettings::value("probe_url"), "http://127.0.0.1:9000/204");
}

TEST_F(SettingsTest, MalformedFileIsIgnoredWithoutEchoingIt) {
  writeFile(R"({"api_key":"leaky-key", )");
  g_logged.clear();
  setLogSink(&captureSettingsLog);
  EXPECT_TRUE(AppSettings::apiKey().isEmpty());
  setLogSink(nullptr);
  ASSERT_FALSE(g_logged.empty());
  for (const auto& line : g_logged) EXPECT_FALSE(line.contains("leaky-key"));
}

// Start-up looks settings up many times; a damaged file is one warning, not one per lookup,
// and a file changed since is reported again.
TEST_F(SettingsTest, DamagedFileIsReportedOncePerChange) {
  writeFile(R"({"api_key": )");
  g_logged.clear();
  setLogSink(&captureSettingsLog);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(AppSettings::apiBase().isEmpty());
    EXPECT_EQ(AppSettings::value("probe_url", "fb"), "fb");
  }
  EXPECT_EQ(g_logged.size(), 1u);
  writeFile(R"([1, 2, 3])");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(AppSettings::apiKey().isEmpty());
  setLogSink(nullptr);
  EXPECT_EQ(g_logged.size(), 2u);
}
