/*
 * Holds the flag in memory and mirrors it to one boolean preference. Changes go to memory first
 * and then to the store; a store exception is logged or swallowed, so a failed write still leaves
 * the flag right for this run. Loading happens once: a failed load also counts as loaded and is
 * not tried again by ensureLoaded().
 */
#include "services/catalog/catalog_clear_latch.h"

#include "platform/log.h"

namespace ombrix {

namespace {
constexpr const char* kLatchTag = "ClearLatch";
}

CatalogClearLatch& CatalogClearLatch::instance() {
  static CatalogClearLatch latch([]() -> platform::Preferences& { return platform::Preferences::instance(); });
  return latch;
}

CatalogClearLatch::CatalogClearLatch(std::function<platform::Preferences&()> prefs) : _prefs(std::move(prefs)) {}

// The preference store commits each call before it returns, so reads and writes happen in
// call order and a set()/clear() made before the load has already marked the latch loaded.
void CatalogClearLatch::load() {
  try {
    const std::optional<bool> stored = _prefs().getBool(kPrefKey);
    if (!_loaded && stored.value_or(false)) _cleared = true;
  } catch (const std::exception& e) {
    platform::logLine(kLatchTag, QStringLiteral("load failed: ") + QString::fromUtf8(e.what()), platform::LogLevel::Debug);
  }
  _loaded = true;
}

void CatalogClearLatch::write(bool value) {
  try {
    platform::Preferences& prefs = _prefs();
    const bool ok = value ? prefs.setBool(kPrefKey, true) : prefs.remove(kPrefKey);
    if (!ok) platform::logLine(kLatchTag, QStringLiteral("persist failed: write refused"), platform::LogLevel::Debug);
  } catch (const std::exception& e) {
    platform::logLine(kLatchTag, QStringLiteral("persist failed: ") + QString::fromUtf8(e.what()),
                      platform::LogLevel::Debug);
  }
}

platform::Task<void> CatalogClearLatch::ensureLoaded() {
  if (!_loaded) load();
  co_return;
}

platform::Task<void> CatalogClearLatch::set() {
  _cleared = true;
  _loaded = true;
  write(true);
  co_return;
}

platform::Task<void> CatalogClearLatch::holdForRun() {
  _cleared = true;
  _loaded = true;
  bool stored = true;
  try {
    // If contains() throws, stored keeps its initial true, so the removal is still attempted.
    stored = _prefs().contains(kPrefKey);
  } catch (...) {
  }
  if (stored) write(false);
  co_return;
}

platform::Task<void> CatalogClearLatch::clear() {
  // Skips the store only when the flag is known to be unset. Before a load the key may still be
  // there from an earlier run, so it is removed without being read.
  if (!_cleared && _loaded) co_return;
  _cleared = false;
  _loaded = true;
  write(false);
  co_return;
}

}  // namespace ombrix
