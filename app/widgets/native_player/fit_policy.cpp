/*
 * Decides how video is scaled into the player's area and remembers the user's choice. FitPolicy
 * turns a mode, the screen and the video size into a BoxFit, and surfaceRect turns that into a
 * rectangle. FitPrefs keeps the mode in one state shared by the whole process: ensureLoaded()
 * fills it from storage, save() replaces it and writes it back.
 */
#include "widgets/native_player/fit_policy.h"

#include <cmath>

#include "services/storage/storage_service.h"

namespace ombrix::nativeplayer {

namespace {

bool positiveFinite(double v) { return std::isfinite(v) && v > 0; }

struct FitPrefsState {
  FitMode current = FitMode::auto_;
  bool loaded = false;
  // Counts saves so that a load can tell whether one happened while it was suspended.
  int saves = 0;
  FitPrefs::Reader reader;
};

FitPrefsState& fitState() {
  static FitPrefsState state;
  return state;
}

platform::Task<std::optional<QString>> readStoredFit() { co_return StorageService::instance().getFastFitPref(); }

}  // namespace

// The match is exact apart from outer spaces: " cover " is accepted, "Cover" falls back to auto,
// as does missing text.
FitMode FitPolicy::parse(const std::optional<QString>& text) {
  if (!text) return FitMode::auto_;
  const QString t = text->trimmed();
  if (t == u"contain") return FitMode::contain;
  if (t == u"cover") return FitMode::cover;
  if (t == u"fill") return FitMode::fill;
  return FitMode::auto_;
}

QString FitPolicy::name(FitMode mode) {
  switch (mode) {
    case FitMode::contain: return QStringLiteral("contain");
    case FitMode::cover: return QStringLiteral("cover");
    case FitMode::fill: return QStringLiteral("fill");
    case FitMode::auto_: break;
  }
  return QStringLiteral("auto");
}

FitMode FitPolicy::next(FitMode mode) {
  switch (mode) {
    case FitMode::auto_: return FitMode::contain;
    case FitMode::contain: return FitMode::cover;
    case FitMode::cover: return FitMode::fill;
    case FitMode::fill: break;
  }
  return FitMode::auto_;
}

BoxFit FitPolicy::resolve(FitMode mode, QSizeF screen, std::optional<QSizeF> video) {
  switch (mode) {
    case FitMode::contain: return BoxFit::contain;
    case FitMode::cover: return BoxFit::cover;
    case FitMode::fill: return BoxFit::fill;
    case FitMode::auto_: break;
  }
  return resolveAuto(screen, video);
}

BoxFit FitPolicy::resolveAuto(QSizeF screen, std::optional<QSizeF> video) {
  const auto spread = aspectSpread(screen, video);
  // Cover is chosen only where it crops little: at a spread of 1.12 about 11% of one dimension is
  // lost. On a 16:9 screen a 1.85:1 video has a spread of 1.04 and is covered; a 4:3 one has 1.33
  // and is contained, as is a video of unknown size.
  return spread && *spread <= 1.12 ? BoxFit::cover : BoxFit::contain;
}

std::optional<double> FitPolicy::aspectSpread(QSizeF a, std::optional<QSizeF> b) {
  if (!b) return std::nullopt;
  if (!positiveFinite(a.width()) || !positiveFinite(a.height()) || !positiveFinite(b->width()) ||
      !positiveFinite(b->height()))
    return std::nullopt;
  const double ra = a.width() / a.height();
  const double rb = b->width() / b->height();
  // Larger over smaller makes the result at least 1 and independent of the argument order. The
  // checks above keep zero out of the divisions.
  return std::max(ra, rb) / std::min(ra, rb);
}

QString FitPolicy::boxFitName(BoxFit fit) {
  switch (fit) {
    case BoxFit::contain: return QStringLiteral("contain");
    case BoxFit::cover: return QStringLiteral("cover");
    case BoxFit::fill: return QStringLiteral("fill");
    case BoxFit::fitWidth: return QStringLiteral("fitWidth");
    case BoxFit::fitHeight: return QStringLiteral("fitHeight");
    case BoxFit::none: return QStringLiteral("none");
    case BoxFit::scaleDown: return QStringLiteral("scaleDown");
  }
  return QStringLiteral("contain");
}

// Places the video centred in the area. For 1440x1080 in 1920x1080, contain gives 1440x1080 at x
// 240; cover scales by 4/3 to 1920x1440 at y -180, so the rectangle reaches past the area and the
// caller must expect negative offsets.
QRectF surfaceRect(BoxFit fit, QSizeF area, QSizeF video) {
  const double aw = std::isfinite(area.width()) ? area.width() : 0;
  const double ah = std::isfinite(area.height()) ? area.height() : 0;
  const QRectF full(0, 0, aw, ah);
  const double vw = video.width();
  const double vh = video.height();
  if (!std::isfinite(area.width()) || !std::isfinite(area.height()) || !std::isfinite(vw) || !std::isfinite(vh))
    return full;
  // Empty sizes must leave here, because the scales below divide by the video's width and height.
  if (aw <= 0 || ah <= 0 || vw <= 0 || vh <= 0 || fit == BoxFit::fill) return full;
  double dw = vw;
  double dh = vh;
  switch (fit) {
    case BoxFit::contain: {
      const double s = std::min(aw / vw, ah / vh);
      dw = vw * s, dh = vh * s;
      break;
    }
    case BoxFit::cover: {
      const double s = std::max(aw / vw, ah / vh);
      dw = vw * s, dh = vh * s;
      break;
    }
    case BoxFit::fitWidth: dw = aw, dh = vh * aw / vw; break;
    case BoxFit::fitHeight: dh = ah, dw = vw * ah / vh; break;
    case BoxFit::none: break;
    case BoxFit::scaleDown: {
      // The cap of 1 lets a large video shrink but keeps a small one at its own size.
      const double s = std::min(1.0, std::min(aw / vw, ah / vh));
      dw = vw * s, dh = vh * s;
      break;
    }
    case BoxFit::fill: break;
  }
  return {(aw - dw) / 2, (ah - dh) / 2, dw, dh};
}

FitMode FitPrefs::current() { return fitState().current; }
bool FitPrefs::loaded() { return fitState().loaded; }

platform::Task<FitMode> FitPrefs::ensureLoaded() {
  FitPrefsState& s = fitState();
  if (s.loaded) {
    const FitMode mode = s.current;
    co_return mode;
  }
  const int savesBefore = s.saves;
  FitMode read = FitMode::auto_;
  try {
    // A local copy keeps the callable alive across the co_await, even if setReaderForTests()
    // replaces the stored one meanwhile.
    Reader reader = s.reader ? s.reader : Reader(&readStoredFit);
    platform::Task<std::optional<QString>> reading = reader();
    const std::optional<QString> stored = co_await reading;
    read = FitPolicy::parse(stored);
  } catch (...) {
    // A failed read counts as auto and is marked loaded below, so storage is not asked again on
    // the next call.
    read = FitMode::auto_;
  }
  // A choice the user made while the read was under way is newer than the stored one.
  if (!s.loaded && s.saves == savesBefore) {
    s.current = read;
    s.loaded = true;
  }
  const FitMode mode = s.current;
  co_return mode;
}

// Memory is updated before storage, so the choice holds for this run even if the write throws.
// Raising the counter makes a pending ensureLoaded() drop its older value.
void FitPrefs::save(FitMode mode) {
  FitPrefsState& s = fitState();
  s.current = mode;
  s.loaded = true;
  ++s.saves;
  try {
    StorageService::instance().setFastFitPref(FitPolicy::name(mode));
  } catch (...) {
  }
}

void FitPrefs::setReaderForTests(Reader reader) { fitState().reader = std::move(reader); }

void FitPrefs::resetForTests() {
  FitPrefsState& s = fitState();
  s.current = FitMode::auto_;
  s.loaded = false;
  s.saves = 0;
  s.reader = {};
}

}  // namespace ombrix::nativeplayer
