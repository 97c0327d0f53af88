/*
 * Runs a modal picker whose items are a vertical list or wrapped chips. show() builds the model,
 * hands it to a dialog route, focuses the starting item and awaits the push. A choice travels from
 * a card's activated signal through picked to the caller's onPick. Picking does not close the
 * dialog by itself: onPick receives the picker and can call close() or setSwitch(). Items, focus
 * objects, cards and reported rectangles are matched by index.
 */
#include "screens/settings/settings_pickers.h"

#include <QGuiApplication>
#include <cmath>

#include "ui/kit/dpad_direction.h"

namespace ombrix::screens {

SettingsPicker::SettingsPicker(PickerOptions options)
    : ui::ViewModel(QStringLiteral("settings-picker"), nullptr, /*isScope=*/true), _o(std::move(options)) {
  // Each item gets a focus object and a card at its own index; the lists must stay equally long,
  // because itemList, tap and handleKey use one index across them.
  for (size_t i = 0; i < _o.items.size(); ++i) {
    auto focus = std::make_unique<kit::RepeatInertFocus>();
    auto card = std::make_unique<kit::GlowFocusCardModel>(focus.get());
    card->setSelected(_o.items[i].selected);
    focus->attachTo(focusNode());
    const int index = int(i);
    connect(card.get(), &kit::GlowFocusCardModel::activated, this, [this, index] {
      // An activation that arrives after close() is dropped.
      if (!_closed) emit picked(index);
    });
    connect(focus.get(), &kit::TvFocusable::focusedChanged, this, &SettingsPicker::focusIndexChanged);
    // The card holds a plain pointer to the focus object. Moving the unique_ptr leaves the object
    // where it is, so that pointer stays valid.
    _focus.push_back(std::move(focus));
    _cards.push_back(std::move(card));
  }
  focusNode().setKeyHandler([this](ui::FocusNode&, const ui::KeyEvent& e) { return handleKey(e); });
}

SettingsPicker::~SettingsPicker() = default;

QUrl SettingsPicker::viewUrl() { return QUrl(QStringLiteral("qrc:/screens/settings/qml/SettingsPicker.qml")); }

// The values are copied at the time of the call, so a change made by setSwitch shows up in the
// next call. Each card is still owned by the picker.
QVariantList SettingsPicker::itemList() const {
  QVariantList list;
  for (size_t i = 0; i < _o.items.size(); ++i) {
    const PickerItem& it = _o.items[i];
    list << QVariantMap{{QStringLiteral("key"), it.key},         {QStringLiteral("label"), it.label},
                        {QStringLiteral("hint"), it.hint},       {QStringLiteral("icon"), it.icon},
                        {QStringLiteral("selected"), it.selected}, {QStringLiteral("isSwitch"), it.isSwitch},
                        {QStringLiteral("on"), it.on},           {QStringLiteral("danger"), it.danger},
                        {QStringLiteral("card"), QVariant::fromValue<QObject*>(_cards[i].get())}};
  }
  return list;
}

int SettingsPicker::focusIndex() const {
  for (size_t i = 0; i < _focus.size(); ++i) {
    if (_focus[i]->focused()) return int(i);
  }
  return -1;
}

void SettingsPicker::setSwitch(int index, bool on) {
  if (index < 0 || index >= count() || _o.items[size_t(index)].on == on) return;
  _o.items[size_t(index)].on = on;
  emit itemsChanged();
}

void SettingsPicker::close() {
  if (_closed) return;
  // Set before the pop, so a nested call returns at once.
  _closed = true;
  // pop() names no route, so it is called only while this picker's route is the current one;
  // otherwise it would close something else.
  if (_route && _route->navigator() && _route->navigator()->currentRoute() == _route) _route->navigator()->pop();
}

void SettingsPicker::tap(int index) {
  if (index < 0 || index >= count()) return;
  _focus[size_t(index)]->requestFocus();
  _cards[size_t(index)]->tap();
}

ui::KeyResult SettingsPicker::handleKey(const ui::KeyEvent& event) {
  using ui::KeyResult;
  if (kit::swallowBackKeyUp(event) == KeyResult::Handled) return KeyResult::Handled;
  if (kit::isBackKey(event)) {
    // Back closes on key-down; its other events are consumed without effect.
    if (event.isDown()) close();
    return KeyResult::Handled;
  }
  int step = 0;
  if (event.logical == ui::keys::ArrowDown) step = 1;
  if (event.logical == ui::keys::ArrowUp) step = -1;
  const bool vertical = step != 0;
  const bool chips = _o.kind == QLatin1String("chips");
  // In a chip picker the horizontal arrows also step through the items, using the layout
  // direction.
  if (chips && step == 0) step = kit::DpadHorizontal::step(event.logical, QGuiApplication::layoutDirection());
  if (step == 0) return KeyResult::Ignored;
  // An arrow's key-up moves nothing but still counts as handled.
  if (!event.isUp() && count() > 0) {
    // With five items, Down on index 4 gives 5 and is clamped to 4. With nothing focused
    // focusIndex() is -1, so both Down (0) and Up (-2, clamped) land on index 0.
    int next = std::clamp(focusIndex() + step, 0, count() - 1);
    // Until a rectangle has been reported, vertical arrows in a chip picker follow item order.
    if (chips && vertical && focusIndex() >= 0 && _rects.size() == size_t(count())) {
      // Wrapped chips: up and down go by position, and stay when there is no line there.
      next = lineNeighbour(focusIndex(), step).value_or(focusIndex());
    }
    _focus[size_t(next)]->requestFocus();
  }
  return KeyResult::Handled;
}

void SettingsPicker::setItemRect(int index, double x, double y, double width, double height) {
  if (index < 0 || index >= count()) return;
  // A size mismatch resets all rectangles to empty; lineNeighbour skips the ones not yet reported.
  if (_rects.size() != size_t(count())) _rects.assign(size_t(count()), QRectF());
  _rects[size_t(index)] = QRectF(x, y, width, height);
}

std::optional<int> SettingsPicker::lineNeighbour(int from, int direction) const {
  const QRectF here = _rects[size_t(from)];
  if (here.isEmpty()) return std::nullopt;
  // The nearest line in that direction, then the chip on it closest across.
  std::optional<double> lineY;
  for (const QRectF& r : _rects) {
    if (r.isEmpty()) continue;
    const double dy = r.center().y() - here.center().y();
    // Chips within half a height count as the same line. For a height of 40 going down, dy 10 is
    // skipped and dy 48 is a candidate, which then beats a line at 96.
    if (direction > 0 ? dy <= here.height() / 2 : dy >= -here.height() / 2) continue;
    if (!lineY || std::abs(dy) < std::abs(*lineY - here.center().y())) lineY = r.center().y();
  }
  if (!lineY) return std::nullopt;
  std::optional<int> best;
  for (int i = 0; i < count(); ++i) {
    const QRectF& r = _rects[size_t(i)];
    if (r.isEmpty() || std::abs(r.center().y() - *lineY) > here.height() / 2) continue;
    // The strict comparison keeps the earlier chip on a tie: from x 100, chips centred at 60 and
    // 140 are both 40 away, and the lower index wins.
    if (!best || std::abs(r.center().x() - here.center().x()) <
                     std::abs(_rects[size_t(*best)].center().x() - here.center().x()))
      best = i;
  }
  return best;
}

platform::Task<void> SettingsPicker::show(kit::DialogHost host, PickerOptions options,
                                          std::function<void(SettingsPicker&, int)> onPick, SettingsPicker** opened) {
  if (!host.navigator) co_return;
  // Read before `options` is moved away. The inner max keeps the range valid for an empty list (0
  // to 0); index 9 with three items becomes 2.
  const int initial = std::clamp(options.initialIndex, 0, std::max(0, int(options.items.size()) - 1));
  auto model = std::make_unique<SettingsPicker>(std::move(options));
  SettingsPicker* picker = model.get();
  if (opened) *opened = picker;
  const QPointer<SettingsPicker> guard(picker);
  connect(picker, &SettingsPicker::picked, picker, [guard, onPick](int index) {
    if (guard && onPick) onPick(*guard, index);
  });
  ui::FocusNode* node = &picker->focusNode();
  auto route = std::make_unique<kit::GuardedDialogRoute>(QStringLiteral("settings-picker"), viewUrl(), std::move(model),
                                                         node, kPickerBarrier);
  // Set before the push, since close() needs the route to pop it.
  picker->_route = route.get();
  QCoro::Task<QVariant> pushed = host.navigator->push(std::move(route));
  // An empty picker also has `initial` 0, so the count must be checked before indexing.
  if (picker->count() > 0) picker->_focus[size_t(initial)]->requestFocus();
  // The picker may be gone once this resumes, so don't use `picker` after it.
  co_await pushed;
}

}  // namespace ombrix::screens
