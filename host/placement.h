#pragma once
// Initial window placement: at most 1280x820 logical pixels, centred in the work area; a
// portrait work area (a turned or phone-shaped screen) gets a portrait window, at most
// 820x1280. Plain C++ so the same maths serves every platform build.

namespace ombrix::host {

struct WorkArea {
  int left = 0;
  int top = 0;
  int right = 1920;
  int bottom = 1080;
};

struct Placement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  // The smallest size the user may drag the window to, never larger than the window.
  int minWidth = 0;
  int minHeight = 0;
};

inline constexpr int kMaxInitialWidth = 1280;
inline constexpr int kMaxInitialHeight = 820;
// Landscape minimum; a portrait window has it turned round.
inline constexpr int kMinWidth = 1000;
inline constexpr int kMinHeight = 640;

// `area` is in physical pixels at `systemDpi` (96 = scale 1); a failed work-area query
// passes nullptr and uses 1920x1080 at the origin. The result is in logical pixels.
Placement initialPlacement(const WorkArea* area, double systemDpi);

}  // namespace ombrix::host
