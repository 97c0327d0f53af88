#pragma once
// The rules behind My Library: how resolved favourites are grouped by kind, filtered by tab,
// sorted, counted and cut into sections; how many favourites to resolve; which items are
// unavailable placeholders and why; and the grid geometry (metrics per screen class, section
// offsets, D-pad moves, the scroll offset that reveals a tile). Pure; nothing here draws,
// waits or keeps state.
#include <QHash>
#include <QMap>
#include <QList>
#include <QSizeF>
#include <QString>

#include <optional>

#include "models/channel.h"
#include "services/cw/continue_player.h"

namespace ombrix {

// Declaration order matters: the header focus numbers (tab position + 1) and the sort cycle.
enum class LibraryTab { all, live, movies, series };
enum class LibrarySort { recent, az, za };
enum class LibraryDir { up, down, left, right };
enum class LibraryOption { play, remove, details };

QString libraryTabName(LibraryTab tab);
// movie -> movies, series -> series, everything else (live, radio, catchup …) -> live.
LibraryTab libraryKindOf(const Channel& item);

using LibraryCounts = QMap<LibraryTab, int>;

// items: visible favourites in stored order; rank: stream URL -> rank (higher is newer).
QList<Channel> arrangeLibrary(const QList<Channel>& items, const QHash<QString, int>& rank, LibrarySort sort,
                              LibraryTab tab);
LibraryCounts libraryCounts(const QList<Channel>& items);

struct LibrarySection {
  LibraryTab tab = LibraryTab::live;
  int start = 0;
  int count = 0;
  bool operator==(const LibrarySection&) const = default;
};
QList<LibrarySection> librarySectionsOf(const QList<Channel>& arranged, LibraryTab tab);

int libraryFavoritesLimit(int count);
bool isUnavailableFavorite(const Channel& item);
std::optional<FavUnavailableReason> favoriteUnavailableReason(const Channel& item);
// A series item that is not an episode opens as a series; everything else plays.
bool libraryIsBareSeries(const Channel& item);

struct LibraryMetrics {
  bool tv = false;
  bool phone = false;
  std::optional<int> liveColumns;
  double posterCaptionHeight = 0;
  double posterTitleSize = 0;
  double posterMetaSize = 0;
  bool compact = false;
  bool twoRowHeader = false;
  bool showTitle = false;
  double sidePadding = 0;
  double gap = 0;
  double headerHeight = 0;
  double footerHeight = 28;
  double sectionHeaderHeight = 0;
  int columns = 1;
  double tileWidth = 0;
  double posterHeight = 0;
  double liveTileHeight = 0;
  double focusLift = 0;
  double focusScale = 1;
  double ringWidth = 2;

  static LibraryMetrics resolve(bool tvDevice, QSizeF size);
  static LibraryMetrics resolvePhone(int liveColumns, int posterColumns, bool oneRowHeader, QSizeF size,
                                     double metaSize, double liveTileHeight, double captionHeight, double titleSize);
  bool operator==(const LibraryMetrics&) const = default;
};

class LibraryLayout {
public:
  LibraryLayout(LibraryMetrics metrics, bool grouped, QList<LibrarySection> sections);

  const QList<LibrarySection>& sections() const { return _sections; }
  const LibraryMetrics& metrics() const { return _metrics; }
  bool grouped() const { return _grouped; }
  const QList<double>& offsets() const { return _offsets; }
  double contentHeight() const { return _contentHeight; }

  int colsOf(const LibrarySection& s) const;
  int rowsOf(const LibrarySection& s) const;
  double extentOf(const LibrarySection& s) const;
  double rowExtent(const LibrarySection& s) const { return extentOf(s) + _metrics.gap; }
  int sectionIndexOf(int index) const;
  int itemCount() const;
  double offsetOf(int index) const;
  double scrollTarget(int index, double pixels, double viewport) const;
  std::optional<int> move(int index, LibraryDir dir, bool rtl) const;

private:
  LibraryMetrics _metrics;
  bool _grouped;
  QList<LibrarySection> _sections;
  QList<double> _offsets;
  double _contentHeight = 0;
};

}  // namespace ombrix

namespace ombrix {

// The D-pad inside the library header. focus: 0 back, 1..4 the tabs, 5 sort. The new focus;
// -1 to leave downward into the grid; none when nothing moves.
std::optional<int> libraryHeaderMove(int focus, LibraryDir dir, bool hasItems, bool rtl, LibraryTab tab,
                                     bool twoRowHeader);

}  // namespace ombrix
