#pragma once
// Where the browser's other parts plug in: playing and the parental locks, the live and
// master search, and the preview panel. Each is an interface with a plain default (play
// after the PIN check, no search, a preview card that plays on OK); a part replaces the
// default by registering a factory once (static initialisation in its own file):
//
//   namespace { const bool kPlayInstalled = [] {
//     BrowserHookFactories::play() = [](BrowserScreenState& s) { return std::make_unique<MyPlay>(s); };
//     return true; }(); }
//
// Hooks live as long as the screen state and are destroyed before it.
#include "models/channel.h"
#include "platform/async.h"
#include "screens/browser/browser_nav.h"
#include "ui/engine/focus.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace ombrix {

class BrowserScreenState;

// Play and the parental locks.
class BrowserPlayHooks {
public:
  virtual ~BrowserPlayHooks() = default;
  // Plays the item (live, radio, movie) or opens its detail screen (series); asks for the PIN
  // first when the item is blocked.
  virtual platform::Task<void> play(Channel item) = 0;
  // An item of the channel list was activated (lands on a live-search hit's category first).
  virtual void onChannelActivate(Channel item) = 0;
  // False when the category is blocked and the PIN was refused.
  virtual platform::Task<bool> ensureCategoryAllowed(QString category) = 0;
  virtual void unlockSelectedCategory() = 0;
  // The category lock dialog (long press or held OK); completes when it closed.
  virtual platform::Task<void> showCategoryLockDialog(QString category) = 0;
  virtual bool isCatBlocked(const QString& category) = 0;
  virtual bool isChBlocked(const Channel& item) = 0;
  // The movie options (play, favourite, details) of a held OK; completes when closed.
  virtual platform::Task<void> movieOptions(Channel item, std::optional<QString> category) = 0;
};

// What every play part shares: activation, the category check and unlock, the blocked tests
// (all over the process-wide parental guard).
class BrowserPlayCommon : public BrowserPlayHooks {
public:
  explicit BrowserPlayCommon(BrowserScreenState& state);
  ~BrowserPlayCommon() override;
  void onChannelActivate(Channel item) override;
  platform::Task<bool> ensureCategoryAllowed(QString category) override;
  void unlockSelectedCategory() override;
  bool isCatBlocked(const QString& category) override;
  bool isChBlocked(const Channel& item) override;

protected:
  QPointer<BrowserScreenState> _state;
};

// Live search (live and radio) and master search (movies and series).
class BrowserSearchHooks {
public:
  virtual ~BrowserSearchHooks() = default;
  virtual bool masterActive() const = 0;
  // The channel search field's text changed / was submitted / was cleared.
  virtual void onChannelQueryChanged(const QString& text) = 0;
  virtual void onChannelQuerySubmitted() = 0;
  virtual void onChannelQueryCleared() = 0;
  // The channel search field took the focus (prepare the search index).
  virtual void onChannelSearchFocus() = 0;
  virtual void resetLiveSearch() = 0;
  virtual void clearLiveSearchText() = 0;
  virtual void clearMaster() = 0;
  // Movies and series: the category filter matched nothing; search the whole section.
  virtual void carryCatQueryToMaster() = 0;
  // Keys of the channel zone while master search is active.
  virtual ui::KeyResult masterKey(ui::LogicalKey key, const ui::KeyEvent& event) = 0;
  // The release of a tapped OK on a movie hit: plays the hit under the cursor.
  virtual void playMovieHitOnRelease() {}
  // The master list's count chip text ("" when not active).
  virtual QString masterCountText() const = 0;
  // The view of the master list (drawn in the channel panel's body) and its object.
  virtual QUrl masterView() const { return {}; }
  virtual QObject* masterObject() { return nullptr; }
  // The name of the hit under the cursor ("" when not active) and how many rows were built.
  virtual QString masterHitName() const { return {}; }
  virtual int masterRowsDrawn() const { return 0; }
  virtual void dispose() {}
};

// The preview panel of live and radio (card, guide lines, actions).
class BrowserPreviewHooks {
public:
  virtual ~BrowserPreviewHooks() = default;
  virtual ui::KeyResult previewKey(ui::LogicalKey key, const ui::KeyEvent& event) = 0;
  // Key-ups while the panel or its fullscreen view has the keys; true when taken.
  virtual bool previewKeyUp(const ui::KeyEvent& event) {
    (void)event;
    return false;
  }
  // The play operation's stop: completes once the preview has been told to stop.
  virtual platform::Task<void> stopPreview() {
    pause();
    co_return;
  }
  virtual void revealPreviewActions() = 0;
  // The focused channel changed (cursor, list or section).
  virtual void onFocusedChannelChanged() = 0;
  // Leaving live TV or the screen: stop whatever the preview plays.
  virtual void pause() = 0;
  virtual void dispose() = 0;
  // The panel's view and object; none: the browser draws its own card.
  virtual QUrl panelView() const { return {}; }
  virtual QObject* panelObject() { return nullptr; }
};

struct BrowserHookFactories {
  using PlayFactory = std::function<std::unique_ptr<BrowserPlayHooks>(BrowserScreenState&)>;
  using SearchFactory = std::function<std::unique_ptr<BrowserSearchHooks>(BrowserScreenState&)>;
  using PreviewFactory = std::function<std::unique_ptr<BrowserPreviewHooks>(BrowserScreenState&)>;
  static PlayFactory& play();
  static SearchFactory& search();
  static PreviewFactory& preview();
};

// The defaults (also the fallbacks while no other part is registered).
std::unique_ptr<BrowserPlayHooks> makeDefaultBrowserPlayHooks(BrowserScreenState& state);
std::unique_ptr<BrowserSearchHooks> makeDefaultBrowserSearchHooks(BrowserScreenState& state);
std::unique_ptr<BrowserPreviewHooks> makeDefaultBrowserPreviewHooks(BrowserScreenState& state);

}  // namespace ombrix
