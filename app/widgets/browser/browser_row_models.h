#pragma once
// The list models behind the browser's category panel and its channel rows or poster grid.
// Rows read their data on demand from the screen (a poster row that is not loaded yet asks
// for its window and shows a placeholder), and a cursor move touches only the row it leaves
// and the row it reaches, so moving the focus never rebuilds the panel.
#include "models/channel.h"

#include <QAbstractListModel>
#include <QStringList>
#include <functional>
#include <optional>

namespace ombrix {

class BrowserCategoryModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
  enum Role { LabelRole = Qt::UserRole + 1, NameRole, SelectedRole, CursorRole, LockedRole };
  struct Source {
    std::function<QString(const QString& name)> label;  // display text of a stored name
    std::function<bool(int index, const QString& name)> selected;
    std::function<bool(const QString& name)> locked;
  };

  explicit BrowserCategoryModel(Source source, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return int(_names.size()); }
  const QStringList& names() const { return _names; }
  // A different list resets the model; the same list (shared data) refreshes the flags.
  void setNames(const QStringList& names);
  // Selection or lock states may have changed (cheap: every row's two flags).
  void refreshFlags();
  void setCursor(int cursor);
  int cursor() const { return _cursor; }
  // Rows whose data was announced as changed by cursor moves (tests count them).
  int cursorRebuilds() const { return _cursorRebuilds; }

signals:
  void countChanged();

private:
  void touch(int row, const QList<int>& roles);
  Source _source;
  QStringList _names;
  int _cursor = 0;
  int _cursorRebuilds = 0;
};

class BrowserItemModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
  enum Role {
    NameRole = Qt::UserRole + 1,
    TitleRole,
    InitialRole,
    LogoRole,
    PosterRole,
    NumberRole,
    BadgeRole,
    ProgrammeRole,
    YearRole,
    TypeRole,
    PlaceholderRole,
    LockedRole,
    FavoriteRole,
    CursorRole,
  };
  struct Source {
    std::function<int()> count;
    // The item at a position, or a null Channel while its row is not loaded (the call may
    // ask for the row's window).
    std::function<Channel(int index)> at;
    std::function<bool(const Channel&)> locked;
    std::function<bool(const Channel&)> favorite;
    // Image sources for the view ("" for none).
    std::function<QString(const Channel&)> logo;
    std::function<QString(const Channel&)> poster;
  };

  explicit BrowserItemModel(Source source, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return _count; }
  // New contents: the count is read again and every row is rebuilt.
  void reload();
  // Rows first..last (inclusive, clamped) may show new data (a window arrived).
  void refreshRange(int first, int last);
  // Favourite or lock states of the shown rows may have changed.
  void refreshFlags();
  void setCursor(int cursor);
  int cursor() const { return _cursor; }
  int cursorRebuilds() const { return _cursorRebuilds; }

signals:
  void countChanged();

private:
  Source _source;
  int _count = 0;
  int _cursor = 0;
  int _cursorRebuilds = 0;
};

}  // namespace ombrix
