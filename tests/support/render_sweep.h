#pragma once
// Renders a view at the sizes screens are checked at (a television's 1280×720 and 1920×1080,
// and the phone form's 720×1280 where the piece is used on the phone), left to right and
// mirrored; each frame is kept as a PNG under OMBRIX_RENDER_OUT and checked for controls or
// texts drawn over each other.
#include <QImage>
#include <QList>
#include <QSize>
#include <QStringList>
#include <functional>

#include "support/overlap_check.h"
#include "ui/engine/render_harness.h"

class QQuickItem;

namespace ombrix::render_check {

inline const QList<QSize> kTvSizes{QSize(1280, 720), QSize(1920, 1080)};
inline const QSize kPhoneForm(720, 1280);
inline QList<QSize> tvAndPhoneSizes() { return kTvSizes + QList<QSize>{kPhoneForm}; }

// One rendered frame, for the caller's own checks.
struct Shot {
  ui::RenderHarness& harness;
  QQuickItem* root;
  QImage image;
  QSize size;
  bool rtl;
  QString label;  // "name 1920x1080 mirrored"
};

struct Sweep {
  QString name;  // the PNGs' stem: name_1920x1080[_rtl].png
  QList<QSize> sizes = kTvSizes;
  QList<bool> mirrored{false, true};  // the directions drawn (a view model in one language: its own)
  // Loads the view into the harness, mirrored or not; false when it failed to load.
  std::function<bool(ui::RenderHarness&, bool rtl)> load;
  // Runs on each frame after it is drawn and checked, before the next loads.
  std::function<void(const Shot&)> look = {};
  QList<Allowance> allowed = {};
  int grabs = 1;  // frames drawn before the one kept (a layout that settles over a frame)
  bool texts = true;  // each text's letters inside their control and centred in it
  bool symbols = true;  // with `texts`: texts without a letter or a digit too
};

// Each size, in each direction. Returns the faults, each naming its frame: a view
// that failed to load, QML errors and warnings, and controls or texts over each other.
QStringList sweep(const Sweep& s);

}  // namespace ombrix::render_check
