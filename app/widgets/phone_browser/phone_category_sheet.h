#pragma once
// The all-categories sheet of the phone browser: a draggable bottom sheet (opens at 86 % of
// the height, dragged between 50 % and 95 %) with a title and close button, a search field
// and the list: the pinned pseudo categories and every name while nothing is typed, the
// matching names (folded as search keys, in order) once something is. A pick closes it with
// the picked entry's index (pinned first, then names); the close button, Back from the field
// or Back anywhere closes it with none. PhoneCategorySheet.qml draws it.
#include <QStringList>
#include <QVariantList>
#include <memory>
#include <optional>
#include <vector>

#include "l10n/app_localizations.h"
#include "ui/engine/text_field_model.h"
#include "ui/engine/view_model.h"
#include "ui/kit/guarded_dialog_route.h"
#include "ui/kit/tv_search_field.h"
#include "widgets/phone_browser/phone_chips.h"
#include "widgets/phone_browser/phone_left_nav_policy.h"
#include "widgets/phone_browser/phone_tap.h"

namespace ombrix {

struct PhoneSheetEntry {
  QString label;
  QString icon;  // "" for a named category
  bool locked = false;
};

class PhoneCategorySheet : public ui::ViewModel {
  Q_OBJECT
  Q_PROPERTY(QVariantList items READ items NOTIFY itemsChanged)
  Q_PROPERTY(QObject* field READ fieldObject CONSTANT)
  Q_PROPERTY(QVariantMap texts READ texts CONSTANT)
  Q_PROPERTY(double itemExtent READ itemExtent CONSTANT)
  Q_PROPERTY(double extent READ extent NOTIFY extentChanged)
  Q_PROPERTY(ombrix::PhoneFocusGroup* group READ group CONSTANT)

public:
  static constexpr double kOpenExtent = 0.86;
  static constexpr double kMinExtent = 0.5;
  static constexpr double kMaxExtent = 0.95;

  // `selected` indexes pinned followed by names (-1: none of them).
  PhoneCategorySheet(QList<PhoneSheetEntry> pinned, QStringList names, QList<PhoneSheetEntry> nameEntries,
                     int selected, AppLocalizations l10n, kit::DialogHost host, double textScale = 1);
  ~PhoneCategorySheet() override;

  // {label, icon, locked, selected, index} of the items shown.
  QVariantList items() const;
  QObject* fieldObject() const { return _field.get(); }
  kit::TvSearchFieldModel& field() { return *_field; }
  QVariantMap texts() const;
  double itemExtent() const { return _itemExtent; }
  double extent() const { return _extent; }
  PhoneFocusGroup* group() { return &_group; }

  void filter(const QString& text);
  // Picks the entry with this combined index (pinned, then names).
  Q_INVOKABLE void pick(int index);
  Q_INVOKABLE void close();
  // A drag of the handle by dy px over a sheet area `height` px high.
  Q_INVOKABLE void dragBy(double dy, double height);

  ui::KeyResult handleKey(const ui::KeyEvent& event) override;

  // Pushes the sheet; the picked combined index, or none.
  static QCoro::Task<std::optional<int>> show(kit::DialogHost host, QList<PhoneSheetEntry> pinned, QStringList names,
                                              QList<PhoneSheetEntry> nameEntries, int selected, AppLocalizations l10n,
                                              double textScale = 1, PhoneCategorySheet** opened = nullptr);

signals:
  void itemsChanged();
  void extentChanged();

private:
  void finish(const QVariant& value);

  QList<PhoneSheetEntry> _pinned;
  QList<PhoneSheetEntry> _nameEntries;
  int _selected;
  AppLocalizations _l10n;
  phone_chips::PhoneSheetFilter _filter;
  std::optional<std::vector<int>> _matches;
  double _itemExtent;
  double _extent = kOpenExtent;
  bool _closing = false;
  ui::Route* _route = nullptr;
  std::unique_ptr<ui::TextFieldModel> _query;
  std::unique_ptr<kit::TvSearchFieldModel> _field;
  PhoneFocusGroup _group;
  std::unique_ptr<PhoneGroupSpace> _space;
  std::unique_ptr<PhoneDirectionalTraversal> _traversal;
};

}  // namespace ombrix
