// The home focus maps as tables: every present id in every direction for typical screen
// states, healing after controls disappear, the phone orientations and the classic layout
// mirrored.
#include "widgets/home/home_v2_focus_map.h"

#include <gtest/gtest.h>

namespace ombrix {
namespace {

using namespace homeid;

// One table row: the id focus starts from and the id expected after each direction. A target equal
// to the id itself means focus stays put at that edge.
struct Moves {
  int id, up, down, left, right;
};

// A template, so the TV map and the classic map share the same check. EXPECT rather than ASSERT
// lets a run report each wrong cell, and the message gives table, direction and start id.
template <class Map>
void expectMoves(const Map& map, const std::vector<Moves>& table, const char* what) {
  for (const Moves& m : table) {
    EXPECT_EQ(map.up(m.id), m.up) << what << ": up from " << m.id;
    EXPECT_EQ(map.down(m.id), m.down) << what << ": down from " << m.id;
    EXPECT_EQ(map.left(m.id), m.left) << what << ": left from " << m.id;
    EXPECT_EQ(map.right(m.id), m.right) << what << ": right from " << m.id;
  }
}

TEST(HomeTvFocusMap, EveryControlWithHeroCatchupChipPillAndThreeItems) {
  const HomeV2FocusMap map{.railCount = 3, .hasHero = true, .showCatchup = true, .chipVisible = true,
                           .pillDrawn = true, .lastColumn = 0};
  // The guide tiles 0 to 3 meet fewer controls above and below, so neighbours share targets: 2 and
  // 3 both go up to 11 and down to rail(2). With three items rail(3) is the see-all card; it is
  // entered from the side, and down from it steps back to the last item.
  expectMoves(map,
              {
                  {0, 40, rail(0), 0, 1},
                  {1, 10, rail(1), 0, 2},
                  {2, 11, rail(2), 1, 3},
                  {3, 11, rail(2), 2, 3},
                  {40, 36, 0, 40, 10},
                  {10, 36, 1, 40, 11},
                  {11, 36, 2, 10, 11},
                  {36, 36, 40, 36, 22},
                  {22, 22, 40, 36, 35},
                  {35, 35, 40, 22, 20},
                  {20, 20, 40, 35, 20},
                  {rail(0), 0, rail(0), rail(0), rail(1)},
                  {rail(1), 1, rail(1), rail(0), rail(2)},
                  {rail(2), 2, rail(2), rail(1), rail(3)},
                  {rail(3), 3, rail(2), rail(2), rail(3)},  // the see-all card
              },
              "full");
}

TEST(HomeTvFocusMap, EveryControlOfABareScreen) {
  // No hero, catch-up, chip or pill; an empty rail; remembered column 2.
  const HomeV2FocusMap map{.railCount = 0, .lastColumn = 2};
  // Members left out of the initialiser keep their defaults, so 40, 11, 22 and 36 have no rows
  // here. With an empty rail, down from a guide tile stays on that tile.
  expectMoves(map,
              {
                  {0, 10, 0, 0, 1},
                  {1, 10, 1, 0, 2},
                  {2, 10, 2, 1, 3},
                  {3, 10, 3, 2, 3},
                  {10, 35, 2, 10, 10},  // every column's up-target is 10: back to the column
                  {35, 35, 10, 35, 20},
                  {20, 20, 10, 35, 20},
              },
              "bare");
}

// The remembered column counts only if its own up-target is the control being left; otherwise the
// first column leading up to that control wins. With column 2 remembered, 10 still goes down to 1,
// because 2 leads up to 11.
TEST(HomeTvFocusMap, HeroActionsReturnToTheRememberedColumn) {
  HomeV2FocusMap map{.railCount = 0, .hasHero = true, .showCatchup = true, .lastColumn = 2};
  EXPECT_EQ(map.down(40), 0);
  EXPECT_EQ(map.down(10), 1);
  EXPECT_EQ(map.down(11), 2);
  map.lastColumn = 0;
  EXPECT_EQ(map.down(40), 0);
  // Column 0 leads up to 40, not 11, so the first column under 11 is taken, which is 2.
  EXPECT_EQ(map.down(11), 2);
}

TEST(HomeTvFocusMap, HealingWhenControlsDisappear) {
  struct Case {
    HomeV2FocusMap map;
    int id, healed;
  };
  // A lost control falls back to a neighbour that is still present, and an unknown id to 0. A rail
  // id past the end becomes the last item, or with an empty rail the guide tile of the same index,
  // capped at 3: rail(5) gives 3, rail(1) gives 1.
  const Case cases[] = {
      {{.showCatchup = false}, 11, 10},
      {{.hasHero = false}, 40, 10},
      {{.chipVisible = false}, 22, 35},
      {{.chipVisible = true, .pillDrawn = false}, 36, 22},
      {{.chipVisible = false, .pillDrawn = false}, 36, 35},
      {{.railCount = 0}, rail(5), 3},
      {{.railCount = 0}, rail(1), 1},
      {{.railCount = 2}, rail(5), rail(1)},
      {{.railCount = 2}, rail(2), rail(2)},  // the see-all card is present
      {{}, 7, 0},
      {{}, 99, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.map.heal(c.id), c.healed) << c.id;
  // Every direction heals first: up from a stale catch-up id behaves as from the guide.
  const HomeV2FocusMap noCatchup{.pillDrawn = true};
  // 11 heals to 10 first, and up from 10 enters the header at its first control: 36 when the pill
  // is drawn, 35 when not.
  EXPECT_EQ(noCatchup.up(11), 36);
  EXPECT_EQ(HomeV2FocusMap{}.up(11), 35);
  // rail(4) heals to tile 3, and down from there stays because the rail is empty.
  EXPECT_EQ(HomeV2FocusMap{.railCount = 0}.down(rail(4)), 3);
}

TEST(HomePhoneFocusMap, PortraitAndLandscape) {
  HomeV2PhoneFocusMap portrait;
  portrait.railCount = 2;
  portrait.showCatchup = true;
  portrait.lastColumn = 0;
  // In portrait the guide is two by two, with 2 and 3 in the lower row. Remembered column 0 is not
  // in that row, so the item's own position picks the tile.
  EXPECT_EQ(portrait.up(rail(0)), 2);
  EXPECT_EQ(portrait.up(rail(1)), 3);
  portrait.lastColumn = 3;
  EXPECT_EQ(portrait.up(rail(1)), 3);  // tile 3 sits above the second item
  EXPECT_EQ(portrait.down(2), rail(0));
  EXPECT_EQ(portrait.down(3), rail(1));
  EXPECT_EQ(portrait.up(0), 10);
  EXPECT_EQ(portrait.up(1), 11);
  EXPECT_EQ(portrait.down(35), 10);
  EXPECT_EQ(portrait.left(36), 35);  // no pill: healed to the search button first
  portrait.pillDrawn = true;
  EXPECT_EQ(portrait.left(36), 36);  // in portrait the pill is not part of the header row
  EXPECT_EQ(portrait.up(36), 35);
  portrait.lastColumn = 1;
  EXPECT_EQ(portrait.down(11), 1);
  // Tile 1 is remembered but lies under 11, so 10 goes to 0.
  EXPECT_EQ(portrait.down(10), 0);

  HomeV2PhoneFocusMap land;
  land.landscape = true;
  land.railCount = 3;
  land.hasHero = true;
  land.showCatchup = true;
  land.pillDrawn = true;
  // In landscape the hero controls stand beside the guide: 40 is level with tile 0, and 10 and 11
  // with tile 2, so left and right cross between the two.
  EXPECT_EQ(land.left(0), 40);
  EXPECT_EQ(land.right(40), 0);
  EXPECT_EQ(land.right(11), 2);  // the last guide-row control
  EXPECT_EQ(land.right(10), 11);
  EXPECT_EQ(land.left(2), 11);
  // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(land.headerRow(), (QList<int>{36, 35, 20}));
  EXPECT_EQ(land.right(36), 35);
  EXPECT_EQ(land.down(10), rail(0));
  EXPECT_EQ(land.down(11), rail(1));
  EXPECT_EQ(land.up(0), 35);
  EXPECT_EQ(land.up(1), 20);
  EXPECT_EQ(land.up(rail(0)), 10);
  EXPECT_EQ(land.up(rail(2)), 2);
  EXPECT_EQ(land.down(rail(3)), rail(2));
  land.hasHero = false;
  EXPECT_EQ(land.left(0), 10);
}

TEST(HomeClassicFocusMap, LeftToRightAndMirrored) {
  HomeFocusMap map{.chipVisible = true, .rtl = false, .showCatchup = true, .lastGuide = 11, .railLength = 2,
                   .lastColumn = 1};
  // Up from each rail entry returns to lastGuide, here 11. Unlike on the TV map, down from the
  // see-all card rail(2) stays there.
  expectMoves(map,
              {
                  {0, 22, 10, 0, 1},
                  {1, 22, 10, 0, 2},
                  {2, 20, 11, 1, 3},
                  {3, 20, 11, 2, 3},
                  {10, 1, rail(1), 10, 11},
                  {11, 2, rail(1), 10, 11},
                  {20, 20, 0, 22, 20},
                  {22, 22, 0, 22, 20},
                  {rail(0), 11, rail(0), rail(0), rail(1)},
                  {rail(1), 11, rail(1), rail(0), rail(2)},
                  {rail(2), 11, rail(2), rail(1), rail(2)},
              },
              "classic ltr");
  // Mirroring swaps 20 and 22 in the header while the tile ids keep their sides: 22 is now on the
  // right, so down from it reaches 3 instead of 0.
  map.rtl = true;
  EXPECT_EQ(map.up(1), 20);
  EXPECT_EQ(map.up(2), 22);
  EXPECT_EQ(map.down(22), 3);
  EXPECT_EQ(map.left(22), 20);
  EXPECT_EQ(map.right(20), 22);
  EXPECT_EQ(map.left(20), 20);

  const HomeFocusMap plain{.showCatchup = false, .lastGuide = 10, .railLength = 3, .lastColumn = 2};
  EXPECT_EQ(plain.up(rail(1)), 10);
  EXPECT_EQ(plain.up(10), 2);
  EXPECT_EQ(plain.down(10), rail(2));
  EXPECT_EQ(plain.up(3), 20);
  EXPECT_EQ(plain.down(3), 10);
  // This map does not heal a hidden 11 to 10 as the TV map does; focus stays on the id.
  EXPECT_EQ(plain.down(11), 11);
  EXPECT_EQ(plain.right(11), 11);
}

}  // namespace
}  // namespace ombrix
