/*
 * Notes account keys in SeenAccounts through a write-counting store, then opens the same database
 * file a second time to check that the list kept its order, its bound of 12 and no duplicates, and
 * that a repeated or empty key costs no write.
 */
#include "services/fav/seen_accounts.h"
#include "support/test_helpers.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using ombrix::testing::CountingPrefs;

using namespace ombrix;
using ombrix::platform::SqlitePreferences;

namespace {


TEST(SeenAccounts, MostRecentFirstBoundedAndWrittenOnlyOnChange) {
  QTemporaryDir dir;
  const QString path = dir.filePath("prefs.db");
  {
    CountingPrefs prefs(path);
    SeenAccounts::note(prefs, QStringLiteral("h|a"));
    SeenAccounts::note(prefs, QStringLiteral("h|a"));
    EXPECT_EQ(prefs.totalWrites(), 1);
    SeenAccounts::note(prefs, QString());
    EXPECT_EQ(prefs.totalWrites(), 1);
    // With h|a that makes thirteen distinct keys, so h|a drops out; noting h|5 again then gives
    // h|5, h|12, h|11 and so on.
    for (int i = 1; i <= 12; ++i) SeenAccounts::note(prefs, QStringLiteral("h|%1").arg(i));
    SeenAccounts::note(prefs, QStringLiteral("h|5"));  // moves to the front, no duplicate
  }
  SqlitePreferences reopened(path);
  const QStringList list = SeenAccounts::read(&reopened);
  ASSERT_EQ(list.size(), 12);
  EXPECT_EQ(list.first(), QStringLiteral("h|5"));
  EXPECT_EQ(list.count(QStringLiteral("h|5")), 1);
  EXPECT_EQ(list.at(1), QStringLiteral("h|12"));
  EXPECT_FALSE(list.contains(QStringLiteral("h|a")));  // the 13th most recent went
  EXPECT_TRUE(SeenAccounts::read(nullptr).isEmpty());
  reopened.setString(QString::fromLatin1(seen_accounts::kKey), QStringLiteral("not a list"));
  EXPECT_TRUE(SeenAccounts::read(&reopened).isEmpty());
}

}  // namespace
