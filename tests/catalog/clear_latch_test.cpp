// The clear latch over an in-memory preference store.
#include "services/catalog/catalog_clear_latch.h"

#include <QCoroTask>
#include <gtest/gtest.h>

using namespace ombrix;

namespace {

// Checks that the latch's in-memory flag and its stored preference stay in step. Each latch gets a
// getter for the fixture's own store, so a test can change the key directly and see whether the
// latch goes by its memory or by the store. Latch coroutines are run to their end with
// QCoro::waitFor.
class ClearLatchTest : public ::testing::Test {
protected:
  CatalogClearLatch make() {
    return CatalogClearLatch([this]() -> platform::Preferences& { return _prefs; });
  }
  platform::MemoryPreferences _prefs;
};

TEST_F(ClearLatchTest, LoadsStoredFlagOnce) {
  _prefs.setBool(CatalogClearLatch::kPrefKey, true);
  CatalogClearLatch latch = make();
  EXPECT_FALSE(latch.cleared());  // false before loading
  QCoro::waitFor(latch.ensureLoaded());
  EXPECT_TRUE(latch.cleared());
  // With the key gone, a second read would turn the flag false; it stays true because the first
  // load is kept.
  _prefs.remove(CatalogClearLatch::kPrefKey);
  QCoro::waitFor(latch.ensureLoaded());
  EXPECT_TRUE(latch.cleared());
}

TEST_F(ClearLatchTest, SetThenClearEndsWithKeyRemoved) {
  CatalogClearLatch latch = make();
  auto a = latch.set();
  // Checked before either task is awaited: set() has to store the key before it first suspends.
  EXPECT_TRUE(_prefs.getBool(CatalogClearLatch::kPrefKey).value_or(false));
  auto b = latch.clear();
  QCoro::waitFor(std::move(a));
  QCoro::waitFor(std::move(b));
  EXPECT_FALSE(latch.cleared());
  EXPECT_FALSE(_prefs.contains(CatalogClearLatch::kPrefKey));
}

TEST_F(ClearLatchTest, ClearBeforeLoadWinsOverStoredValue) {
  _prefs.setBool(CatalogClearLatch::kPrefKey, true);
  CatalogClearLatch latch = make();
  QCoro::waitFor(latch.clear());
  EXPECT_FALSE(_prefs.contains(CatalogClearLatch::kPrefKey));
  QCoro::waitFor(latch.ensureLoaded());
  EXPECT_FALSE(latch.cleared());
}

TEST_F(ClearLatchTest, ClearOfLoadedUnclearedLatchWritesNothing) {
  CatalogClearLatch latch = make();
  QCoro::waitFor(latch.ensureLoaded());
  _prefs.setBool(CatalogClearLatch::kPrefKey, true);  // written behind the latch's back
  QCoro::waitFor(latch.clear());
  // A latch already loaded as uncleared skips the removal, so the foreign key survives; after
  // set() the same call does remove it.
  EXPECT_TRUE(_prefs.contains(CatalogClearLatch::kPrefKey));
  QCoro::waitFor(latch.set());
  EXPECT_TRUE(latch.cleared());
  QCoro::waitFor(latch.clear());
  EXPECT_FALSE(_prefs.contains(CatalogClearLatch::kPrefKey));
}

}  // namespace
