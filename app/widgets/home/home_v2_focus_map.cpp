/*
 * Works out which control gets the focus after an arrow key, for three home layouts. The TV and
 * phone maps first send the id through heal, so a control that has gone is replaced by one that is
 * there, and then choose by group: tiles, guide row, header or rail. The classic map skips healing
 * and also looks at the text direction and the last guide button. No method changes a field;
 * lastColumn, set by the owner, is what lets a vertical move return to the column it came from.
 */
#include "widgets/home/home_v2_focus_map.h"

#include <algorithm>

namespace ombrix {

using namespace homeid;

namespace {
// Tile ids double as column numbers 0 to 3, which is why the moves below mix the two freely.
bool isTile(int id) { return id >= 0 && id <= 3; }

// Keeps the id at either end of the row, and also when the id is not in the row.
int stepIn(const QList<int>& row, int id, int step) {
  const qsizetype at = row.indexOf(id);
  if (at < 0) return id;
  const qsizetype next = at + step;
  if (next < 0 || next >= row.size()) return id;
  return row.at(next);
}
}  // namespace

// ---- TV ----------------------------------------------------------------------------------

int HomeV2FocusMap::column() const { return std::clamp(lastColumn, 0, 3); }

bool HomeV2FocusMap::present(int id) const {
  // The upper bound includes railCount itself, the see-all card. With no items there is no card
  // either.
  if (isRail(id)) return railCount > 0 && railIndex(id) >= 0 && railIndex(id) <= railCount;
  switch (id) {
    case live: case movies: case series: case library: case guide: case settings: case search: return true;
    case catchup: return showCatchup;
    case chip: return chipVisible;
    case pill: return pillDrawn;
    case heroPlay: return hasHero;
    default: return false;
  }
}

// Each replacement is itself present, so the result needs no second pass.
int HomeV2FocusMap::heal(int id) const {
  if (present(id)) return id;
  // With 3 items left, old item 7 becomes item 2, the last one. With the rail gone, item 1 becomes
  // tile 1 and item 5 tile 3.
  if (isRail(id)) return railCount > 0 ? rail(railCount - 1) : std::min(railIndex(id), 3);
  switch (id) {
    case catchup: case heroPlay: return guide;
    case chip: return search;
    case pill: return chipVisible ? chip : search;
    default: return live;
  }
}

QList<int> HomeV2FocusMap::navRow() const {
  QList<int> row;
  if (pillDrawn) row << pill;
  if (chipVisible) row << chip;
  row << search << settings;
  return row;
}

// The guide is in the row in every state, so callers may take first() and last() without testing
// for an empty list.
QList<int> HomeV2FocusMap::heroActions() const {
  QList<int> row;
  if (hasHero) row << heroPlay;
  row << guide;
  if (showCatchup) row << catchup;
  return row;
}

int HomeV2FocusMap::tileUp(int tile) const {
  switch (tile) {
    case 0: return hasHero ? heroPlay : guide;
    case 1: return guide;
    case 2: return showCatchup ? catchup : guide;
    default: return heroActions().last();
  }
}

// A short rail pulls the far tiles in: with 2 items, tile 3 leads to item 1. With no rail the
// focus stays.
int HomeV2FocusMap::tileDown(int tile) const {
  return railCount > 0 ? rail(std::min(tile, railCount - 1)) : tile;
}

// The right end is the see-all card at index railCount, one past the last item.
int HomeV2FocusMap::railMove(int id, int step) const {
  const int i = railIndex(id);
  if (step < 0) return i > 0 ? rail(i - 1) : id;
  return i < railCount ? rail(i + 1) : id;
}

int HomeV2FocusMap::up(int raw) const {
  const int id = heal(raw);
  if (isTile(id)) return tileUp(id);
  if (heroActions().contains(id)) return pillDrawn ? pill : search;
  if (navRow().contains(id)) return id;
  if (isRail(id)) {
    const int i = railIndex(id);
    if (i == railCount) return library;
    const int c = column();
    // If the remembered column leads down to this card, go back to it. With 2 items and lastColumn
    // 3, up from item 1 returns to tile 3 instead of tile 1.
    return id == tileDown(c) ? c : std::min(i, 3);
  }
  return id;
}

int HomeV2FocusMap::down(int raw) const {
  const int id = heal(raw);
  if (isTile(id)) return tileDown(id);
  if (heroActions().contains(id)) {
    const int c = column();
    // The same way back for the upper row: without a hero, tile 0 goes up to the guide, and down
    // then returns to tile 0 instead of Movies.
    if (id == tileUp(c)) return c;
    return id == heroPlay ? live : id == guide ? movies : series;
  }
  if (navRow().contains(id)) return heroActions().first();
  if (isRail(id)) return railIndex(id) == railCount ? rail(railCount - 1) : id;
  return id;
}

int HomeV2FocusMap::left(int raw) const {
  const int id = heal(raw);
  if (isTile(id)) return std::max(id - 1, 0);
  if (heroActions().contains(id)) return stepIn(heroActions(), id, -1);
  if (navRow().contains(id)) return stepIn(navRow(), id, -1);
  if (isRail(id)) return railMove(id, -1);
  return id;
}

int HomeV2FocusMap::right(int raw) const {
  const int id = heal(raw);
  if (isTile(id)) return std::min(id + 1, 3);
  if (heroActions().contains(id)) return stepIn(heroActions(), id, 1);
  if (navRow().contains(id)) return stepIn(navRow(), id, 1);
  if (isRail(id)) return railMove(id, 1);
  return id;
}

// ---- phone -------------------------------------------------------------------------------

QList<int> HomeV2PhoneFocusMap::headerRow() const {
  QList<int> row;
  // In portrait the pill is a stop of its own between the header and the hero, so it is left out
  // here.
  if (landscape && pillDrawn) row << pill;
  if (chipVisible) row << chip;
  row << search << settings;
  return row;
}

QList<int> HomeV2PhoneFocusMap::guideRow() const {
  QList<int> row{guide};
  if (showCatchup) row << catchup;
  return row;
}

int HomeV2PhoneFocusMap::tileDownPhone(int tile) const {
  if (railCount == 0) return tile;
  // Portrait has two tiles per row, so tiles 2 and 3 stand over items 0 and 1. Tiles 0 and 1 must
  // not be passed in portrait, as their index would turn negative.
  const int t = landscape ? tile : tile - 2;
  return rail(std::min(t, railCount - 1));
}

// Must agree with where up sends Live and Movies in portrait, since down uses it to recognise the
// way back.
int HomeV2PhoneFocusMap::guideUpTarget(int columnIndex) const {
  if (columnIndex == 0) return guide;
  return showCatchup ? catchup : guide;
}

int HomeV2PhoneFocusMap::headerTopPortraitDown() const {
  if (pillDrawn) return pill;
  return hasHero ? heroPlay : guide;
}

int HomeV2PhoneFocusMap::up(int raw) const {
  const int id = heal(raw);
  const auto aboveHero = [&] {
    if (pillDrawn) return pill;
    if (landscape && chipVisible) return chip;
    return search;
  };
  switch (id) {
    case live: return landscape ? search : guide;
    case movies: return landscape ? settings : (showCatchup ? catchup : guide);
    // Series and My Library sit under Live and Movies, two ids lower.
    case series: case library: return id - 2;
    case guide: case catchup: return hasHero ? heroPlay : aboveHero();
    case heroPlay: return aboveHero();
    case pill: return landscape ? id : search;
    case search: case settings: case chip: return id;
    default: break;
  }
  if (isRail(id)) {
    const int i = railIndex(id);
    if (i == railCount) return library;
    const int c = column();
    // The test on lastColumn keeps upper tiles out of tileDownPhone. In portrait with one item and
    // lastColumn 3, up from item 0 returns to My Library instead of Series.
    if (lastColumn >= 2 && id == tileDownPhone(c)) return c;
    if (!landscape) return i == 0 ? series : library;
    // In landscape the first two cards lie under the guide row and the later ones under the lower
    // tiles, the reverse of what down does.
    if (i == 0) return guide;
    if (i == 1) return showCatchup ? catchup : guide;
    return i == 2 ? series : library;
  }
  return id;
}

int HomeV2PhoneFocusMap::down(int raw) const {
  const int id = heal(raw);
  switch (id) {
    case live: return series;
    case movies: return library;
    case series: case library: return tileDownPhone(id);
    case guide: case catchup: {
      if (landscape) return railCount == 0 ? id : rail(std::min(id == guide ? 0 : 1, railCount - 1));
      const int c = column();
      // Portrait goes back to the remembered upper tile if its way up ends here: without catch-up
      // and with lastColumn 1, the guide leads to Movies.
      if (lastColumn < 2 && id == guideUpTarget(c)) return c;
      return id == guide ? live : movies;
    }
    case heroPlay: return guide;
    case pill: return hasHero ? heroPlay : guide;
    case search: return landscape ? live : headerTopPortraitDown();
    case settings: return landscape ? movies : headerTopPortraitDown();
    case chip: return landscape ? (hasHero ? heroPlay : guide) : headerTopPortraitDown();
    default: break;
  }
  if (isRail(id)) return railIndex(id) == railCount ? rail(railCount - 1) : id;
  return id;
}

// Serves both left and right; step is -1 or 1.
int HomeV2PhoneFocusMap::horizontal(int raw, int step) const {
  const int id = heal(raw);
  if (isRail(id)) return railMove(id, step);
  if (isTile(id)) {
    // In landscape the tiles stand after the hero and guide row, so leaving their first column
    // crosses over. The branches for heroPlay and the guide row cross back.
    if (landscape && step < 0 && id == live) return hasHero ? heroPlay : guide;
    if (landscape && step < 0 && id == series) return guideRow().last();
    // The clamp keeps a step within its pair of tiles: right from Movies stays there instead of
    // jumping to Series.
    const int rowStart = id < 2 ? 0 : 2;
    return std::clamp(id + step, rowStart, rowStart + 1);
  }
  if (headerRow().contains(id)) return stepIn(headerRow(), id, step);
  if (id == pill) return id;  // portrait: not in the header row
  if (id == heroPlay) return landscape && step > 0 ? live : id;
  if (id == guide || id == catchup) {
    if (landscape && step > 0 && id == guideRow().last()) return series;
    return stepIn(guideRow(), id, step);
  }
  return id;
}

int HomeV2PhoneFocusMap::left(int id) const { return horizontal(id, -1); }
int HomeV2PhoneFocusMap::right(int id) const { return horizontal(id, 1); }

// ---- classic -----------------------------------------------------------------------------

int HomeFocusMap::railIndexFor(int k) const { return rail(std::clamp(k, 0, railLength - 1)); }

int HomeFocusMap::up(int id) const {
  const int c = std::clamp(lastColumn, 0, 3);
  // Returns to the guide button used last, unless that was catch-up and it is no longer shown.
  if (isRail(id)) return showCatchup && lastGuide == catchup ? catchup : guide;
  if (showCatchup) {
    // With catch-up shown, the guide stands for columns 0 and 1 and catch-up for 2 and 3, so the
    // remembered column is narrowed to the nearer pair.
    if (id == guide) return lastColumn <= 0 ? live : movies;
    if (id == catchup) return lastColumn >= 3 ? library : series;
  } else if (id == guide) {
    return c;
  }
  if (isTile(id)) {
    if (!chipVisible) return settings;
    // Left to right, tiles 0 and 1 lead to the chip and 2 and 3 to settings; right to left it is
    // the other way round.
    return (id <= 1) == rtl ? settings : chip;
  }
  return id;
}

int HomeFocusMap::down(int id) const {
  if (showCatchup) {
    // railIndexFor then clamps to the list, so catch-up with lastColumn 3 and 2 items lands on
    // item 1.
    if (id == guide) return railLength >= 1 ? railIndexFor(std::min(lastColumn, 1)) : id;
    if (id == catchup) return railLength >= 1 ? railIndexFor(std::max(lastColumn, 2)) : id;
    if (id == series || id == library) return catchup;
  }
  if (chipVisible && id == chip) return rtl ? library : live;
  if (!showCatchup && id == guide) return railLength >= 1 ? railIndexFor(lastColumn) : id;
  if (id == settings) return live;
  if (isTile(id)) return guide;
  return id;
}

int HomeFocusMap::left(int id) const {
  if (isRail(id)) return railIndex(id) > 0 ? rail(railIndex(id) - 1) : id;
  if (showCatchup && id == catchup) return guide;
  if (chipVisible) {
    // The arrows arrive already mirrored, so the swapped order for right-to-left text keeps chip
    // and settings at their physical places.
    if (!rtl && id == settings) return chip;
    if (rtl && id == chip) return settings;
    if (id == chip || id == settings) return id;
  }
  if (id == movies || id == series || id == library) return id - 1;
  return id;
}

int HomeFocusMap::right(int id) const {
  if (isRail(id)) return railIndex(id) < railLength ? rail(railIndex(id) + 1) : id;
  if (showCatchup && (id == guide || id == catchup)) return catchup;
  if (chipVisible) {
    if (!rtl && id == chip) return settings;
    if (rtl && id == settings) return chip;
    if (id == chip || id == settings) return id;
  }
  if (id == live || id == movies || id == series) return id + 1;
  return id;
}

}  // namespace ombrix
