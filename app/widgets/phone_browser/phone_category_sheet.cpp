/*
 * Runs the category sheet from opening to result. show() builds the model, hands it to a dialog
 * route and waits; typing in the field narrows the list through filter(), and pick() and close()
 * both end in finish(), which pops the route with an index or with nothing. One combined index,
 * pinned entries first and names after, is used for the selection, the items and the result. Focus
 * moves between the field and the tap group by the field's exit signal one way and by handleKey()
 * the other.
 */
#include "widgets/phone_browser/phone_category_sheet.h"

#include <algorithm>

#include "ui/engine/navigator.h"
#include "ui/kit/theme.h"

namespace ombrix {

namespace {

kit::TvSearchFieldConfig phoneSheetFieldConfig(const AppLocalizations& l) {
  kit::TvSearchFieldConfig c;
  c.hint = l.searchCategoriesHint();
  c.editHint = l.pressOkToType();
  c.maxLength = 100;
  c.refocusWhileTyping = true;
  c.style = phone_chips::phoneSearchStyle(kit::ThemeController::instance().accent());
  c.remoteMode = true;
  c.action = kit::TextInputAction::search;
  c.capitalization = kit::TextCapitalization::none;
  c.prefixIcon = QStringLiteral("search");
  return c;
}

}  // namespace

// Members are initialised in the order the header declares them, which matters here: the field is
// built from *_query and _l10n, so both must stay declared before it. The l10n parameter has been
// moved from by then, hence the use of the member.
PhoneCategorySheet::PhoneCategorySheet(QList<PhoneSheetEntry> pinned, QStringList names,
                                       QList<PhoneSheetEntry> nameEntries, int selected, AppLocalizations l10n,
                                       kit::DialogHost host, double textScale)
    : ui::ViewModel(QStringLiteral("phone.sheet"), nullptr, true),
      _pinned(std::move(pinned)),
      _nameEntries(std::move(nameEntries)),
      _selected(selected),
      _l10n(std::move(l10n)),
      _filter(names),
      _itemExtent(phone_chips::sheetItemExtent(textScale)),
      _query(std::make_unique<ui::TextFieldModel>(QStringLiteral("phone.sheet.field"))),
      _field(std::make_unique<kit::TvSearchFieldModel>(*_query, phoneSheetFieldConfig(_l10n), host)) {
  // Entries and names go together; a short entry list gets plain labels.
  while (_nameEntries.size() < names.size()) _nameEntries.append({names.at(_nameEntries.size()), QString(), false});
  _field->focusNode().setParent(&focusNode());
  _group.setLabel(QStringLiteral("phone.sheet.list"));
  _group.attachTo(focusNode());
  // The traversal refers to the space and the space to the group. The header declares them in that
  // order too, so they are destroyed in reverse and none outlives what it refers to.
  _space = std::make_unique<PhoneGroupSpace>(_group);
  _traversal = std::make_unique<PhoneDirectionalTraversal>(*_space);
  _group.setTraversal(_traversal.get());
  connect(_field.get(), &kit::TvSearchFieldModel::changed, this, [this](const QString& text) { filter(text); });
  connect(_field.get(), &kit::TvSearchFieldModel::cleared, this, [this] { filter(QString()); });
  // Submitting only gives up the field's focus; it picks nothing and leaves the filter as it is.
  connect(_field.get(), &kit::TvSearchFieldModel::submittedText, this, [this] { _field->focusNode().unfocus(); });
  connect(_field.get(), &kit::TvSearchFieldModel::exited, this, [this](kit::TvSearchExit exit) {
    if (exit == kit::TvSearchExit::back) {
      close();
      return;
    }
    // An arrow leaves the field that way: up to the close button above it, down to the
    // first item shown; nothing lies beside it.
    const auto taps = _group.taps();
    // The taps are looked up at the moment of the exit, and the close button is told from the rows
    // by its key. If no tap fits, no focus is requested.
    if (exit == kit::TvSearchExit::up) {
      const auto close = std::find_if(taps.begin(), taps.end(), [](PhoneTap* t) {
        return t->key() == QLatin1String("phone.sheet.close");
      });
      if (close != taps.end()) (*close)->requestFocus();
    } else if (exit == kit::TvSearchExit::down) {
      // Takes the first match in the group's own order, skipping taps that have no scene
      // rectangle.
      const auto first = std::find_if(taps.begin(), taps.end(), [](PhoneTap* t) {
        return t->key() != QLatin1String("phone.sheet.close") && t->sceneRect().has_value();
      });
      if (first != taps.end()) (*first)->requestFocus();
    }
  });
}

PhoneCategorySheet::~PhoneCategorySheet() = default;

QVariantMap PhoneCategorySheet::texts() const {
  return {{"title", _l10n.categories()}, {"cancel", _l10n.cancel()}, {"noResults", _l10n.noResults()}};
}

// Each item carries its combined index even when filtered: with 3 pinned entries, a match on name
// 5 goes out as index 8. The view can therefore hand it straight to pick(), and the selected mark
// stays on the right entry.
QVariantList PhoneCategorySheet::items() const {
  QVariantList out;
  const auto add = [&](const PhoneSheetEntry& e, int index) {
    out.append(QVariantMap{{"label", e.label},
                           {"icon", e.icon},
                           {"locked", e.locked},
                           {"selected", index == _selected},
                           {"index", index}});
  };
  const int pinned = int(_pinned.size());
  // No value in _matches means no filter is active. Once there is one, even an empty one, the
  // pinned entries are left out.
  if (!_matches) {
    for (int i = 0; i < pinned; ++i) add(_pinned.at(i), i);
    for (int j = 0; j < _nameEntries.size(); ++j) add(_nameEntries.at(j), pinned + j);
  } else {
    for (const int j : *_matches)
      if (j < _nameEntries.size()) add(_nameEntries.at(j), pinned + j);
  }
  return out;
}

void PhoneCategorySheet::filter(const QString& text) {
  _matches = _filter.matches(text);
  emit itemsChanged();
}

// An index outside the combined list is ignored and the sheet stays open.
void PhoneCategorySheet::pick(int index) {
  if (index < 0 || index >= _pinned.size() + _nameEntries.size()) return;
  finish(QVariant(index));
}

// The invalid QVariant is what show() turns into "none".
void PhoneCategorySheet::close() { finish(QVariant()); }

void PhoneCategorySheet::finish(const QVariant& value) {
  // The first close wins, so a second tap or Back cannot pop again or replace the result.
  if (_closing) return;
  _closing = true;
  // Popping only while this sheet is the current route keeps it from closing another route lying
  // on top.
  if (_route && _route->navigator() && _route->navigator()->currentRoute() == _route) _route->navigator()->pop(value);
}

void PhoneCategorySheet::dragBy(double dy, double height) {
  if (height <= 0) return;
  // A downward drag has positive dy and shrinks the sheet: 80 px over a height of 800 takes 0.86
  // to 0.76. The check above avoids dividing by zero.
  const double next = std::clamp(_extent - dy / height, kMinExtent, kMaxExtent);
  if (next == _extent) return;
  _extent = next;
  emit extentChanged();
}

ui::KeyResult PhoneCategorySheet::handleKey(const ui::KeyEvent& event) {
  if (kit::swallowBackKeyUp(event) == ui::KeyResult::Handled) return ui::KeyResult::Handled;
  if (kit::isBackKey(event)) {
    // Only the down event closes, but other Back events are consumed as well.
    if (event.isDown()) close();
    return ui::KeyResult::Handled;
  }
  // Up from the first row returns to the field.
  if (event.isDown() && event.logical == ui::keys::ArrowUp && _group.contains(focusNode().manager()
                                                                                  ? focusNode().manager()->primaryFocus()
                                                                                  : nullptr)) {
    // The condition asks only whether focus is in the group, not which row has it, so an Up meant
    // to move within the list must be handled before it gets here.
    _field->requestFocus();
    return ui::KeyResult::Handled;
  }
  return ui::KeyResult::Ignored;
}

QCoro::Task<std::optional<int>> PhoneCategorySheet::show(kit::DialogHost host, QList<PhoneSheetEntry> pinned,
                                                         QStringList names, QList<PhoneSheetEntry> nameEntries,
                                                         int selected, AppLocalizations l10n, double textScale,
                                                         PhoneCategorySheet** opened) {
  // Without a navigator the caller gets the same answer as for a dismissed sheet, and *opened is
  // not written.
  if (!host.navigator) co_return std::nullopt;
  auto model = std::make_unique<PhoneCategorySheet>(std::move(pinned), std::move(names), std::move(nameEntries),
                                                    selected, std::move(l10n), host, textScale);
  // Plain pointers to the sheet and the route are taken before ownership moves into the route and
  // then the navigator. The one given out through opened does not own the sheet either.
  PhoneCategorySheet* sheet = model.get();
  if (opened) *opened = sheet;
  ui::FocusNode* node = &sheet->focusNode();
  auto route = std::make_unique<kit::GuardedDialogRoute>(
      QStringLiteral("phone-category-sheet"), QUrl(QStringLiteral("qrc:/widgets/phone_browser/qml/PhoneCategorySheet.qml")),
      std::move(model), node, 0x99000000);
  sheet->_route = route.get();
  QCoro::Task<QVariant> pushed = host.navigator->push(std::move(route));
  // Focus is requested before the wait, because what follows co_await runs when the sheet is
  // finished and must not touch it.
  sheet->_field->requestFocus();
  const QVariant result = co_await pushed;
  // Index 0 is a valid QVariant, so picking the first entry is not mistaken for a dismissal.
  if (!result.isValid()) co_return std::nullopt;
  co_return std::optional<int>(result.toInt());
}

}  // namespace ombrix
