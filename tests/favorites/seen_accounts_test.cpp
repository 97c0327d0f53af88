#include "services/fav/seen_accounts.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ombrix;
using ombrix::platform::SqlitePreferences;

namespace {

// Counts writes on top of a real preferences file.
class CountingPrefs final : public platform::Preferences {
public:
  explicit CountingPrefs(const QString& path) : _inner(path) {}
  std::optional<platform::PrefValue> value(const QString& key) const override { return _inner.value(key); }
  bool setValue(const QString& key, const platform::PrefValue& v) override {
    ++writes;
    return _inner.setValue(key, v);
  }
  bool remove(const QString& key) override { return _inner.remove(key); }
  bool contains(const QString& key) const override { return _inner.contains(key); }
  QStringList keys() const override { return _inner.keys(); }
  bool clear() override { return _inner.clear(); }
  int writes = 0;

private:
  SqlitePreferences _inner;
};

TEST(SeenAccounts, MostRecentFirstBoundedAndWrittenOnlyOnChange) {
  QTemporaryDir dir;
  const QString path = dir.filePath("prefs.db");
  {
    CountingPrefs prefs(path);
    SeenAccounts::note(prefs, QStringLiteral("h|a"));
    SeenAccounts::note(prefs, QStringLiteral("h|a"));
    EXPECT_EQ(prefs.writes, 1);
    SeenAccounts::note(prefs, QString());
    EXPECT_EQ(prefs.writes, 1);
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
