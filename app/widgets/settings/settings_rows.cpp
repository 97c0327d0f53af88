/*
 * Builds a page's rows in pending buffers and publishes them in one step. A rebuild calls begin,
 * then adds rows in display order, then calls end, which takes over the new tile order and emits
 * changed only if the row data differs. Tile models stay in a map by key between rebuilds, so
 * focus queries and moves work on the same objects. The free function at the bottom runs a page's
 * focus callback after two frames.
 */
#include "widgets/settings/settings_rows.h"

namespace ombrix::widgets {

SettingsRows::SettingsRows(ui::FocusNode& scope, QObject* parent) : QObject(parent), _scope(scope) {}

SettingsRows::~SettingsRows() = default;

// Clears only the buffers under construction; the published rows and order stay valid until end.
void SettingsRows::begin() {
  _pending.clear();
  _building.clear();
}

void SettingsRows::header(const QString& title, bool first) {
  _pending << QVariantMap{{QStringLiteral("kind"), QStringLiteral("header")},
                          {QStringLiteral("title"), title},
                          {QStringLiteral("first"), first}};
}

kit::TovraSettingsTileModel& SettingsRows::tile(const QString& key, const kit::SettingsTileConfig& config,
                                                std::function<void()> action) {
  auto it = _tiles.find(key);
  if (it == _tiles.end()) {
    auto made = std::make_unique<kit::TovraSettingsTileModel>(config);
    made->focus().attachTo(_scope);
    // The slot captures the key, not the action, so a tile connected once runs whichever action
    // the latest call stored.
    connect(made.get(), &kit::TovraSettingsTileModel::triggered, this, [this, key] {
      // The tile that acts holds the focus, whether OK or a tap set it off: a dialog it opens
      // gives the focus back to it, not to a tile the page was scrolled away from by hand.
      if (kit::TovraSettingsTileModel* acting = find(key); acting && !acting->focused()) acting->focus().requestFocus();
      const auto a = _actions.find(key);
      if (a != _actions.end() && a->second) {
        // A rebuild assigns to _actions[key], which would replace the function object while it
        // runs; the copy survives that.
        const std::function<void()> run = a->second;  // the action may rebuild the rows
        run();
      }
    });
    connect(made.get(), &kit::TovraSettingsTileModel::focusedChanged, this, &SettingsRows::focusChanged);
    it = _tiles.emplace(key, std::move(made)).first;
  } else {
    it->second->setConfig(config);
  }
  _actions[key] = std::move(action);
  // Use a key once per build: a repeat lists the same model twice, and focusedIndex finds only its
  // first place.
  _building.push_back(it->second.get());
  _pending << QVariantMap{{QStringLiteral("kind"), QStringLiteral("tile")},
                          {QStringLiteral("key"), key},
                          {QStringLiteral("tile"), QVariant::fromValue<QObject*>(it->second.get())}};
  return *it->second;
}

void SettingsRows::item(QVariantMap row) { _pending << row; }

void SettingsRows::gap(double height) {
  _pending << QVariantMap{{QStringLiteral("kind"), QStringLiteral("gap")}, {QStringLiteral("height"), height}};
}

void SettingsRows::end() {
  const QString before = focusedKey();
  const bool focusWasHere = std::any_of(_order.begin(), _order.end(), [](auto* t) { return t->focused(); });
  _order = _building;
  // A tile's map holds its key and model pointer, so a changed config alone leaves the lists
  // equal.
  if (_rows != _pending) {
    _rows = _pending;
    emit changed();
  }
  // A focused tile that left the rows hands the focus to the first tile.
  if (focusWasHere && before.isEmpty()) focusFirst();
  // Searches every kept tile, since one dropped from the rows still exists and may still hold the
  // focus.
  for (const auto& [key, tile] : _tiles) {
    if (tile->focused() && std::find(_order.begin(), _order.end(), tile.get()) == _order.end()) {
      focusFirst();
      break;
    }
  }
}

kit::TovraSettingsTileModel* SettingsRows::find(const QString& key) const {
  const auto it = _tiles.find(key);
  return it == _tiles.end() ? nullptr : it->second.get();
}

QString SettingsRows::focusedKey() const {
  for (const auto& [key, tile] : _tiles) {
    if (tile->focused() && std::find(_order.begin(), _order.end(), tile.get()) != _order.end()) return key;
  }
  return {};
}

// Counts tiles only: in header, tile, tile, the last row has index 1.
int SettingsRows::focusedIndex() const {
  for (size_t i = 0; i < _order.size(); ++i) {
    if (_order[i]->focused()) return int(i);
  }
  return -1;
}

bool SettingsRows::move(int step) {
  const int current = focusedIndex();
  // Without a focused tile, +1 enters at 0 and -1 gives -1, so move returns false. With three
  // tiles, +1 from index 2 gives 3 and is also refused.
  const int next = current < 0 ? (step > 0 ? 0 : -1) : current + step;
  if (next < 0 || next >= int(_order.size())) return false;
  _order[size_t(next)]->focus().requestFocus();
  return true;
}

bool SettingsRows::focus(const QString& key) {
  kit::TovraSettingsTileModel* t = find(key);
  return t && t->focus().requestFocus();
}

bool SettingsRows::focusFirst() { return !_order.empty() && _order.front()->focus().requestFocus(); }

}  // namespace ombrix::widgets

#include <QPointer>

#include "ui/engine/frame_scheduler.h"
#include "ui/engine/navigator.h"

namespace ombrix::widgets {

void keepInitialFocus(ui::FrameScheduler* frames, ui::Route* route, ui::FocusNode* subtree, QObject* owner,
                      std::function<void()> focus) {
  if (!frames || !route || !subtree) return;
  // Both pointers turn null on destruction, and a null owner means focus never runs. The raw
  // subtree is read only after both checks, so it must live as long as owner and route together.
  const QPointer<QObject> alive(owner);
  const QPointer<ui::Route> page(route);
  auto check = [alive, page, subtree, focus] {
    if (!alive || !page || !page->isCurrent()) return;
    ui::FocusManager* manager = subtree->manager();
    if (!manager || manager->primaryFocusUnderSubtree(subtree)) return;
    focus();
  };
  frames->addPostFrameCallback([frames, check](qint64) {
    frames->addPostFrameCallback([check](qint64) { check(); });
    // Requests the second frame, as the inner callback would otherwise wait for some unrelated
    // one.
    frames->scheduleFrame();
  });
  frames->scheduleFrame();
}

}  // namespace ombrix::widgets
