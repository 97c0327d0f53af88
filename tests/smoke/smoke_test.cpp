#include <QCoreApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

// The test main must keep every test inside its own throw-away home.
TEST(TestHarness, UserDirectoriesAreThrowAway) {
  const QString home = qEnvironmentVariable("HOME");
  EXPECT_TRUE(home.contains("ombrix-test-"));
  EXPECT_TRUE(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).startsWith(home));
}
