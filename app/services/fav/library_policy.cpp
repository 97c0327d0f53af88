/*
 * Orders library items, cuts them into sections, sizes the tile grid and moves focus through it.
 * arrangeLibrary groups items by kind, and librarySectionsOf must then get that same list and tab,
 * because sections hold indexes into it. LibraryLayout combines the sections with LibraryMetrics
 * into row offsets, which scrolling uses, and finds focus moves from the column counts. Focus
 * passes between two functions: LibraryLayout::move gives none when it leaves the top row, and
 * libraryHeaderMove gives -1 when it leaves the header downwards.
 */
#include "services/fav/library_policy.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

#include "utils/search_keys.h"
#include "utils/collation_key.h"
#include "utils/text_sanitizer.h"

namespace ombrix {

QString libraryTabName(LibraryTab tab) {
  switch (tab) {
    case LibraryTab::all: return QStringLiteral("all");
    case LibraryTab::live: return QStringLiteral("live");
    case LibraryTab::movies: return QStringLiteral("movies");
    case LibraryTab::series: return QStringLiteral("series");
  }
  return {};
}

// An unknown type counts as live, and all is never returned, which arrangeLibrary relies on for
// its group index.
LibraryTab libraryKindOf(const Channel& item) {
  const QString type = item.type();
  if (type == QLatin1String("movie")) return LibraryTab::movies;
  if (type == QLatin1String("series")) return LibraryTab::series;
  return LibraryTab::live;
}

namespace {

struct LibEntry {
  int index = 0;
  Channel item;
  QString key;
};

}  // namespace

QList<Channel> arrangeLibrary(const QList<Channel>& items, const QHash<QString, int>& rank, LibrarySort sort,
                              LibraryTab tab) {
  QList<LibEntry> groups[3];
  for (int i = 0; i < items.size(); ++i) {
    const LibraryTab kind = libraryKindOf(items[i]);
    if (tab != LibraryTab::all && kind != tab) continue;
    // Needs live, movies and series to be numbered 1 to 3 in LibraryTab; that numbering is also
    // the order of the groups in the result.
    groups[int(kind) - 1].append(LibEntry{i, items[i], {}});
  }
  QList<Channel> out;
  out.reserve(items.size());
  for (QList<LibEntry>& group : groups) {
    if (sort == LibrarySort::recent) {
      // Ranks are looked up once per entry, not inside the comparison.
      QList<std::pair<int, LibEntry*>> ranked;
      ranked.reserve(group.size());
      // An item without a rank gets -1 and so follows those ranked 0 or higher. The pointers stay
      // valid because group is not changed while ranked is in use.
      for (LibEntry& e : group) ranked.append({rank.value(e.item.streamUrl(), -1), &e});
      std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        return a.second->index < b.second->index;
      });
      for (const auto& r : ranked) out.append(r.second->item);
      continue;
    }
    for (LibEntry& e : group) {
      const QString clean = TextSanitizer::clean(e.item.name());
      e.key = collationKeyFromNormalized(normalizeSearchKey(clean), clean);
    }
    const int sign = sort == LibrarySort::az ? 1 : -1;
    std::sort(group.begin(), group.end(), [sign](const LibEntry& a, const LibEntry& b) {
      const int c = QString::compare(a.key, b.key, Qt::CaseSensitive);
      // The sign turns only the name order round. Equal names keep their input order in both
      // directions, and the index is needed for that because std::sort is not stable.
      if (c != 0) return sign * c < 0;
      return a.index < b.index;
    });
    for (const LibEntry& e : group) out.append(e.item);
  }
  return out;
}

LibraryCounts libraryCounts(const QList<Channel>& items) {
  LibraryCounts counts{{LibraryTab::all, 0}, {LibraryTab::live, 0}, {LibraryTab::movies, 0}, {LibraryTab::series, 0}};
  for (const Channel& c : items) ++counts[libraryKindOf(c)];
  counts[LibraryTab::all] = int(items.size());
  return counts;
}

QList<LibrarySection> librarySectionsOf(const QList<Channel>& arranged, LibraryTab tab) {
  QList<LibrarySection> out;
  if (arranged.isEmpty()) return out;
  // Relies on arranged holding only items of this tab, since their kinds are not checked here.
  if (tab != LibraryTab::all) return {LibrarySection{tab, 0, int(arranged.size())}};
  for (int i = 0; i < arranged.size(); ++i) {
    const LibraryTab kind = libraryKindOf(arranged[i]);
    // Opens a section at each change of kind: three live items and two movies give (live, 0, 3)
    // and (movies, 3, 2). A list not grouped by kind would yield several sections of one kind.
    if (out.isEmpty() || out.last().tab != kind) out.append(LibrarySection{kind, i, 0});
    ++out.last().count;
  }
  return out;
}

int libraryFavoritesLimit(int count) { return std::clamp(count, 200, 1000); }

bool isUnavailableFavorite(const Channel& item) { return item.id().startsWith(QLatin1String("unavail:")); }

std::optional<FavUnavailableReason> favoriteUnavailableReason(const Channel& item) {
  const QString id = item.id();
  // The longer prefixes must be tested first, because "unavail:" matches them as well.
  if (id.startsWith(QLatin1String("unavail:v:"))) return FavUnavailableReason::otherVersion;
  if (id.startsWith(QLatin1String("unavail:s:"))) return FavUnavailableReason::similar;
  if (id.startsWith(QLatin1String("unavail:"))) return FavUnavailableReason::absent;
  return std::nullopt;
}

bool libraryIsBareSeries(const Channel& item) {
  static const QRegularExpression episodeIdForm(QStringLiteral("^(ep_|s\\d+_e)"));
  return item.type() == QLatin1String("series") && !episodeIdForm.match(item.id()).hasMatch();
}

// ---- metrics ----------------------------------------------------------------------------------

LibraryMetrics LibraryMetrics::resolve(bool tvDevice, QSizeF size) {
  const double w = size.width();
  const double h = size.height();
  LibraryMetrics m;
  m.tv = tvDevice;
  m.compact = !tvDevice && w < 600;
  m.twoRowHeader = m.compact || w < 1000;
  m.showTitle = m.twoRowHeader || w >= 1200;
  double target = 150;
  int minCols = 3, maxCols = 7;
  if (tvDevice) {
    m.sidePadding = std::max(0.03 * w, 40.0);
    m.gap = 16;
    m.headerHeight = m.twoRowHeader ? 112 : 72;
    m.sectionHeaderHeight = 44;
    // The tile width at which two rows of posters, 1.5 times as high as wide, fit under the
    // header. A 960 by 540 screen has a 112 header, so (540 - 112 - 28 - 16 - 16) / 2 / 1.5 gives
    // about 122.7.
    target = std::clamp((h - m.headerHeight - 28 - 16 - m.gap) / 2 / 1.5, 120.0, 176.0);
    minCols = 4;
    maxCols = 8;
  } else if (m.compact) {
    m.sidePadding = 16;
    m.gap = 10;
    m.headerHeight = 100;
    m.sectionHeaderHeight = 36;
    target = 108;
    minCols = maxCols = 3;
  } else {
    m.sidePadding = 32;
    m.gap = 12;
    m.headerHeight = m.twoRowHeader ? 104 : 64;
    m.sectionHeaderHeight = 40;
  }
  // n columns have n - 1 gaps, so one gap is added to the width before dividing. On that 960 wide
  // screen, 896 / 138.7 rounds down to 6 columns.
  const double fit = std::floor((w - 2 * m.sidePadding + m.gap) / (target + m.gap));
  // A width that is not finite gives maxCols, and the floor of -1 keeps hugely negative values out
  // of the conversion to int.
  m.columns = std::clamp(int(std::isfinite(fit) ? std::max(fit, -1.0) : double(maxCols)), minCols, maxCols);
  m.tileWidth = (w - 2 * m.sidePadding - (m.columns - 1) * m.gap) / m.columns;
  m.posterHeight = 1.5 * m.tileWidth;
  m.liveTileHeight = 0.8 * m.tileWidth;
  m.focusLift = m.compact ? 0 : 4;
  m.focusScale = m.compact ? 1 : 1.05;
  m.ringWidth = tvDevice ? 3 : 2;
  return m;
}

LibraryMetrics LibraryMetrics::resolvePhone(int liveColumns, int posterColumns, bool oneRowHeader, QSizeF size,
                                            double metaSize, double liveTileHeight, double captionHeight,
                                            double titleSize) {
  const double w = size.width();
  LibraryMetrics m;
  m.phone = true;
  m.compact = w < 600;
  m.twoRowHeader = m.showTitle = !oneRowHeader;
  m.sidePadding = 16;
  m.gap = 10;
  m.headerHeight = oneRowHeader ? 56 : (m.compact ? 100 : 104);
  m.footerHeight = 28;
  m.sectionHeaderHeight = 36;
  m.columns = std::max(1, posterColumns);
  m.liveColumns = liveColumns > 0 ? liveColumns : 1;
  // 32 and 10 repeat twice the side padding and the gap set above, so they must change with them.
  // A width of 390 with 3 columns gives tiles of about 112.7.
  m.tileWidth = (w - 32 - (m.columns - 1) * 10) / m.columns;
  m.posterHeight = 1.5 * m.tileWidth;
  m.liveTileHeight = liveTileHeight;
  m.posterCaptionHeight = captionHeight;
  m.posterTitleSize = titleSize;
  m.posterMetaSize = metaSize;
  m.focusLift = 0;
  m.focusScale = 1;
  m.ringWidth = 2;
  return m;
}

// ---- layout -----------------------------------------------------------------------------------

LibraryLayout::LibraryLayout(LibraryMetrics metrics, bool grouped, QList<LibrarySection> sections)
    : _metrics(std::move(metrics)), _grouped(grouped), _sections(std::move(sections)) {
  double y = 16;
  for (int k = 0; k < _sections.size(); ++k) {
    if (k > 0) y += 18;
    if (_grouped) y += _metrics.sectionHeaderHeight;
    // The offset is the top of a section's first row, below its header. With headers of 36, a gap
    // of 10 and two rows of 100, the first section starts at 52 and ends at 262, and the next
    // starts at 262 + 18 + 36 = 316.
    _offsets.append(y);
    const int rows = rowsOf(_sections[k]);
    y += rows * extentOf(_sections[k]) + (rows - 1) * _metrics.gap;
  }
  _contentHeight = y + 24;
}

int LibraryLayout::colsOf(const LibrarySection& s) const {
  const bool poster = s.tab == LibraryTab::movies || s.tab == LibraryTab::series;
  // Without liveColumns both kinds share one column count. The minimum of 1 protects the divisions
  // by this value.
  return std::max(1, !poster && _metrics.liveColumns ? *_metrics.liveColumns : _metrics.columns);
}

int LibraryLayout::rowsOf(const LibrarySection& s) const {
  const int cols = colsOf(s);
  return (s.count + cols - 1) / cols;
}

double LibraryLayout::extentOf(const LibrarySection& s) const {
  const bool poster = s.tab == LibraryTab::movies || s.tab == LibraryTab::series;
  return poster ? _metrics.posterHeight + _metrics.posterCaptionHeight : _metrics.liveTileHeight;
}

int LibraryLayout::sectionIndexOf(int index) const {
  for (int k = 0; k < _sections.size(); ++k)
    if (index < _sections[k].start + _sections[k].count) return k;
  // An index past the end falls to the last section; with no sections this is -1, which callers
  // must rule out before indexing.
  return int(_sections.size()) - 1;
}

int LibraryLayout::itemCount() const {
  return _sections.isEmpty() ? 0 : _sections.last().start + _sections.last().count;
}

double LibraryLayout::offsetOf(int index) const {
  const int k = sectionIndexOf(index);
  if (k < 0) return 0;
  const LibrarySection& s = _sections[k];
  const int row = (index - s.start) / colsOf(s);
  return _offsets[k] + row * rowExtent(s);
}

double LibraryLayout::scrollTarget(int index, double pixels, double viewport) const {
  const int k = sectionIndexOf(index);
  if (k < 0) return pixels;
  const LibrarySection& s = _sections[k];
  const double d = extentOf(s);
  const int row = (index - s.start) / colsOf(s);
  // The margin kept around a row is 30 percent of its height, but less when the viewport is too
  // low for the row and both margins: a 200 high row gets 60 in a viewport of 600 and 30 in one of
  // 260.
  const double m = std::min(0.3 * d, std::max((viewport - d) / 2, 0.0));
  const double rowTop = offsetOf(index);
  const double rowBottom = rowTop + d;
  double top = rowTop;
  // The first row of a section aims at its header, and that of the first section at the very top,
  // so headings come into view with it.
  if (row == 0) top = k == 0 ? 0 : (_grouped ? _offsets[k] - _metrics.sectionHeaderHeight : _offsets[k]);
  if (top >= pixels + m && rowBottom <= pixels + viewport - m) return pixels;
  if (top < pixels + m) return row > 0 ? std::max(0.0, top - m) : top;
  // Brings the row's bottom to one margin above the viewport's end: bottom 700, margin 60 and
  // viewport 600 give 160.
  return std::max(0.0, rowBottom + m - viewport);
}

std::optional<int> LibraryLayout::move(int index, LibraryDir dir, bool rtl) const {
  if (_sections.isEmpty()) return std::nullopt;
  const int k = sectionIndexOf(index);
  const LibrarySection& s = _sections[k];
  const int cols = colsOf(s);
  const int row = (index - s.start) / cols;
  const int col = (index - s.start) % cols;
  const int rows = rowsOf(s);
  switch (dir) {
    case LibraryDir::left:
    case LibraryDir::right: {
      int step = dir == LibraryDir::right ? 1 : -1;
      if (rtl) step = -step;
      const int c = col + step;
      const int rowLength = std::min(cols, s.count - row * cols);
      if (c >= 0 && c < rowLength) return s.start + row * cols + c;
      return index;
    }
    case LibraryDir::down:
      // A short last row is still reachable: with five items in three columns, index 2 goes down
      // to min(5, 4) = 4.
      if (row + 1 < rows) return s.start + std::min((row + 1) * cols + col, s.count - 1);
      if (k + 1 < _sections.size()) {
        const LibrarySection& next = _sections[k + 1];
        return next.start + std::min(col, next.count - 1);
      }
      return index;
    case LibraryDir::up:
      if (row > 0) return s.start + (row - 1) * cols + col;
      if (k == 0) return std::nullopt;
      {
        const LibrarySection& p = _sections[k - 1];
        // Enters the previous section at its last row, using that section's own column count, and
        // falls back to its last item where the row is too short.
        return p.start + std::min((rowsOf(p) - 1) * colsOf(p) + col, p.count - 1);
      }
  }
  return std::nullopt;
}

}  // namespace ombrix

namespace ombrix {

std::optional<int> libraryHeaderMove(int focus, LibraryDir dir, bool hasItems, bool rtl, LibraryTab tab,
                                     bool twoRowHeader) {
  if (!hasItems) return std::nullopt;
  const bool inTabs = focus >= 1 && focus <= 4;
  switch (dir) {
    case LibraryDir::left:
    case LibraryDir::right: {
      int step = dir == LibraryDir::right ? 1 : -1;
      if (rtl) step = -step;
      int next;
      // With two rows the tabs 1 to 4 have a row of their own, where focus stops at the ends,
      // while 0 and 5 share the other row and lead to each other.
      if (twoRowHeader) next = inTabs ? std::clamp(focus + step, 1, 4) : (step > 0 ? 5 : 0);
      else next = std::clamp(focus + step, 0, 5);
      if (next == focus) return std::nullopt;
      return next;
    }
    case LibraryDir::down:
      if (!twoRowHeader || inTabs) return -1;
      // Going down from the upper row lands on the selected tab, whose focus number is its enum
      // value plus one.
      return int(tab) + 1;
    case LibraryDir::up:
      if (!twoRowHeader || !inTabs) return std::nullopt;
      // The first two tabs lead up to 0 and the last two to 5.
      return focus <= 2 ? 0 : 5;
  }
  return std::nullopt;
}

}  // namespace ombrix
