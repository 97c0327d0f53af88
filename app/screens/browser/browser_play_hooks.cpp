// The browser's play and parental-lock part: every way of playing ends in browserPlay (PIN,
// preview stopped, series to their detail screen, address check, identity adoption, warm-ups,
// the standard player through the engine router); holding OK on a category toggles its lock;
// a held OK on a movie offers play, favourite and details.
#include <QPointer>

#include "main/app_services.h"
#include "player/live_engine_router.h"
#include "providers/app_provider.h"
#include "screens/browser/browser_play.h"
#include "screens/browser/browser_screen.h"
#include "screens/browser/preview_warmup.h"
#include "screens/browser/series_detail_screen.h"
#include "services/storage/parental_guard.h"
#include "services/storage/parental_service.h"
#include "services/storage/storage_service.h"
#include "ui/engine/navigator.h"
#include "ui/engine/ui_engine.h"
#include "ui/kit/app_snackbar.h"
#include "ui/kit/pin_pad_dialog.h"
#include "ui/kit/theme.h"
#include "ui/kit/tovra_confirm_dialog.h"
#include "ui/kit/tv_remote_keys.h"
#include "widgets/browser/browser_row_models.h"
#include "widgets/browser/movie_details_dialog.h"
#include "widgets/library/library_options_dialog.h"

namespace ombrix {

namespace {

// Connects the screen's state to browserPlay and toggleCategoryLock. It builds a fresh set of
// ports for each play, owns the warm-up client those ports use, and shows the dialogs for category
// locks and movie options. Coroutines here test a QPointer to the state after each wait, because
// this part is destroyed together with the state.
class BrowserPlayPart final : public BrowserPlayCommon {
public:
  explicit BrowserPlayPart(BrowserScreenState& state)
      : BrowserPlayCommon(state), _warmup(std::make_unique<StreamWarmupClient>()) {}
  ~BrowserPlayPart() override { _warmup->close(); }

  kit::DialogHost host() const {
    const BrowserDeps& d = _state->deps();
    return kit::DialogHost{d.navigator, d.focus, d.frames, d.metrics};
  }

  // The callbacks hold a QPointer to the state, not `this`. The warm-up client is a plain pointer
  // owned by this part; browserPlay uses it with no await between its last shown() test and the
  // call, so the state and its parts still exist then.
  BrowserPlayPorts ports() {
    QPointer<BrowserScreenState> state = _state;
    StreamWarmupClient* warmup = _warmup.get();
    BrowserPlayPorts p;
    p.ensureAllowed = [state](std::optional<QString> category, QString name) {
      return ParentalGuard::instance().ensureAllowed(state.data(), std::move(category), std::move(name));
    };
    p.stopPreview = [state]() -> platform::Task<void> {
      if (!state) co_return;
      auto stopping = state->previewHooks().stopPreview();
      co_await stopping;
    };
    p.openSeries = [state](Channel series) -> platform::Task<void> {
      // Without a navigator or focus manager nothing opens, yet the task completes normally and
      // browserPlay still reports series.
      if (!state || !state->deps().navigator || !state->deps().focus) co_return;
      AppServices* app = state->ports().app;
      const AppLocalizations strings = state->strings();
      // Created with empty ports first, because appPorts needs the address of the finished screen.
      // The real ports must be set before start(), and open() then takes ownership.
      auto screen = std::make_unique<SeriesDetailScreen>(series, SeriesDetailPorts{}, strings);
      SeriesDetailScreen* vm = screen.get();
      vm->setPorts(SeriesDetailScreen::appPorts(app, state->deps().navigator, vm));
      vm->start();
      auto opening = SeriesDetailScreen::open(state->deps().navigator, state->deps().focus, state->deps().frames,
                                              std::move(screen));
      co_await opening;
    };
    p.snack = [state](const QString& key, const QString& icon) {
      if (state) state->snack(key, icon, 2000);
    };
    p.adoptByIdentity = [](Channel movie) { return StorageService::instance().adoptByIdentity(std::move(movie)); };
    p.wantsNative = [](const Channel& movie) { return player::LiveEngineRouter::wantsMedia3(movie); };
    p.warmup = [warmup](const QString& url) {
      // The task is not awaited, so playing does not wait for the warm-up.
      auto warming = warmup->warmup(url);
      Q_UNUSED(warming);
    };
    p.warmNeighbours = [state, warmup] {
      if (!state || !state->_channels) return;
      // Neighbours are taken around the list cursor; the predicate marks channels the parental
      // guard blocks.
      preloadNeighbourStreams(*warmup, *state->_channels, state->_chCursor, [](const Channel& c) {
        return ParentalGuard::instance().isBlocked(c.groupTitle(), c.name());
      });
    };
    p.openPlayer = [state](Channel item) -> platform::Task<void> {
      if (!state || !state->ports().openPlayer) co_return;
      auto playing = state->ports().openPlayer(std::move(item));
      co_await playing;
    };
    p.shown = [state] { return state && state->shown(); };
    p.quietBack = [state](int ms) {
      if (state) state->_markBackQuiet(ms);
    };
    p.afterPlayer = [state] {
      if (!state) return;
      state->_setZone(BrowserZone::ch);
      state->build();
      // Scrolling and focus wait for the frame after the build. The state is tested again because
      // the callback runs later.
      state->afterFrame([state] {
        if (!state) return;
        if (state->_isVodSection()) {
          // While master search results are shown the grid is left where it is.
          if (!state->_masterActive()) state->_scrollGridIntoView(state->_chCursor);
        } else {
          state->_scrollChIntoView(state->_chCursor);
        }
        state->requestFocus();
        // The panel's preview starts again once the focus rests.
        state->previewHooks().onFocusedChannelChanged();
      });
    };
    return p;
  }

  platform::Task<void> play(Channel item) override {
    // A null item ends here without a prompt or a message.
    if (!_state || item.isNull()) co_return;
    auto playing = browserPlay(_state->sectionName(), std::move(item), ports());
    co_await playing;
  }

  platform::Task<void> showCategoryLockDialog(QString category) override {
    // A local copy, because `this` may be gone once the dialog closes; after the await only this
    // pointer is used.
    QPointer<BrowserScreenState> state = _state;
    if (!state || !state->deps().navigator) co_return;
    const kit::DialogHost h = host();
    const AppLocalizations strings = state->strings();
    CategoryLockPorts p = categoryLockDialogs(h, ParentalService::instance(), strings, QPointer<QObject>(state.data()));
    p.pinSet = [] { return ParentalGuard::instance().pinSet(); };
    p.snack = [state](const QString& key, const QString& icon) {
      if (state) state->snack(key, icon, 2000);
    };
    p.shown = [state] { return state && state->shown(); };
    auto toggling = toggleCategoryLock(category, std::move(p));
    const CategoryLockOutcome outcome = co_await toggling;
    // Must precede any use of the state, since the screen may have closed while a dialog was open.
    if (!state || !state->shown()) co_return;
    // Only a stored change marks the lists dirty and rebuilds them; other outcomes just give the
    // focus back.
    if (outcome == CategoryLockOutcome::locked || outcome == CategoryLockOutcome::unlocked) {
      state->_dirty = true;
      state->build();
    }
    state->requestFocus();
  }

  platform::Task<void> movieOptions(Channel item, std::optional<QString>) override {
    QPointer<BrowserScreenState> state = _state;
    if (!state) co_return;
    // Read before the dialog opens; the labels, colours and closing message all follow this value.
    const bool favourite = state->ports().isFavorite && state->ports().isFavorite(item);
    LibraryOptionsConfig config;
    config.showDetails = true;
    config.removeLabel = state->strings()._s(favourite ? QStringLiteral("removeFromFavorites") : QStringLiteral("addToFavorites"));
    config.removeIcon = favourite ? QStringLiteral("delete_outline") : QStringLiteral("favorite_border");
    // Set for adding only; when removing, the config's default colour stays.
    if (!favourite) config.removeColor = kit::ThemeController::instance().accent().rgba();
    config.headerTone = favourite ? kit::TovraTone::danger : kit::TovraTone::brand;
    auto asking = showLibraryOptions(host(), item, config, state->strings());
    const std::optional<LibraryOption> answer = co_await asking;
    if (!state || !state->shown()) co_return;
    state->_movieOkDown = false;
    state->requestFocus();
    if (!answer) co_return;
    if (*answer == LibraryOption::play) {
      // Runs detached, so this coroutine ends without waiting for playback.
      BrowserScreenState::background(play(item));
    } else if (*answer == LibraryOption::remove) {
      // The dialog's remove entry is the favourite toggle here, so for an item that was not a
      // favourite it adds it, as the label set above says.
      if (state->ports().toggleFavorite) state->ports().toggleFavorite(item);
      state->itemModel().refreshFlags();
      state->snack(favourite ? QStringLiteral("libraryRemoved") : QStringLiteral("favAddedSnack"),
                   favourite ? QStringLiteral("favorite_border") : QStringLiteral("favorite"), 2000);
    } else if (*answer == LibraryOption::details) {
      // Stays empty without an app or provider credentials; the details dialog is opened either
      // way.
      std::optional<VodCreds> creds;
      if (AppServices* app = state->ports().app) {
        if (const auto c = app->provider().creds()) creds = VodCreds{c->base, c->username, c->password};
      }
      auto showing = showMovieDetails(host(), creds, item, state->strings());
      const bool playNow = co_await showing;
      if (!state || !state->shown()) co_return;
      state->_movieOkDown = false;
      state->requestFocus();
      if (playNow) BrowserScreenState::background(play(item));
    }
  }

private:
  std::unique_ptr<StreamWarmupClient> _warmup;
};

// Exists for its initialiser, which registers the factory during static initialisation.
// BrowserScreenState reads the slot in its constructor and uses the default play hooks when it is
// empty.
const bool kBrowserPlayInstalled = [] {
  BrowserHookFactories::play() = [](BrowserScreenState& s) -> std::unique_ptr<BrowserPlayHooks> {
    return std::make_unique<BrowserPlayPart>(s);
  };
  return true;
}();

}  // namespace

}  // namespace ombrix
