/*
 * Connects the running program to the player: it builds the options the player screens get and
 * passes items to the live router, the continue player or the catch-up engine together with an
 * opener on the program's navigator. A global key hook starts the first live channel while the
 * navigator is empty. The object may be deleted while a catalogue query is pending, so the hook
 * and the query hold guarded pointers to it.
 */
#include "player/player_entry.h"

#include "channels/channel_names.h"
#include "channels/method_channel.h"
#include "platform/log.h"
#include "player/catchup_engine.h"
#include "player/live_engine_router.h"
#include "services/catalog/catalog_database.h"
#include "services/cw/continue_player.h"
#include "ui/engine/navigator.h"
#include "ui/engine/ui_engine.h"
#include "ui/kit/tv_remote_keys.h"

namespace ombrix::player {

void DesktopWindow::toggleFullScreen(ui::UiEngine& engine) {
  // A throwing channel call must not reach the key handler that asked for the toggle, and the
  // reply is ignored.
  try {
    channels::MethodChannel channel(QString::fromLatin1(channels::kWindowChannel), &engine.messenger());
    channel.invokeMethod(QStringLiteral("toggleFullScreen"), {}, [](channels::MethodResult) {});
  } catch (...) {
  }
}

PlayerEntry::PlayerEntry(ui::UiEngine& engine, QObject* parent) : QObject(parent), _engine(engine) {
  QPointer<PlayerEntry> self(this);
  _keyHook = engine.focus().addGlobalKeyHandler([self](const ui::KeyEvent& event) {
    // With any route on the navigator the hook declines the key, which leaves OK to the screen
    // being shown.
    if (!self || self->_engine.navigator().depth() > 0) return false;
    if (event.kind != ui::KeyKind::Down || !kit::tvRemoteActivateEvent(event)) return false;
    self->playFirstLive();
    return true;
  });
}

PlayerEntry::~PlayerEntry() {
  if (_keyHook >= 0) _engine.focus().removeGlobalKeyHandler(_keyHook);
}

PlayerScreen::Options PlayerEntry::options() {
  PlayerScreen::Options o;
  // The callback captures the engine rather than this entry, so options already handed to a screen
  // stay usable after the entry is gone; the engine must outlive them.
  ui::UiEngine* engine = &_engine;
  o.toggleFullScreen = [engine] { DesktopWindow::toggleFullScreen(*engine); };
  o.engineFactory = _engineFactory;
  o.localizations = _localizations;
  return o;
}

platform::Task<void> PlayerEntry::play(Channel item) {
  auto opened = LiveEngineRouter::open(this, item, PlayerScreen::opener(&_engine.navigator(), options()));
  co_await opened;
}

platform::Task<void> PlayerEntry::playContinue(ContinuePlayer& player, Channel row) {
  auto opening = player.open(this, std::move(row), PlayerScreen::opener(&_engine.navigator(), options()));
  co_await opening;
}

std::shared_ptr<CatchupEnginePort> PlayerEntry::catchupEngine() {
  return std::make_shared<RouterCatchupEngine>(this, &_engine.navigator(), options());
}

platform::Task<bool> PlayerEntry::playFirstLive() {
  // Covers the catalogue query: a second OK while it runs returns false instead of starting
  // another.
  if (_opening) co_return false;
  _opening = true;
  QPointer<PlayerEntry> self(this);
  // Stays empty when the query throws, so a failed query ends the same way as a catalogue without
  // live channels.
  ChannelList items;
  try {
    auto page = CatalogDatabase::instance().sectionPage(QStringLiteral("live"), std::nullopt, false, false, 1, 0);
    items = co_await page;
  } catch (const std::exception&) {
  }
  // The entry may have been deleted during the query, so no member is touched before this check.
  if (!self) co_return false;
  _opening = false;
  if (items.isEmpty()) {
    platform::logLine("PLAYER", QStringLiteral("no live channel to play"));
    co_return false;
  }
  auto playing = play(items.first());
  co_await playing;
  co_return true;
}

}  // namespace ombrix::player
