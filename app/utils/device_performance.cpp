/*
 * Gathers device facts from one host reply into a single process-wide state and derives limits
 * from them. Values are checked by type and pattern on the way in, and a value that fails leaves
 * its fact unknown or at a default. The tier is computed on first request from memory, device kind
 * or screen size and then remembered, so init() clears it after the facts change. Video height,
 * image cache, automatic bitrate and the calm interface build on that tier.
 */
#include "utils/device_performance.h"

#include "platform/settings.h"
#include "utils/device_channel_call.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QWindow>
#include <cmath>
#include <limits>

namespace ombrix {
namespace {

// An empty optional means the host gave no usable answer, which callers must keep apart from
// false: an unknown 4K ability, for instance, does not limit the bitrate. For totalMemMb, zero
// plays that part.
struct Facts {
  int totalMemMb = 0;
  bool isTv = false;
  std::optional<bool> canHwDecode4kHevc;
  std::optional<bool> hwHevc;
  std::optional<bool> hwHevc4k;
  std::optional<bool> hwAvc;
  QStringList emuTells;
  std::optional<QString> fp;
  std::optional<int> sdk;
  std::optional<QString> manufacturer;
  std::optional<QString> model;
  std::optional<QString> osRelease;
  std::optional<QString> appVersionName;
  std::optional<QString> appBuild;
  std::optional<QString> iosMachine;
  bool iosLowPower = false;
  bool iosSimulator = false;
  QString iosThermal = QStringLiteral("nominal");
  bool isEmulator = false;
};

// The tier is a cache over the facts; code that changes a fact afterwards must reset it.
struct DeviceState {
  Facts facts;
  QString videoRendererPref = QStringLiteral("auto");
  std::optional<DeviceTier> tier;
  bool initialised = false;
  DevicePerformance::ViewProbe viewProbe;
};

DeviceState& deviceState() {
  static DeviceState s;
  return s;
}

constexpr int kMaxTells = 8;

// Used for emulator tells and the fingerprint. It admits no "|", which deviceKey() uses as its
// separator.
const QRegularExpression& tellToken() {
  static const QRegularExpression re(QStringLiteral(R"(^[A-Za-z0-9._:\-]{1,40}$)"));
  return re;
}
const QRegularExpression& factToken() {
  static const QRegularExpression re(QStringLiteral(R"(^[A-Za-z0-9 ,._()+\-]{1,64}$)"));
  return re;
}
const QRegularExpression& machineToken() {
  static const QRegularExpression re(QStringLiteral(R"(^[A-Za-z0-9,._\-]{1,24}$)"));
  return re;
}

bool isTextFact(const QVariant& v) { return v.typeId() == QMetaType::QString; }
bool isBoolFact(const QVariant& v) { return v.typeId() == QMetaType::Bool; }
// Booleans and numeric text do not count as numbers, so a reply of "2048" in quotes is ignored.
bool isNumberFact(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Double:
    case QMetaType::Float:
      return true;
    default:
      return false;
  }
}
// Integers are told apart so that they are not passed through double, which cannot hold every
// 64-bit value.
bool isIntegerFact(const QVariant& v) { return isNumberFact(v) && v.typeId() != QMetaType::Double && v.typeId() != QMetaType::Float; }

// A number cut toward zero to an int; none when it does not fit or is not finite.
std::optional<int> cutToInt(const QVariant& v) {
  if (!isNumberFact(v)) return std::nullopt;
  if (isIntegerFact(v)) {
    const qint64 n = v.toLongLong();
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return std::nullopt;
    return int(n);
  }
  const double d = v.toDouble();
  if (!std::isfinite(d)) return std::nullopt;
  const double t = std::trunc(d);
  // The range is checked before the cast, since casting an out-of-range double to int is
  // undefined. 3071.9 gives 3071; 3e9 gives none.
  if (t < std::numeric_limits<int>::min() || t > std::numeric_limits<int>::max()) return std::nullopt;
  return int(t);
}

// Anything but a real boolean means unknown, not false.
std::optional<bool> triState(const QVariant& v) {
  if (isBoolFact(v)) return v.toBool();
  return std::nullopt;
}

// The number 1 and the text "true" both give false.
bool strictTrue(const QVariant& v) { return isBoolFact(v) && v.toBool(); }

// Trims before matching, so surrounding blanks do not cost the fact; blank text fails the pattern
// and gives none.
std::optional<QString> factText(const QVariant& v) {
  if (!isTextFact(v)) return std::nullopt;
  const QString t = v.toString().trimmed();
  if (!factToken().match(t).hasMatch()) return std::nullopt;
  return t;
}

bool wholeMatch(const QRegularExpression& re, const QString& text) { return re.match(text).hasMatch(); }

QStringList cleanTokens(const QVariant& v) {
  QStringList out;
  if (v.typeId() != QMetaType::QVariantList && v.typeId() != QMetaType::QStringList) return out;
  const QVariantList list = v.toList();
  for (const QVariant& e : list) {
    // The cap counts accepted tokens; malformed entries and duplicates do not use it up.
    if (out.size() >= kMaxTells) break;
    if (!isTextFact(e)) continue;
    const QString t = e.toString();
    if (!wholeMatch(tellToken(), t) || out.contains(t)) continue;
    out.push_back(t);
  }
  return out;
}

// The machine name is the gate: without a valid one the other iOS facts keep their earlier values,
// and computeTier() does not take the iOS path.
void applyIosExtras(Facts& f, const QVariantMap& m) {
  const QVariant machine = m.value(QStringLiteral("iosMachine"));
  if (!isTextFact(machine) || !wholeMatch(machineToken(), machine.toString())) return;
  f.iosMachine = machine.toString();
  f.iosLowPower = strictTrue(m.value(QStringLiteral("iosLowPower")));
  f.iosSimulator = strictTrue(m.value(QStringLiteral("iosSimulator")));
  const QVariant thermal = m.value(QStringLiteral("iosThermal"));
  f.iosThermal = isTextFact(thermal) ? thermal.toString() : QStringLiteral("nominal");
  // A fallback, so a fingerprint from the reply must be read before this runs. "iPhone15,2" gives
  // "ios.iPhone15_2"; the comma is replaced because the fingerprint pattern does not admit it.
  if (!f.fp) f.fp = QStringLiteral("ios.") + QString(*f.iosMachine).replace(QLatin1Char(','), QLatin1Char('_'));
}

void applyReportExtras(Facts& f, const QVariantMap& m) {
  f.manufacturer = factText(m.value(QStringLiteral("manufacturer")));
  f.model = factText(m.value(QStringLiteral("model")));
  f.osRelease = factText(m.value(QStringLiteral("osRelease")));
  if (!f.osRelease) f.osRelease = factText(m.value(QStringLiteral("iosOsVersion")));
  f.appVersionName = factText(m.value(QStringLiteral("appVersionName")));
  const QVariant build = m.value(QStringLiteral("appBuild"));
  // The build may come as a number or as text; a double such as 12.0 is cut to "12" so both number
  // forms read alike.
  if (isNumberFact(build)) {
    const double d = build.toDouble();
    if (std::isfinite(d)) f.appBuild = isIntegerFact(build) ? QString::number(build.toLongLong()) : QString::number(qint64(std::trunc(d)));
  } else {
    f.appBuild = factText(build);
  }
}

void applyProfileExtras(Facts& f, const QVariantMap& m) {
  f.hwHevc = triState(m.value(QStringLiteral("hwHevc")));
  f.hwHevc4k = triState(m.value(QStringLiteral("hwHevc4k")));
  f.hwAvc = triState(m.value(QStringLiteral("hwAvc")));
  f.emuTells = cleanTokens(m.value(QStringLiteral("emuTells")));
  const QVariant fp = m.value(QStringLiteral("fp"));
  if (isTextFact(fp) && wholeMatch(tellToken(), fp.toString())) f.fp = fp.toString();
  const QVariant sdk = m.value(QStringLiteral("sdk"));
  // A negative value is ignored here, and one too large for int leaves the level unknown.
  if (isNumberFact(sdk) && sdk.toDouble() >= 0) f.sdk = cutToInt(sdk);
  // Must follow the "fp" step above, or the derived iOS fingerprint would be set first.
  applyIosExtras(f, m);
  applyReportExtras(f, m);
}

// Rests on the simulator fact alone; emuTells is reported but has no say here.
void probeEmulator(Facts& f) { f.isEmulator = f.iosSimulator; }

// Accepts four spellings, ignoring case and blanks. Other values count as off, which leaves the
// host's own answer in place.
bool envTvMode() {
  const QString v = platform::AppSettings::value(QStringLiteral("tv_mode")).trimmed().toLower();
  return v == QLatin1String("1") || v == QLatin1String("true") || v == QLatin1String("on") || v == QLatin1String("yes");
}

std::optional<ViewMetrics> defaultViewProbe() {
  if (!qGuiApp) return std::nullopt;
  const auto windows = QGuiApplication::topLevelWindows();
  for (QWindow* w : windows) {
    // A window without a size yet would give an area of zero and so a misleading tier.
    if (!w || w->width() <= 0 || w->height() <= 0) continue;
    const double ratio = w->devicePixelRatio();
    // Qt sizes are in logical pixels: 1280 by 720 at ratio 1.5 gives 1920 by 1080 physical.
    return ViewMetrics{w->width() * ratio, w->height() * ratio, ratio};
  }
  // Before the first window: the screen it will open on.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const double ratio = screen->devicePixelRatio();
    const QSize s = screen->size();
    if (s.width() > 0 && s.height() > 0) return ViewMetrics{s.width() * ratio, s.height() * ratio, ratio};
  }
  return std::nullopt;
}

// Stands in when memory is unknown. 3840 by 2160 is about 8.3 million pixels and gives high; 1920
// by 1080 at ratio 1 is about 2.1 million and gives mid; 1024 by 600 at ratio 1 is 614,400 and
// gives low. With no view to measure, mid is the middle course.
DeviceTier screenTier() {
  const auto view = DevicePerformance::firstView();
  if (!view) return DeviceTier::mid;
  const double area = view->physicalWidth * view->physicalHeight;
  if (area >= 6'000'000 || view->ratio >= 3.2) return DeviceTier::high;
  if (area < 800'000 && view->ratio < 1.8) return DeviceTier::low;
  return DeviceTier::mid;
}

// The order matters. A TV with 2048 MB is low, though the general memory steps would call it mid.
// iOS devices come next with rules of their own, then unknown memory goes to the screen estimate.
// In the general steps 1536 is still low, 1537 to 4095 mid, and 4096 high.
DeviceTier computeTier() {
  const Facts& f = deviceState().facts;
  if (f.isTv && f.totalMemMb > 0 && f.totalMemMb < 3072) return DeviceTier::low;
  if (f.iosMachine) return DevicePerformance::iosTierFor(f.iosLowPower, *f.iosMachine, f.totalMemMb, f.iosThermal);
  if (f.totalMemMb < 1) return screenTier();
  if (f.totalMemMb <= 1536) return DeviceTier::low;
  if (f.totalMemMb <= 4095) return DeviceTier::mid;
  return DeviceTier::high;
}

}  // namespace

QString deviceTierName(DeviceTier tier) {
  switch (tier) {
    case DeviceTier::low: return QStringLiteral("low");
    case DeviceTier::mid: return QStringLiteral("mid");
    case DeviceTier::high: return QStringLiteral("high");
  }
  return QStringLiteral("mid");
}

platform::Task<void> DevicePerformance::init(channels::BinaryMessenger* messenger) {
  DeviceState& s = deviceState();
  if (s.initialised) co_return;
  // Set before the first suspension, so a concurrent call returns at once; it may then still see
  // default facts.
  s.initialised = true;
  if (messenger) {
    const channels::MethodResult result = co_await callDeviceChannel(messenger, QStringLiteral("getDeviceProfile"), kProfileTimeoutMs);
    if (result.isSuccess()) applyProfile(result.value);
  }
  // A PC is no TV; TV boxes running this build (and tests) say so in the settings.
  if (envTvMode()) s.facts.isTv = true;
  probeEmulator(s.facts);
  // A tier asked for during the wait was computed from default facts and must be forgotten.
  s.tier.reset();
}

// A missing memory figure keeps the old value, while a missing isTv becomes false and a missing
// tri-state becomes unknown. The remembered tier is left alone, so a direct caller who has already
// asked for the tier still gets the old one.
void DevicePerformance::applyProfile(const QVariant& reply) {
  if (reply.typeId() != QMetaType::QVariantMap) return;
  const QVariantMap m = reply.toMap();
  Facts& f = deviceState().facts;
  try {
    const QVariant mem = m.value(QStringLiteral("totalMemMb"));
    if (auto n = cutToInt(mem)) f.totalMemMb = *n;
    f.isTv = strictTrue(m.value(QStringLiteral("isTv")));
    f.canHwDecode4kHevc = triState(m.value(QStringLiteral("canHwDecode4kHevc")));
    applyProfileExtras(f, m);
  } catch (...) {
    // What was read so far stays.
  }
}

DeviceTier DevicePerformance::tier() {
  DeviceState& s = deviceState();
  if (!s.tier) s.tier = computeTier();
  return *s.tier;
}

// Starts from memory, then adjusts in a fixed order: a recent iPhone raises to high, low-power
// mode caps at mid, and heat lowers last. "iPhone16,1" with 8000 MB, low power and "serious" heat
// goes from high to mid to low.
DeviceTier DevicePerformance::iosTierFor(bool lowPower, const QString& machine, int memMb, const QString& thermal) {
  DeviceTier t;
  if (memMb <= 0) t = DeviceTier::mid;
  else if (memMb < 3300) t = DeviceTier::low;
  else if (memMb < 5000) t = DeviceTier::mid;
  else t = DeviceTier::high;
  static const QRegularExpression iphone(QStringLiteral(R"(^iPhone(\d+),)"));
  // The first number in the machine name decides, so "iPhone15,4" stays on its memory tier. Names
  // of other device families do not match.
  const auto m = iphone.match(machine);
  if (m.hasMatch() && m.captured(1).toInt() >= 16) t = DeviceTier::high;
  if (lowPower && t == DeviceTier::high) t = DeviceTier::mid;
  if (thermal == QLatin1String("critical")) t = DeviceTier::low;
  else if (thermal == QLatin1String("serious") && t != DeviceTier::low) t = DeviceTier(int(t) - 1);
  return t;
}

// Goes through tier(), so the first call fixes the tier for later ones.
int DevicePerformance::maxVideoHeight() {
  switch (tier()) {
    case DeviceTier::low: return 720;
    case DeviceTier::mid: return 1080;
    case DeviceTier::high: return 2160;
  }
  return 1080;
}

int DevicePerformance::imageCacheSize() {
  switch (tier()) {
    case DeviceTier::low: return 200;
    case DeviceTier::mid: return 180;
    case DeviceTier::high: return 260;
  }
  return 180;
}

// Read together with imageCacheSize(): 50 MiB over 200 entries averages 256 KiB an entry, while
// the mid and high pairs average 1 MiB.
int DevicePerformance::imageCacheMB() {
  switch (tier()) {
    case DeviceTier::low: return 50;
    case DeviceTier::mid: return 180;
    case DeviceTier::high: return 260;
  }
  return 180;
}

// An empty or unrecognised quality takes the automatic path.
QString DevicePerformance::hlsBitrateForQuality(const QString& quality) {
  if (quality == QLatin1String("high")) return QStringLiteral("max");
  if (quality == QLatin1String("medium")) return QStringLiteral("8000000");
  if (quality == QLatin1String("low")) return QStringLiteral("min");
  return autoHlsBitrate();
}

QString DevicePerformance::autoHlsBitrate() {
  const auto& can = deviceState().facts.canHwDecode4kHevc;
  // Unknown counts as able; just an explicit "no" lowers the bitrate, and then the tier chooses
  // how far.
  if (!can || *can) return QStringLiteral("max");
  return tier() == DeviceTier::low ? QStringLiteral("min") : QStringLiteral("8000000");
}

// Evaluated anew on each call, so a changed renderer preference takes effect without a reset.
bool DevicePerformance::calmUi() {
  return tier() == DeviceTier::low || deviceState().facts.isEmulator || deviceState().videoRendererPref == QLatin1String("copy");
}

// With a fingerprint but no SDK level the key reads like "ios.iPhone15_2|na".
std::optional<QString> DevicePerformance::deviceKey() {
  const Facts& f = deviceState().facts;
  if (!f.fp || f.fp->isEmpty()) return std::nullopt;
  return *f.fp + QLatin1Char('|') + (f.sdk ? QString::number(*f.sdk) : QStringLiteral("na"));
}

int DevicePerformance::totalMemMb() { return deviceState().facts.totalMemMb; }
bool DevicePerformance::isTv() { return deviceState().facts.isTv; }
std::optional<bool> DevicePerformance::canHwDecode4kHevc() { return deviceState().facts.canHwDecode4kHevc; }
std::optional<bool> DevicePerformance::hwHevc() { return deviceState().facts.hwHevc; }
std::optional<bool> DevicePerformance::hwHevc4k() { return deviceState().facts.hwHevc4k; }
std::optional<bool> DevicePerformance::hwAvc() { return deviceState().facts.hwAvc; }
// Returns a reference into the shared state, so copy the list if it must outlast a reset.
const QStringList& DevicePerformance::emuTells() { return deviceState().facts.emuTells; }
std::optional<QString> DevicePerformance::fp() { return deviceState().facts.fp; }
std::optional<int> DevicePerformance::sdk() { return deviceState().facts.sdk; }
std::optional<QString> DevicePerformance::manufacturer() { return deviceState().facts.manufacturer; }
std::optional<QString> DevicePerformance::model() { return deviceState().facts.model; }
std::optional<QString> DevicePerformance::osRelease() { return deviceState().facts.osRelease; }
std::optional<QString> DevicePerformance::appVersionName() { return deviceState().facts.appVersionName; }
std::optional<QString> DevicePerformance::appBuild() { return deviceState().facts.appBuild; }
std::optional<QString> DevicePerformance::iosMachine() { return deviceState().facts.iosMachine; }
bool DevicePerformance::iosLowPower() { return deviceState().facts.iosLowPower; }
bool DevicePerformance::iosSimulator() { return deviceState().facts.iosSimulator; }
QString DevicePerformance::iosThermal() { return deviceState().facts.iosThermal; }
bool DevicePerformance::isEmulator() { return deviceState().facts.isEmulator; }

QString DevicePerformance::videoRendererPref() { return deviceState().videoRendererPref; }
void DevicePerformance::setVideoRendererPref(const QString& pref) { deviceState().videoRendererPref = pref; }

void DevicePerformance::setViewProbe(ViewProbe probe) { deviceState().viewProbe = std::move(probe); }

// A probe that throws counts as having no view, which the screen estimate answers with mid. An
// installed probe replaces the default fully, even when it returns none.
std::optional<ViewMetrics> DevicePerformance::firstView() {
  try {
    const auto& probe = deviceState().viewProbe;
    return probe ? probe() : defaultViewProbe();
  } catch (...) {
    return std::nullopt;
  }
}

void DevicePerformance::resetForTests() {
  // The probe is carried over, since assigning a fresh state would drop one that a test had
  // installed beforehand.
  ViewProbe probe = std::move(deviceState().viewProbe);
  deviceState() = DeviceState{};
  deviceState().viewProbe = std::move(probe);
}

}  // namespace ombrix
