#pragma once
// The content list of the phone browser page: which of its forms shows (nothing, the
// master-search results, the lock card, a hint, live rows or the poster grid), the sizes of
// rows and cells for the list's width, what each row and cell shows, and what a tap, a long
// press or a heart does to an item (play with a zap list, open a series, the options dialog,
// movie details, favourites). The page fills the two port structs: what it reads of its
// controller (PhoneContentSource) and what an action does outside the list
// (PhoneContentActions). PhoneContent.qml draws it.
//
// UI loop only. One open runs at a time; every continuation after an await first checks that
// the page is still shown.
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "l10n/app_localizations.h"
#include "models/playlist_data.h"
#include "platform/async.h"
#include "screens/browser/browser_nav.h"
#include "screens/phone_browser/phone_content_metrics.h"
#include "services/fav/library_policy.h"
#include "widgets/library/library_options_dialog.h"
#include "widgets/phone_browser/phone_tap.h"

namespace ombrix {

// What the list reads of the page's controller.
struct PhoneContentSource {
  std::function<ContentSection()> section;
  std::function<bool()> namesLoaded;
  std::function<bool()> masterActive;
  std::function<bool()> categoryLocked;
  std::function<bool()> loading;
  std::function<QString()> query;
  std::function<int()> count;
  std::function<std::optional<Channel>(int)> itemAt;
  // The filtered in-memory list (live listings), else none.
  std::function<const ChannelList*()> memoryList;
  // The selected category: its name when a named category is selected, else none; and
  // whether favourites are selected.
  std::function<std::optional<QString>()> selectedCategory;
  std::function<bool()> favouritesSelected;
  std::function<bool(const Channel&)> isFavourite;
  std::function<std::optional<double>(const Channel&)> progressOf;
  std::function<platform::Task<void>(Channel)> toggleFavourite;
};

// What an item action does beyond the list.
struct PhoneContentActions {
  std::function<AppLocalizations()> l10n;
  std::function<bool()> isShown;
  // The parental lock hides this title (its poster shows locked).
  std::function<bool(const Channel&)> isHidden;
  // Asks for the PIN of the selected, locked category.
  std::function<void(const QString& category)> unlockCategory;
  std::function<platform::Task<void>(Channel)> openSeries;
  std::function<platform::Task<void>(Channel, ChannelList zap, int zapIndex)> play;
  std::function<platform::Task<std::optional<LibraryOption>>(Channel, LibraryOptionsConfig)> showOptions;
  // True when the user pressed Play in the movie details.
  std::function<platform::Task<bool>(Channel)> showMovieDetails;
  std::function<void(const QString& text, const QString& icon)> snack;
  // After an open: bring the selected chip or panel row into view again.
  std::function<void()> revealSelected;
};

class PhoneContent : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString mode READ mode NOTIFY changed)
  Q_PROPERTY(QString hint READ hint NOTIFY changed)
  Q_PROPERTY(int count READ count NOTIFY changed)
  Q_PROPERTY(QVariantMap live READ liveLayout NOTIFY layoutChanged)
  Q_PROPERTY(QVariantMap posters READ posterLayout NOTIFY layoutChanged)
  Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
  Q_PROPERTY(int favouritesRevision READ favouritesRevision NOTIFY favouritesRevisionChanged)
  Q_PROPERTY(ombrix::PhoneFocusGroup* group READ group CONSTANT)
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)

public:
  PhoneContent(PhoneContentSource source, PhoneContentActions actions, QObject* parent = nullptr);
  ~PhoneContent() override;

  // "none", "results", "lock", "hint", "live" or "posters" (first rule that applies).
  QString mode() const { return _mode; }
  QString hint() const { return _hint; }
  int count() const { return _count; }
  QVariantMap liveLayout() const;
  QVariantMap posterLayout() const;
  int revision() const { return _revision; }
  int favouritesRevision() const { return _favRevision; }
  PhoneFocusGroup* group() { return &_group; }
  QVariantMap texts() const;
  const PhoneLiveLayout& live() const { return _live; }
  const PhonePosterLayout& posters() const { return _posters; }
  bool opening() const { return _opening; }

  // Re-reads the controller (its change notification).
  void refresh();
  // The listing changed (a page arrived, a filter applied): rows rebuild.
  void bumpRevision();
  void bumpFavourites();
  // The list's width, the screen height, the panel layout, the text scale and the bottom
  // safe-area inset.
  Q_INVOKABLE void setGeometry(double width, double screenHeight, bool leftNav, double textScale, double bottomInset);

  // {ready: false} while the row's page is not read; else the row's data with `favourite`
  // and `heartLabel`.
  Q_INVOKABLE QVariantMap liveRow(int index);
  // {kind: "placeholder" | "locked" | "poster", …}.
  Q_INVOKABLE QVariantMap poster(int index);
  // {favourite, label} of an item's heart; views re-read it on favouritesRevision only.
  Q_INVOKABLE QVariantMap heartOf(int index);

  Q_INVOKABLE void tap(int index);
  Q_INVOKABLE void longPress(int index);
  Q_INVOKABLE void heart(int index);
  Q_INVOKABLE void lockTap();

  // The actions on an item (also used by the search results).
  platform::Task<void> open(Channel item, std::optional<ChannelList> zap = std::nullopt, int zapIndex = 0);
  platform::Task<void> options(Channel item);
  platform::Task<void> toggleMovieFavourite(Channel item);
  // The item as the page's content type; a movie favourite that always carries a category.
  Channel typed(const Channel& item) const;
  Channel asMovie(const Channel& item) const;
  // The category line of a grid card: the cleaned group title, "Uncategorized" localised.
  std::optional<QString> categoryOf(const Channel& channel) const;

signals:
  void changed();
  void layoutChanged();
  void revisionChanged();
  void favouritesRevisionChanged();

private:
  static platform::Task<void> runOpen(QPointer<PhoneContent> self, Channel item, std::optional<ChannelList> zap,
                                      int zapIndex);
  static platform::Task<void> runOptions(QPointer<PhoneContent> self, Channel item);
  static platform::Task<void> runToggleMovie(QPointer<PhoneContent> self, Channel item);
  bool shown() const { return !_actions.isShown || _actions.isShown(); }
  bool movies() const;
  QString contentType() const;

  PhoneContentSource _src;
  PhoneContentActions _actions;
  QString _mode = QStringLiteral("none");
  QString _hint;
  int _count = 0;
  int _revision = 0;
  int _favRevision = 0;
  // A cell read can load its page at once; the bump then waits for the loop so the view's
  // binding that is reading does not change under itself.
  int _reading = 0;
  bool _bumpPending = false;
  bool _opening = false;
  double _width = 0, _screenHeight = 0, _textScale = 1, _bottomInset = 0;
  bool _leftNav = false;
  PhoneLiveLayout _live;
  PhonePosterLayout _posters;
  PhoneFocusGroup _group;
};

}  // namespace ombrix
