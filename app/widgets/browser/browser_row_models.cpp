/*
 * Serves category names and channel items to list views through Qt roles, asking the callbacks of
 * a Source for whatever the screen knows better. The category model holds its own list of names,
 * while the item model holds just a count and fetches the item anew when a role needs it. Changes
 * reach the view as a model reset for new contents or as dataChanged for flags, loaded windows and
 * cursor moves. The cursor is a plain row number that may lie outside the rows and is kept through
 * a reset.
 */
#include "widgets/browser/browser_row_models.h"

#include "utils/display_title.h"
#include "utils/text_sanitizer.h"
#include "widgets/browser/browser_cells.h"

#include <algorithm>

namespace ombrix {

// ---- categories ---------------------------------------------------------------------------

BrowserCategoryModel::BrowserCategoryModel(Source source, QObject* parent)
    : QAbstractListModel(parent), _source(std::move(source)) {}

int BrowserCategoryModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(_names.size());
}

QVariant BrowserCategoryModel::data(const QModelIndex& index, int role) const {
  const int i = index.row();
  if (i < 0 || i >= _names.size()) return {};
  const QString& name = _names.at(i);
  switch (role) {
    case LabelRole:
    // Without a label callback the stored name itself is cleaned and shown; NameRole returns it
    // unchanged for lookups.
    case Qt::DisplayRole: return TextSanitizer::clean(_source.label ? _source.label(name) : name);
    case NameRole: return name;
    case SelectedRole: return _source.selected ? _source.selected(i, name) : false;
    case CursorRole: return i == _cursor;
    case LockedRole: return _source.locked ? _source.locked(name) : false;
    default: return {};
  }
}

QHash<int, QByteArray> BrowserCategoryModel::roleNames() const {
  return {{LabelRole, "label"}, {NameRole, "name"}, {SelectedRole, "selected"}, {CursorRole, "cursor"},
          {LockedRole, "locked"}};
}

void BrowserCategoryModel::setNames(const QStringList& names) {
  // Comparing the buffers is enough: _names shares the data, so a writer elsewhere detaches and
  // gets a new address. An equal list in another buffer still resets the model.
  if (names.constData() == _names.constData() && names.size() == _names.size()) {
    refreshFlags();
    return;
  }
  const int before = int(_names.size());
  beginResetModel();
  _names = names;
  endResetModel();
  // Sent after the reset has ended, so listeners read the new count.
  if (before != _names.size()) emit countChanged();
}

void BrowserCategoryModel::refreshFlags() {
  // With no names the last row would be -1, which has no valid index.
  if (_names.isEmpty()) return;
  emit dataChanged(index(0), index(int(_names.size()) - 1), {SelectedRole, LockedRole, LabelRole});
}

void BrowserCategoryModel::touch(int row, const QList<int>& roles) {
  // Rows outside the list are skipped, so a cursor can be set before the names arrive.
  if (row < 0 || row >= _names.size()) return;
  ++_cursorRebuilds;
  emit dataChanged(index(row), index(row), roles);
}

void BrowserCategoryModel::setCursor(int cursor) {
  if (cursor == _cursor) return;
  const int old = _cursor;
  // The new value is stored before either signal, because views may call data() from within it. A
  // move from 3 to 4 then turns row 3 off and row 4 on.
  _cursor = cursor;
  touch(old, {CursorRole});
  touch(cursor, {CursorRole});
}

// ---- items --------------------------------------------------------------------------------

BrowserItemModel::BrowserItemModel(Source source, QObject* parent)
    : QAbstractListModel(parent), _source(std::move(source)) {}

int BrowserItemModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : _count; }

QVariant BrowserItemModel::data(const QModelIndex& index, int role) const {
  const int i = index.row();
  if (i < 0 || i >= _count) return {};
  // Cursor and number are answered before the item is fetched, as that call may ask for a window
  // to load.
  if (role == CursorRole) return i == _cursor;
  if (role == NumberRole) return i + 1;
  const Channel item = _source.at ? _source.at(i) : Channel();
  const bool missing = item.isNull();
  if (role == PlaceholderRole) return missing;
  // For a row not loaded yet the remaining roles give an invalid value; refreshRange() announces
  // the row once its data is there.
  if (missing) return {};
  switch (role) {
    case NameRole: return TextSanitizer::clean(item.name());
    case TitleRole: {
      // Whatever is not a series is parsed as a movie title.
      const QString kind = item.type() == QLatin1String("series") ? QStringLiteral("series") : QStringLiteral("movie");
      return DisplayTitle::of(TextSanitizer::clean(item.name()), kind).title;
    }
    case InitialRole: {
      const QString type = item.type();
      // Movies and series take the letter from the display title, so it agrees with the title on
      // the cell; other types use the plain name.
      if (type == QLatin1String("movie") || type == QLatin1String("series"))
        return browserInitialOf(DisplayTitle::title(TextSanitizer::clean(item.name()), type));
      return browserInitialOf(item.name());
    }
    case LogoRole: return _source.logo ? _source.logo(item) : QString();
    case PosterRole: return _source.poster ? _source.poster(item) : QString();
    case BadgeRole: return browserBadgeOf(item.name());
    case ProgrammeRole: return item.tvgProgram().value_or(QString()).trimmed();
    case YearRole: {
      const QString kind = item.type() == QLatin1String("series") ? QStringLiteral("series") : QStringLiteral("movie");
      return DisplayTitle::of(TextSanitizer::clean(item.name()), kind).year.value_or(QString());
    }
    case TypeRole: return item.type();
    case LockedRole: return _source.locked ? _source.locked(item) : false;
    case FavoriteRole: return item.type() == QLatin1String("movie") && _source.favorite && _source.favorite(item);
    default: return {};
  }
}

QHash<int, QByteArray> BrowserItemModel::roleNames() const {
  return {{NameRole, "name"},         {TitleRole, "title"},     {InitialRole, "initial"},
          {LogoRole, "logo"},         {PosterRole, "poster"},   {NumberRole, "number"},
          {BadgeRole, "badge"},       {ProgrammeRole, "programme"}, {YearRole, "year"},
          {TypeRole, "type"},         {PlaceholderRole, "placeholder"}, {LockedRole, "locked"},
          {FavoriteRole, "favorite"}, {CursorRole, "cursor"}};
}

void BrowserItemModel::reload() {
  const int before = _count;
  beginResetModel();
  // The count is read between the two reset calls and then kept, so rowCount() stays steady even
  // if the source grows before the next reload. A negative count becomes 0.
  _count = std::max(0, _source.count ? _source.count() : 0);
  endResetModel();
  if (before != _count) emit countChanged();
}

void BrowserItemModel::refreshRange(int first, int last) {
  first = std::max(first, 0);
  // With 50 rows, a window of 40 to 79 announces 40 to 49. A range wholly outside ends up with
  // first above last and is dropped.
  last = std::min(last, _count - 1);
  if (first > last) return;
  // No role list means that all roles may have changed, as a placeholder turning into an item
  // needs.
  emit dataChanged(index(first), index(last));
}

void BrowserItemModel::refreshFlags() {
  if (_count <= 0) return;
  emit dataChanged(index(0), index(_count - 1), {LockedRole, FavoriteRole});
}

void BrowserItemModel::setCursor(int cursor) {
  if (cursor == _cursor) return;
  const int old = _cursor;
  _cursor = cursor;
  // The cursor may point past the rows while contents load, so both ends of the move are checked
  // separately.
  for (int row : {old, cursor}) {
    if (row < 0 || row >= _count) continue;
    ++_cursorRebuilds;
    emit dataChanged(index(row), index(row), {CursorRole});
  }
}

}  // namespace ombrix
