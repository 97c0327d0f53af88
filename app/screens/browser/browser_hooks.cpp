/*
 * Gives the browser its pluggable parts: three factory slots, the shared parental checks, and
 * plain defaults for play, search and preview. Activating a channel or pressing OK on the preview
 * card starts a play task in the background; the task asks the parental guard, checks the stream
 * address and then opens the player through the screen's ports. The hooks and their tasks hold the
 * screen state through QPointer, because a PIN prompt or a player can outlast the screen. After a
 * wait the code therefore tests that pointer again before touching the state.
 */
#include "screens/browser/browser_hooks.h"

#include "platform/clock.h"
#include "screens/browser/browser_screen.h"
#include "services/storage/parental_guard.h"
#include "services/xtream/xtream_client.h"
#include "ui/kit/tv_remote_keys.h"
#include "widgets/browser/browser_row_models.h"

#include <QPointer>

namespace ombrix {

// The slot is a function-local static, built on the first call, so a static initialiser in another
// source file can register here whatever order the files are initialised in. It holds an empty
// std::function until something is assigned.
BrowserHookFactories::PlayFactory& BrowserHookFactories::play() {
  static PlayFactory factory;
  return factory;
}
BrowserHookFactories::SearchFactory& BrowserHookFactories::search() {
  static SearchFactory factory;
  return factory;
}
BrowserHookFactories::PreviewFactory& BrowserHookFactories::preview() {
  static PreviewFactory factory;
  return factory;
}

BrowserPlayCommon::BrowserPlayCommon(BrowserScreenState& state) : _state(&state) {}
BrowserPlayCommon::~BrowserPlayCommon() = default;

void BrowserPlayCommon::onChannelActivate(Channel item) {
  if (!_state) return;
  // Landing on the category comes first, so the selection is already moved when the play task
  // starts. The task is handed off, and this call does not wait for the PIN or the player.
  _state->_landOnChannelCategory(item);
  BrowserScreenState::background(play(item));
}

// Completes with true without asking when the category is not blocked. The category is taken by
// value so that the coroutine keeps its own copy while it is suspended.
platform::Task<bool> BrowserPlayCommon::ensureCategoryAllowed(QString category) {
  if (!ParentalGuard::instance().isCategoryBlocked(category)) co_return true;
  // A local copy of the pointer serves the prompt, and nothing after the wait reads a member, so
  // this object need not outlive the prompt.
  QPointer<BrowserScreenState> state = _state;
  auto asking = ParentalGuard::instance().ensureAllowed(state.data(), category, QString());
  const bool allowed = co_await asking;
  co_return allowed;
}

void BrowserPlayCommon::unlockSelectedCategory() {
  if (!_state) return;
  // Movies and series: the chosen category; live and radio: the one at the index, none
  // while the list is empty.
  std::optional<QString> category = _state->_selectedCat;
  // The empty test must come before the clamp, whose upper bound would otherwise be -1, below its
  // lower one. With 5 categories an index of 7 gives entry 4, and an index of -1 gives entry 0.
  if (!_state->_isVodSection())
    category = _state->_cats.isEmpty()
                   ? std::nullopt
                   : std::optional<QString>(_state->_cats.at(std::clamp(_state->_catIndex, 0, int(_state->_cats.size()) - 1)));
  if (!category) return;
  // The lambda captures nothing: state and category are parameters, which are copied into the
  // coroutine frame and so survive after the lambda object is gone. Captures would not.
  auto unlock = [](QPointer<BrowserScreenState> state, QString category) -> platform::Task<void> {
    if (!state) co_return;
    auto asking = state->playHooks().ensureCategoryAllowed(category);
    const bool allowed = co_await asking;
    // The screen may have been destroyed or hidden during the prompt, so a granted PIN alone is
    // not enough to rebuild it.
    if (!state || !allowed || !state->shown()) co_return;
    state->_dirty = true;
    state->build();
  };
  BrowserScreenState::background(unlock(_state, *category));
}

bool BrowserPlayCommon::isCatBlocked(const QString& category) {
  return ParentalGuard::instance().isCategoryBlocked(category);
}

// Passes both group title and name, so the guard can judge by either, as the prompt in the default
// play does.
bool BrowserPlayCommon::isChBlocked(const Channel& item) {
  return ParentalGuard::instance().isBlocked(item.groupTitle(), item.name());
}

namespace {

// Plays after the PIN check and the stream address check; series have no player of their own
// here (their detail screen is a separate part).
class DefaultBrowserPlay final : public BrowserPlayCommon {
public:
  explicit DefaultBrowserPlay(BrowserScreenState& state) : BrowserPlayCommon(state) {}

  platform::Task<void> play(Channel item) override {
    QPointer<BrowserScreenState> state = _state;
    if (!state || item.isNull()) co_return;
    // Group and name go to the guard together, so one request covers the category and the single
    // item.
    auto asking = ParentalGuard::instance().ensureAllowed(state.data(), item.groupTitle(), item.name());
    const bool allowed = co_await asking;
    if (!state || !allowed || !state->shown()) co_return;
    // Series stop after the PIN check but before the address check, so they never raise the
    // "streamUnavailable" message.
    if (item.type() == QLatin1String("series")) co_return;
    if (!XtreamClient::isValidStreamUrl(item.streamUrl())) {
      state->snack(QStringLiteral("streamUnavailable"));
      co_return;
    }
    if (!state->ports().openPlayer) co_return;
    // Back is marked quiet both before the player opens and after it closes; the second mark needs
    // a fresh test of the state, which may have gone during playback.
    state->_markBackQuiet(1000);
    auto playing = state->ports().openPlayer(item);
    co_await playing;
    if (state) state->_markBackQuiet(1000);
  }

  // Completes at once, so a caller that awaits the dialog simply carries on.
  platform::Task<void> showCategoryLockDialog(QString) override { co_return; }

  // Without the options dialog a held OK toggles the favourite.
  platform::Task<void> movieOptions(Channel item, std::optional<QString>) override {
    if (!_state || !_state->ports().toggleFavorite) co_return;
    // Read before the toggle, since the message depends on the old value: a favourite gives true
    // and so "libraryRemoved". Without an isFavorite port it is false, and the message is the one
    // for adding.
    const bool was = _state->ports().isFavorite && _state->ports().isFavorite(item);
    _state->ports().toggleFavorite(item);
    // The rows show the favourite flag from the model, so it is refreshed once the port has
    // toggled.
    _state->itemModel().refreshFlags();
    _state->snack(was ? QStringLiteral("libraryRemoved") : QStringLiteral("favAddedSnack"),
                  was ? QStringLiteral("favorite_border") : QStringLiteral("favorite"), 2000);
    co_return;
  }
};

// Stands in when no search is registered: master search is never active, and queries and resets do
// nothing.
class DefaultBrowserSearch final : public BrowserSearchHooks {
public:
  bool masterActive() const override { return false; }
  void onChannelQueryChanged(const QString&) override {}
  void onChannelQuerySubmitted() override {}
  void onChannelQueryCleared() override {}
  void onChannelSearchFocus() override {}
  void resetLiveSearch() override {}
  void clearLiveSearchText() override {}
  void clearMaster() override {}
  void carryCatQueryToMaster() override {}
  ui::KeyResult masterKey(ui::LogicalKey, const ui::KeyEvent&) override { return ui::KeyResult::Handled; }
  QString masterCountText() const override { return {}; }
};

// The card of the focused item: Left goes back to the rows, OK plays.
class DefaultBrowserPreview final : public BrowserPreviewHooks {
public:
  explicit DefaultBrowserPreview(BrowserScreenState& state) : _state(&state) {}
  // Reports every key as handled, including keys it ignores and keys that come after the state is
  // gone.
  ui::KeyResult previewKey(ui::LogicalKey key, const ui::KeyEvent& event) override {
    if (!_state) return ui::KeyResult::Handled;
    if (key == ui::keys::ArrowLeft) {
      // Acting on the press alone keeps the release of the same OK from starting a second play.
      _state->_setZone(BrowserZone::ch);
    } else if (event.isDown() && kit::tvRemoteActivateEvent(event)) {
      // With no focused channel, OK does nothing.
      if (const std::optional<Channel> c = _state->_focusedChannel())
        BrowserScreenState::background(_state->playHooks().play(*c));
    }
    return ui::KeyResult::Handled;
  }
  void revealPreviewActions() override {}
  void onFocusedChannelChanged() override {}
  void pause() override {}
  void dispose() override {}

private:
  QPointer<BrowserScreenState> _state;
};

}  // namespace

std::unique_ptr<BrowserPlayHooks> makeDefaultBrowserPlayHooks(BrowserScreenState& state) {
  return std::make_unique<DefaultBrowserPlay>(state);
}
// The state parameter is unused, but it keeps the signature in line with SearchFactory.
std::unique_ptr<BrowserSearchHooks> makeDefaultBrowserSearchHooks(BrowserScreenState&) {
  return std::make_unique<DefaultBrowserSearch>();
}
std::unique_ptr<BrowserPreviewHooks> makeDefaultBrowserPreviewHooks(BrowserScreenState& state) {
  return std::make_unique<DefaultBrowserPreview>(state);
}

}  // namespace ombrix
