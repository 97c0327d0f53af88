#pragma once
// A small settings screen composed from the kit, written the way every screen is: the view
// model owns the state, the focus nodes and the key rules; SampleSettingsScreen.qml only
// lays out and draws. docs/screens.md walks through it.
#include "ui/engine/view_model.h"
#include "ui/kit/page_transitions.h"
#include "ui/kit/tovra_settings_tile.h"
#include "ui/kit/tv_route_back_handler.h"

#include <QList>
#include <QUrl>
#include <memory>
#include <vector>

namespace ombrix::kit::testing {

class SampleSettingsScreen : public ui::ViewModel {
  Q_OBJECT
  Q_PROPERTY(QObject* back READ back CONSTANT)
  Q_PROPERTY(QList<QObject*> tiles READ tileObjects CONSTANT)
  Q_PROPERTY(QString focusId READ focusId NOTIFY focusIdChanged)
  Q_PROPERTY(QString title READ title CONSTANT)

public:
  SampleSettingsScreen(ui::Navigator& navigator, ui::FocusManager& focus, QUrl view, QObject* parent = nullptr);
  ~SampleSettingsScreen() override;

  // Pushes the screen on its navigator; the first tile takes focus.
  void open();

  QObject* back() const { return _back.get(); }
  QList<QObject*> tileObjects() const;
  TovraSettingsTileModel* tile(int index) const { return _tiles.at(size_t(index)).get(); }
  // Which focus target has focus: "back", "tile:0", "tile:1" … or "" when none.
  QString focusId() const;
  QString title() const { return QStringLiteral("Settings"); }

  ui::KeyResult handleKey(const ui::KeyEvent& event) override;

signals:
  void tileChosen(int index);
  void focusIdChanged();

private:
  std::vector<TvFocusable*> focusOrder() const;

  ui::Navigator& _navigator;
  ui::FocusManager& _focus;
  QUrl _view;
  // Component models are members, not QObject children: they go before the view model's own
  // focus node, so no focus change during teardown reaches a half-destroyed screen.
  std::unique_ptr<TovraBackChipModel> _back;
  std::vector<std::unique_ptr<TovraSettingsTileModel>> _tiles;
  std::unique_ptr<TvRouteBackHandler> _backHandler;
};

}  // namespace ombrix::kit::testing
