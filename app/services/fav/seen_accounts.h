#pragma once
// The provider accounts this device used recently, most recent first, so that a stored
// stream URL of a retired login can be told from one of an account never seen here.
#include <QString>
#include <QStringList>

#include "platform/preferences.h"

namespace ombrix {

namespace seen_accounts {
inline constexpr const char* kKey = "tovra_seen_accounts_v1";
inline constexpr int kMaxAccounts = 12;
}  // namespace seen_accounts

class SeenAccounts {
public:
  // Moves the id to the front (writes only when it was not already first). Errors are
  // swallowed.
  static void note(platform::Preferences& prefs, const QString& id);
  static QStringList read(const platform::Preferences* prefs);
};

}  // namespace ombrix
