#pragma once
// What the user is told about the preferences store: what a damaged or lost store cost (at
// start) and a write the store could not keep (a favourite, the PIN, a setting, history).
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>

#include "l10n/app_localizations.h"
#include "platform/preferences.h"

namespace ombrix {

// The notice for a store that opening had to mend; it names what was lost when the ledger
// knows, and never claims that everything was kept when it may not have been.
QString prefsRecoveryNotice(const platform::PrefsRecovery& recovery, const AppLocalizations& s);

// The notice for a failed write of a key of the given kind (Preferences::kindOf).
QString prefsWriteFailedNotice(const QString& kind, bool diskFull, const AppLocalizations& s);

// Turns the store's failed writes into notices on its own thread: one per kind in a burst.
// Installs itself as the store's write-failure listener while it lives.
class PrefsWriteNotices : public QObject {
  Q_OBJECT

public:
  using Strings = std::function<AppLocalizations()>;
  using Show = std::function<void(const QString& text)>;
  // A kind already told is not told again sooner: user changes soon, background writes
  // (history, positions) rarely.
  static qint64 quietMs(const QString& kind);

  PrefsWriteNotices(Strings strings, Show show, QObject* parent = nullptr);
  ~PrefsWriteNotices() override;

private:
  struct Relay;
  void failed(const QString& key, bool diskFull);

  Strings _strings;
  Show _show;
  std::shared_ptr<Relay> _relay;
  std::map<QString, QElapsedTimer> _told;
};

}  // namespace ombrix
