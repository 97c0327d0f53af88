#pragma once
// The settings screen's pickers: a dialog of focusable items (the language chips, the content
// orders and their two switches, the parental management rows). The screen decides what a
// pick does and whether the dialog stays open; the picker only holds focus and draws.
// SettingsPicker.qml draws it.
#include <QPointer>
#include <QRectF>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/async.h"
#include "ui/engine/view_model.h"
#include "ui/kit/glow_focus_card.h"
#include "ui/kit/guarded_dialog_route.h"
#include "ui/kit/repeat_inert_focus.h"

namespace ombrix::screens {

struct PickerItem {
  QString key;
  QString label;
  QString hint;
  QString icon;
  bool selected = false;
  bool isSwitch = false;
  bool on = false;
  bool danger = false;
};

struct PickerOptions {
  QString kind;  // "chips" (wrapping row) or "rows"
  QString title;
  QString icon;
  int maxWidth = 420;
  int titleLines = 1;
  std::vector<PickerItem> items;
  int initialIndex = 0;
};

inline constexpr QRgb kPickerBarrier = 0x9E000000;  // 62 % black

class SettingsPicker : public ui::ViewModel {
  Q_OBJECT
  Q_PROPERTY(QString kind READ kind CONSTANT)
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString icon READ icon CONSTANT)
  Q_PROPERTY(int maxWidth READ maxWidth CONSTANT)
  Q_PROPERTY(int titleLines READ titleLines CONSTANT)
  // One map per item: key, label, hint, icon, selected, isSwitch, on, danger, card.
  Q_PROPERTY(QVariantList items READ itemList NOTIFY itemsChanged)
  Q_PROPERTY(int focusIndex READ focusIndex NOTIFY focusIndexChanged)

public:
  explicit SettingsPicker(PickerOptions options);
  ~SettingsPicker() override;

  static QUrl viewUrl();
  // Pushes the picker; `onPick` runs for each pick (the picker stays open until closed).
  // Completes when the picker is closed.
  static platform::Task<void> show(kit::DialogHost host, PickerOptions options,
                                   std::function<void(SettingsPicker&, int)> onPick, SettingsPicker** opened = nullptr);

  QString kind() const { return _o.kind; }
  QString title() const { return _o.title; }
  QString icon() const { return _o.icon; }
  int maxWidth() const { return _o.maxWidth; }
  int titleLines() const { return _o.titleLines; }
  QVariantList itemList() const;
  const PickerItem& item(int index) const { return _o.items.at(size_t(index)); }
  int count() const { return int(_o.items.size()); }
  int focusIndex() const;
  void setSwitch(int index, bool on);
  void close();
  bool closed() const { return _closed; }
  Q_INVOKABLE void tap(int index);
  // Where the view laid item `index` out (chips wrap): Up and Down go to the nearest chip of
  // the line above or below. Until the view reports, they step in order.
  Q_INVOKABLE void setItemRect(int index, double x, double y, double width, double height);
  QRectF itemRect(int index) const { return size_t(index) < _rects.size() ? _rects[size_t(index)] : QRectF(); }

  ui::KeyResult handleKey(const ui::KeyEvent& event) override;

signals:
  void itemsChanged();
  void focusIndexChanged();
  void picked(int index);

private:
  std::optional<int> lineNeighbour(int from, int direction) const;

  PickerOptions _o;
  std::vector<QRectF> _rects;
  bool _closed = false;
  QPointer<ui::Route> _route;
  std::vector<std::unique_ptr<kit::RepeatInertFocus>> _focus;
  std::vector<std::unique_ptr<kit::GlowFocusCardModel>> _cards;
};

}  // namespace ombrix::screens
