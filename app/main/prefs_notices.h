#pragma once
// What the user is told about the preferences store: what a damaged or lost store cost (at
// start) and a write the store could not keep (a favourite, the PIN, a setting, history).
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

// The notice for a store that could not be written at start: what it holds is shown, changes
// are not kept.
QString prefsUnwritableNotice(platform::PrefsUnwritable why, const AppLocalizations& s);

// The notice for a failed write of a key of the given kind (Preferences::kindOf).
QString prefsWriteFailedNotice(const QString& kind, bool diskFull, const AppLocalizations& s);

// The notice for a change of the given kind that a store which cannot be written holds in
// memory: not saved yet, and saved once the storage takes writes while the player is open.
QString prefsWriteHeldNotice(const QString& kind, platform::PrefsUnwritable why, const AppLocalizations& s);

// Turns the store's failed writes into notices on its own thread. A change the user made (a
// favourite, the PIN, a setting) is told once per kind in a burst. Watching writes (history,
// resume positions, written every few seconds during playback) are told once per failing
// streak: not again until one of them was stored. A change held in memory while the store
// cannot be written is told the same way, and once the held changes are written that is told
// too. Installs itself as the store's write-failure, write-recovered, write-held and
// held-written listener while it lives.
class PrefsWriteNotices : public QObject {
  Q_OBJECT

public:
  using Strings = std::function<AppLocalizations()>;
  using Show = std::function<void(const QString& text)>;
  // A user change of a kind already told is not told again sooner.
  static qint64 quietMs(const QString& kind);

  PrefsWriteNotices(Strings strings, Show show, QObject* parent = nullptr);
  ~PrefsWriteNotices() override;

private:
  struct Relay;
  void failed(const QString& key, bool diskFull);
  void held(const QString& key, platform::PrefsUnwritable why);
  void heldWritten();
  void recovered(const QString& key);
  // Whether a notice of this kind is due now (false inside its quiet time or streak).
  bool due(const QString& kind);

  Strings _strings;
  Show _show;
  std::shared_ptr<Relay> _relay;
  std::map<QString, qint64> _toldAt;  // kind -> monotonic ms of its last notice
  bool _watchingFailing = false;      // a history or position streak was told
  bool _heldTold = false;             // a held change was told since the last were written
};

}  // namespace ombrix
