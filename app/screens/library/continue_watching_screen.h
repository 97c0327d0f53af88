#pragma once
// "continue": everything the user can resume on this device for the active playlist, in
// three rows (movies, series, recently watched live). A short OK plays, holding OK (or the
// menu key, F10, Delete) opens the item's options; Remove takes effect at once and the item
// stays gone while the screen is open. One screen-level focus node takes every key; the
// focused tile is data (its tile key, or "back"). ContinueWatchingScreen.qml draws it.
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QVariantList>

#include <functional>
#include <optional>

#include "l10n/app_localizations.h"
#include "models/channel.h"
#include "platform/async.h"
#include "services/fav/library_policy.h"
#include "ui/engine/view_model.h"
#include "utils/library_ok_gesture.h"

namespace ombrix {

// What the screen reads and does; the composition root fills it, tests fake it.
struct CwPorts {
  QObject* appStatus = nullptr;  // the header's status chips
  std::function<AppLocalizations()> l10n;
  std::function<bool()> rtl;
  std::function<bool()> tvDevice;  // the device reports itself as a TV: never the phone rows
  std::function<double()> textScale;  // the user's text size; unset: what the view reports
  std::function<QString()> scope;
  std::function<QList<Channel>()> continueWatching;
  std::function<QList<Channel>()> recentLive;
  std::function<std::optional<qint64>(const QString& id)> position;  // ms
  std::function<std::optional<qint64>(const QString& id)> duration;  // ms
  std::function<void(const QString& id, const QString& scope)> removeFinished;
  std::function<bool(const Channel&)> hidden;
  std::function<bool()> restricting;
  // Storage deletions; a failure throws.
  std::function<platform::Task<void>(Channel)> removeContinue;
  std::function<platform::Task<void>(Channel)> removeRecentLive;
  std::function<platform::Task<void>(Channel)> play;
  std::function<platform::Task<std::optional<LibraryOption>>(Channel)> options;
  std::function<void(const QString& text, const QString& icon)> snack;
  std::function<void()> syncIfStale;
  // An activation key is held down now.
  std::function<bool()> activationHeld;
  std::function<void()> close;
};

// Kind "|" id: every row, focus and removal works with it.
QString cwTileKey(const Channel& item);

class ContinueWatchingScreen : public ui::ViewModel {
  Q_OBJECT
  Q_PROPERTY(bool loading READ loading NOTIFY rowsChanged)
  Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
  Q_PROPERTY(QString focusId READ focusId NOTIFY focusChanged)
  Q_PROPERTY(QObject* appStatus READ appStatus CONSTANT)
  Q_PROPERTY(QString title READ title NOTIFY rowsChanged)
  Q_PROPERTY(QString hint READ hint NOTIFY rowsChanged)
  Q_PROPERTY(QString emptyText READ emptyText NOTIFY rowsChanged)
  Q_PROPERTY(bool phone READ phone NOTIFY layoutChanged)
  Q_PROPERTY(double tileWidth READ tileWidth NOTIFY layoutChanged)
  Q_PROPERTY(double rowHeight READ rowHeight NOTIFY layoutChanged)
  Q_PROPERTY(double sidePadding READ sidePadding NOTIFY layoutChanged)

public:
  static constexpr qint64 kFinishedMinDurationMs = 60'000;
  static constexpr qint64 kFinishedTailMs = 15'000;
  static constexpr qint64 kActivationGuardMs = 2000;
  static constexpr double kTvTileWidth = 196;
  static constexpr double kTvRowHeight = 168;
  static inline const char* kViewUrl = "qrc:/screens/library/qml/ContinueWatchingScreen.qml";

  explicit ContinueWatchingScreen(CwPorts ports, QObject* parent = nullptr);
  ~ContinueWatchingScreen() override;

  // Reads the lists now (the first load, and tests).
  void load();
  // Several notifiers may ask at once: reloads coalesce on a zero timer; the newest wins.
  void reload();
  // After the first frame: asks cloud sync for a pull.
  void shown();
  // The view reports the window size and the user's text scale: phone-sized windows get the
  // touch rows (narrower tiles, two-line titles, a taller row).
  Q_INVOKABLE void setLayout(double screenWidth, double screenHeight, double textScale = 1.0);

  bool loading() const { return _loading; }
  QVariantList rows() const;
  QString focusId() const { return _focus; }
  QString title() const;
  QString hint() const;
  QString emptyText() const;
  bool phone() const { return _phone; }
  double tileWidth() const { return _tileWidth; }
  double rowHeight() const { return _rowHeight; }
  double sidePadding() const { return _phone ? 16 : 24; }
  const QList<Channel>& movies() const { return _movies; }
  const QList<Channel>& series() const { return _series; }
  const QList<Channel>& live() const { return _live; }
  std::optional<double> progressOf(const QString& id) const;
  bool optionsOpen() const { return _optionsOpen; }

  Q_INVOKABLE void tapTile(const QString& key);
  Q_INVOKABLE void holdTile(const QString& key);
  Q_INVOKABLE void tapBack();

  QObject* appStatus() const { return _ports.appStatus; }
  ui::KeyResult handleKey(const ui::KeyEvent& event) override;

  // The ordered tile keys the focus goes to when the item leaves.
  QStringList focusFallback(const QString& key) const;

signals:
  void rowsChanged();
  void focusChanged();
  void layoutChanged();

private:
  struct Row {
    QString titleKey;
    const QList<Channel>* items;
  };
  QList<Row> shownRows() const;
  std::optional<Channel> itemOf(const QString& key) const;
  void setFocus(const QString& id);
  void moveFocus(int dx, int dy);
  void activate();
  void play(const Channel& item);
  platform::Task<void> openOptions(Channel item);
  platform::Task<void> remove(Channel item);
  AppLocalizations l10n() const;

  CwPorts _ports;
  bool _loading = true;
  QList<Channel> _movies, _series, _live;
  QHash<QString, double> _progress;
  QSet<QString> _removed;
  QString _focus;
  bool _optionsOpen = false;
  std::optional<qint64> _ignoreActivationUntil;
  LibraryOkGesture _gesture;
  int _generation = 0;
  bool _phone = false;
  double _tileWidth = kTvTileWidth;
  double _rowHeight = kTvRowHeight;
};

}  // namespace ombrix
