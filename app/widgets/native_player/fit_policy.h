#pragma once
// How the native picture fills the screen: the user's fit mode (remembered in
// "fast_fit_pref"), its resolution to a box fit for the screen and picture sizes, and where a
// native surface is placed for a box fit. Pure rules plus one process-wide remembered mode.
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <functional>
#include <optional>

#include "platform/async.h"

namespace ombrix::nativeplayer {

enum class FitMode { auto_, contain, cover, fill };

// The standard box fits a picture can be scaled by.
enum class BoxFit { contain, cover, fill, fitWidth, fitHeight, none, scaleDown };

class FitPolicy {
public:
  // "auto", "contain", "cover" or "fill" after trimming (exact lower case); anything else auto.
  static FitMode parse(const std::optional<QString>& text);
  static QString name(FitMode mode);
  // auto → contain → cover → fill → auto.
  static FitMode next(FitMode mode);
  static BoxFit resolve(FitMode mode, QSizeF screen, std::optional<QSizeF> video);
  // cover when the aspect spread is known and at most 1.12, else contain.
  static BoxFit resolveAuto(QSizeF screen, std::optional<QSizeF> video);
  // The larger aspect ratio over the smaller (≥ 1); none when b is absent or a side is not a
  // positive finite number.
  static std::optional<double> aspectSpread(QSizeF a, std::optional<QSizeF> b);
  static QString boxFitName(BoxFit fit);
};

// Where a picture of `video` size lands inside `area` for a box fit, centred.
QRectF surfaceRect(BoxFit fit, QSizeF area, QSizeF video);

class FitPrefs {
public:
  static FitMode current();
  static bool loaded();
  // Reads the stored mode once (a failed read gives auto); a save meanwhile wins.
  static platform::Task<FitMode> ensureLoaded();
  static void save(FitMode mode);

  // Tests: the stored-value reader (default: the storage service's "fast_fit_pref") and a reset.
  using Reader = std::function<platform::Task<std::optional<QString>>()>;
  static void setReaderForTests(Reader reader);
  static void resetForTests();
};

}  // namespace ombrix::nativeplayer
