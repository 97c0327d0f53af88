#pragma once
// The rows of a settings-style page as data: section headers, tiles (kept by key, so a tile
// keeps its focus across rebuilds), read-only info rows and cards, captions and gaps. A page
// rebuilds its rows whenever what they show changes; the view draws `rows` in order and the
// page moves the focus along the tiles with `move`.
#include <QObject>
#include <QVariantList>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ui/engine/focus.h"
#include "ui/kit/tovra_settings_tile.h"

namespace ombrix::widgets {

class SettingsRows : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(int count READ count NOTIFY changed)

public:
  explicit SettingsRows(ui::FocusNode& scope, QObject* parent = nullptr);
  ~SettingsRows() override;

  void begin();
  void header(const QString& title, bool first = false);
  // The tile under this key (made on first use, attached to the scope); its action is
  // replaced by each call.
  kit::TovraSettingsTileModel& tile(const QString& key, const kit::SettingsTileConfig& config,
                                    std::function<void()> action);
  // A read-only row or card: the map's "kind" names it ("info", "card", "caption").
  void item(QVariantMap row);
  void gap(double height);
  void end();

  QVariantList rows() const { return _rows; }
  int count() const { return int(_rows.size()); }
  // The tiles in row order.
  const std::vector<kit::TovraSettingsTileModel*>& order() const { return _order; }
  kit::TovraSettingsTileModel* find(const QString& key) const;
  // The focused tile's key, "" when no tile of the rows has focus.
  QString focusedKey() const;
  int focusedIndex() const;
  // Focus to the next tile up (-1) or down (+1); false when there is none that way.
  bool move(int step);
  bool focus(const QString& key);
  bool focusFirst();

signals:
  void changed();
  void focusChanged();

private:
  ui::FocusNode& _scope;
  std::map<QString, std::unique_ptr<kit::TovraSettingsTileModel>> _tiles;
  std::map<QString, std::function<void()>> _actions;
  std::vector<kit::TovraSettingsTileModel*> _order;
  std::vector<kit::TovraSettingsTileModel*> _building;
  QVariantList _rows;
  QVariantList _pending;
};

}  // namespace ombrix::widgets

namespace ombrix::ui {
class FrameScheduler;
class Route;
}  // namespace ombrix::ui

namespace ombrix::widgets {
// Runs `focus` again two frames after a page opened, unless the focus already sits inside
// `subtree` or the page is no longer on top: the screen that opened it may take the focus
// back for itself at the end of the frame of the key that opened it.
void keepInitialFocus(ui::FrameScheduler* frames, ui::Route* route, ui::FocusNode* subtree, QObject* owner,
                      std::function<void()> focus);
}  // namespace ombrix::widgets
