#pragma once
// The home hub's focus ids and where each arrow moves them, for the classic, TV and phone
// layouts. Pure: built afresh from the screen state for every key press. Left and right are
// logical directions (the key handler has already swapped them for right-to-left text).
//
// Ids: 0 Live, 1 Movies, 2 Series, 3 My Library; 10 guide; 11 catch-up; 20 settings;
// 22 playlist chip; 35 search; 36 status pill; 40 hero play; ~i resume item i; ~n the
// see-all card after the n items.
#include <QList>

namespace ombrix {

namespace homeid {
inline constexpr int live = 0, movies = 1, series = 2, library = 3;
inline constexpr int guide = 10, catchup = 11, settings = 20, chip = 22, search = 35, pill = 36, heroPlay = 40;
// Resume-rail item i (the see-all card is rail(n)).
constexpr int rail(int i) { return ~i; }
constexpr bool isRail(int id) { return id < 0; }
constexpr int railIndex(int id) { return ~id; }
}  // namespace homeid

// TV and desktop layout.
struct HomeV2FocusMap {
  int railCount = 0;
  bool hasHero = false;
  bool showCatchup = false;
  bool chipVisible = false;
  bool pillDrawn = false;
  int lastColumn = 0;

  bool present(int id) const;
  int heal(int id) const;
  int up(int id) const;
  int down(int id) const;
  int left(int id) const;
  int right(int id) const;

  QList<int> navRow() const;
  QList<int> heroActions() const;
  int tileUp(int tile) const;
  int tileDown(int tile) const;

protected:
  int column() const;
  int railMove(int id, int step) const;
};

// Phone layout; the same presence and healing rules.
struct HomeV2PhoneFocusMap : HomeV2FocusMap {
  bool landscape = false;

  int up(int id) const;
  int down(int id) const;
  int left(int id) const;
  int right(int id) const;

  QList<int> headerRow() const;
  QList<int> guideRow() const;
  int tileDownPhone(int tile) const;

private:
  int guideUpTarget(int columnIndex) const;
  int headerTopPortraitDown() const;
  int horizontal(int id, int step) const;
};

// Classic layout (no healing of its own beyond the screen's rules).
struct HomeFocusMap {
  bool chipVisible = false;
  bool rtl = false;
  bool showCatchup = false;
  int lastGuide = homeid::guide;
  int railLength = 0;
  int lastColumn = 0;

  int up(int id) const;
  int down(int id) const;
  int left(int id) const;
  int right(int id) const;
  // Rail item of column k (clamped to the list); only with railLength ≥ 1.
  int railIndexFor(int k) const;
};

}  // namespace ombrix
