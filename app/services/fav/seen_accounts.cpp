/*
 * Keeps a bounded, most-recent-first list of ids in the preferences: note() reads the list, moves
 * the id to its front and writes it back.
 */
#include "services/fav/seen_accounts.h"

namespace ombrix {

QStringList SeenAccounts::read(const platform::Preferences* prefs) {
  if (!prefs) return {};
  try {
    return prefs->getStringList(QString::fromLatin1(seen_accounts::kKey)).value_or(QStringList());
  } catch (...) {
    return {};
  }
}

void SeenAccounts::note(platform::Preferences& prefs, const QString& id) {
  if (id.isEmpty()) return;
  try {
    QStringList list = read(&prefs);
    if (!list.isEmpty() && list.first() == id) return;
    list.removeOne(id);
    list.prepend(id);
    // With 12 ids stored, a thirteenth drops the last one, the least recently noted.
    if (list.size() > seen_accounts::kMaxAccounts) list = list.mid(0, seen_accounts::kMaxAccounts);
    prefs.setStringList(QString::fromLatin1(seen_accounts::kKey), list);
  } catch (...) {
  }
}

}  // namespace ombrix
