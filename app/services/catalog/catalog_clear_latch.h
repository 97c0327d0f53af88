#pragma once
// Remembers that the user cleared the catalogue, so that the application does not load it
// again by itself until a load succeeds. Persisted as the boolean preference
// "catalog_user_cleared_v1" (present and true = cleared; clearing removes the key).
#include <functional>
#include <memory>

#include "platform/async.h"
#include "platform/preferences.h"

namespace ombrix {

class CatalogClearLatch {
public:
  static inline const QString kPrefKey = QStringLiteral("catalog_user_cleared_v1");

  static CatalogClearLatch& instance();
  // A latch of its own over the given store accessor (tests).
  explicit CatalogClearLatch(std::function<platform::Preferences&()> prefs);

  platform::Task<void> ensureLoaded();  // loads the stored flag once
  platform::Task<void> set();           // cleared, persisted
  // Cleared for this run only: a playlist switch's own clear, whose load follows. A quit or a
  // kill before that load leaves no stored mark, so the next start loads the playlist in use;
  // a mark stored earlier goes too (the person asked for a load).
  platform::Task<void> holdForRun();
  platform::Task<void> clear();         // not cleared, key removed
  bool cleared() const { return _cleared; }
  bool isLoaded() const { return _loaded; }

private:
  void load();
  void write(bool value);

  bool _cleared = false;
  bool _loaded = false;
  std::function<platform::Preferences&()> _prefs;
};

}  // namespace ombrix
