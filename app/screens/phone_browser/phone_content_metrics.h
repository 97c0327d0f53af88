#pragma once
// Sizes of the phone browser's content list: live channels as a list or a grid, the poster
// grid of movies and series, and the master-search result rows. Row heights add up the text
// lines the cells draw, scaled by the user's text scale; widths come from the list.
namespace ombrix {

struct PhoneLiveLayout {
  int columns = 1;         // more than one: a grid of cards
  double rowHeight = 76;   // the grid's cell height or the list's item height
  double sideMargin = 8;   // left and right
  double topMargin = 0;
  double bottomMargin = 8;
  double spacing = 0;      // between rows and columns (grid only)
  bool grid() const { return columns > 1; }
};

struct PhonePosterLayout {
  int columns = 3;
  double cellWidth = 0;
  double cellHeight = 0;
  double titleSize = 12.5;
  double captionSize = 11.5;
  double sideMargin = 16;
  double topMargin = 4;
  double bottomMargin = 12;
  double spacing = 10;
};

struct PhoneContentMetrics {
  // Live columns without the panel: 4 from 1300 px, 3 from 900, 2 from 600, else 1; beside
  // the panel phone_cells::phonePaneLiveColumns.
  static int liveColumns(double width, bool leftNav);
  static double liveRowHeight(bool grid, double textScale);
  static PhoneLiveLayout live(double width, bool leftNav, double textScale, double bottomInset);

  // Poster columns without the panel by width and orientation; beside the panel
  // phone_cells::phonePanePosterColumns.
  static int posterColumns(double width, double screenHeight, bool leftNav);
  static PhonePosterLayout posters(double width, double screenHeight, bool leftNav, double textScale,
                                   double bottomInset);

  // clamp(2 × 1.2 × S(14) + 2 + 1.5 × S(12) + 18, 92, 220).
  static double resultRowHeight(double textScale);
};

}  // namespace ombrix
