/*
 * Builds a back chip and three settings tiles, turns their signals into the screen's own, and
 * moves focus between them with the up and down arrows. One order is shared throughout: the
 * constructor attaches the targets in the order focusOrder() gives, and handleKey() steps through
 * that same list. open() creates a fresh route for each showing, hangs the screen's focus node
 * under it and hands it to the navigator, so the tiles and chip outlive any single showing.
 */
#include "sample_settings_screen.h"

namespace ombrix::kit::testing {

SampleSettingsScreen::SampleSettingsScreen(ui::Navigator& navigator, ui::FocusManager& focus, QUrl view,
                                           QObject* parent)
    : ui::ViewModel(QStringLiteral("sample-settings"), parent, /*isScope=*/true),
      _navigator(navigator),
      _focus(focus),
      _view(std::move(view)),
      _back(std::make_unique<TovraBackChipModel>()) {
  const auto addTile = [this](const char* title, const char* icon, const char* value, TovraTone tone) {
    SettingsTileConfig c;
    c.title = QString::fromUtf8(title);
    c.icon = QString::fromLatin1(icon);
    c.value = QString::fromUtf8(value);
    c.tone = tone;
    auto tile = std::make_unique<TovraSettingsTileModel>(c);
    const int index = int(_tiles.size());
    // The index is captured by value, so a tile keeps reporting its creation position: 0 for
    // Playlists, 1 for Language, 2 for the address.
    connect(tile.get(), &TovraSettingsTileModel::triggered, this, [this, index] { emit tileChosen(index); });
    _tiles.push_back(std::move(tile));
  };
  addTile("Playlists", "playlist_play", "4 lists", TovraTone::brand);
  addTile("Language", "language", "English", TovraTone::info);
  addTile("Device address", "router", "AB:CD:EF:01:23:45", TovraTone::neutral);
  _tiles.back()->setConfig([&] {
    SettingsTileConfig c = _tiles.back()->config();
    c.valueLeftToRight = true;
    c.valueMonospace = true;
    return c;
  }());

  // Must follow the last addTile call: focusOrder() reads _tiles, so a tile added later would be
  // neither attached nor reported through focusIdChanged.
  for (TvFocusable* target : focusOrder()) {
    target->attachTo(focusNode());
    connect(target, &TvFocusable::focusedChanged, this, &SampleSettingsScreen::focusIdChanged);
  }
  connect(_back.get(), &TovraBackChipModel::activated, this, [this] { _navigator.maybePop(); });
}

SampleSettingsScreen::~SampleSettingsScreen() = default;

void SampleSettingsScreen::open() {
  auto route = snapRoute(QStringLiteral("settings"), _view, this);
  _backHandler = std::make_unique<TvRouteBackHandler>(*route, _focus);
  // Both this and the back handler need the route, so they come before the push, which moves it
  // away.
  focusNode().setParent(&route->focusScope());
  _navigator.push(std::move(route));
  _tiles.front()->focus().requestFocus();
}

QList<QObject*> SampleSettingsScreen::tileObjects() const {
  QList<QObject*> list;
  for (const auto& t : _tiles) list << t.get();
  return list;
}

std::vector<TvFocusable*> SampleSettingsScreen::focusOrder() const {
  std::vector<TvFocusable*> order{_back.get()};
  for (const auto& t : _tiles) order.push_back(&t->focus());
  return order;
}

QString SampleSettingsScreen::focusId() const {
  if (_back->focused()) return QStringLiteral("back");
  // The number is the index in _tiles, one less than the tile's position in focusOrder(), where
  // the chip comes first.
  for (size_t i = 0; i < _tiles.size(); ++i) {
    if (_tiles[i]->focused()) return QStringLiteral("tile:%1").arg(i);
  }
  return {};
}

ui::KeyResult SampleSettingsScreen::handleKey(const ui::KeyEvent& event) {
  // Keys the focused tile or chip did not take: the arrows move along the column.
  if (event.isUp()) return ui::KeyResult::Ignored;
  int step = 0;
  if (event.logical == ui::keys::ArrowDown) step = 1;
  if (event.logical == ui::keys::ArrowUp) step = -1;
  if (step == 0) return ui::KeyResult::Ignored;
  const auto order = focusOrder();
  int current = -1;
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i]->focused()) current = int(i);
  }
  // With four targets, Down on the last gives 3 + 1 = 4, clamped to 3. With nothing focused,
  // current is -1 and either arrow lands on 0, the back chip.
  const int next = std::clamp(current + step, 0, int(order.size()) - 1);
  order[size_t(next)]->requestFocus();
  // At either end the key is still ours: nothing above or below should move instead.
  return ui::KeyResult::Handled;
}

}  // namespace ombrix::kit::testing
