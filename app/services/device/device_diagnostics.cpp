/*
 * Collects short notes about playback routes, engine fallbacks and catalogue loads, and sends them
 * as one line of text. Fallback and catalogue notes restart a single timer, whose end calls flush;
 * flush composes and scrubs the line, checks it against a stored marker of the last accepted one,
 * and posts it. Catalogue codes may come from other threads and are queued to the UI thread, where
 * the rest of the state lives.
 */
#include "services/device/device_diagnostics.h"

#include "platform/clock.h"
#include "platform/preferences.h"
#include "platform/timer.h"
#include "services/crash/crash_reporter.h"
#include "services/catalog/load_failure.h"
#include "services/crash/crash_scrubber.h"
#include "services/device/device_info_report.h"
#include "services/device/device_profiles.h"
#include "utils/app_version.h"
#include "utils/device_performance.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaObject>
#include <QRegularExpression>
#include <cmath>

namespace ombrix {
namespace {

// Without zero padding, as in "2025-3-7"; the text is only compared for equality with the one in
// the marker.
QString localDateText(qint64 ms) {
  const QDate d = QDateTime::fromMSecsSinceEpoch(ms).date();
  return QStringLiteral("%1-%2-%3").arg(d.year()).arg(d.month()).arg(d.day());
}

// A damaged number in the stored marker counts as 0 instead of stopping the report.
qint64 intOrZero(const QString& text) {
  bool ok = false;
  const qint64 v = text.toLongLong(&ok);
  return ok ? v : 0;
}

// Reports and diagnostics never go out while the user's choice is unknown to the reporter:
// the preference itself decides then (absent means on).
bool reportsAllowed() {
  const auto& chosen = CrashReporter::instance().userEnabled();
  if (chosen) return *chosen;
  return platform::Preferences::instance().getBool(QString::fromLatin1(crash_keys::kEnabledPref)).value_or(true);
}

// The diagnostics object that catalogue load codes go to; read and written on the UI thread.
DeviceDiagnostics*& catalogTarget() {
  static DeviceDiagnostics* target = nullptr;
  return target;
}

}  // namespace

DeviceDiagnostics::DeviceDiagnostics() : _timer(std::make_unique<platform::Timer>([this] { flush(); })) {}

DeviceDiagnostics::~DeviceDiagnostics() {
  // Only the object that receives the codes now hands them back; another one leaves the target as
  // it is.
  if (_followsCatalog && catalogTarget() == this) {
    // The one followed before (the process-wide instance) takes the codes again.
    catalogTarget() = _previousCatalogTarget;
    // With a previous target the hook can stay, since it looks the target up on each call.
    if (!_previousCatalogTarget) CatalogLoadDiagnostics::setNoteCatalogHook(nullptr);
  }
}

void DeviceDiagnostics::followCatalogLoads() {
  // A second call must not store the object as its own predecessor, or the destructor would
  // restore a pointer to itself.
  if (catalogTarget() == this) return;
  _previousCatalogTarget = catalogTarget();
  catalogTarget() = this;
  _followsCatalog = true;
  // Codes are recorded on workers too; the note and its timer belong to the UI thread.
  CatalogLoadDiagnostics::setNoteCatalogHook([](const QString& code) {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no event loop to queue to, so the code is dropped.
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [code] {
          // The target is read when the queued call runs, not when the code was recorded, so a
          // target that has handed over in the meantime is not called.
          if (DeviceDiagnostics* target = catalogTarget()) target->noteCatalog(code);
        },
        Qt::QueuedConnection);
  });
}

DeviceDiagnostics& DeviceDiagnostics::instance() {
  static DeviceDiagnostics* diagnostics = [] {
    auto* d = new DeviceDiagnostics();  // lives until exit
    d->followCatalogLoads();
    return d;
  }();
  return *diagnostics;
}

// Semicolons, slashes and spaces fail the pattern, so a note cannot add fields to the composed
// line: "a;fb=9" becomes "-".
QString DeviceDiagnostics::clean(const QString& value) {
  static const QRegularExpression token(QStringLiteral(R"(^[A-Za-z0-9:._\-]{1,40}$)"));
  return token.match(value).hasMatch() ? value : QStringLiteral("-");
}

void DeviceDiagnostics::noteRoute(const QString& engine, bool isLive, const QString& reason) {
  const QString route = clean(engine) + QLatin1Char('/') + clean(reason);
  (isLive ? _live : _vod) = route;
}

void DeviceDiagnostics::noteFallback(const QString& reason) {
  ++_fallbacks;
  _fallbackReason = clean(reason);
  schedule(kNoteFlushDelayMs);
}

void DeviceDiagnostics::noteCatalog(const QString& token) {
  _catalog = clean(token);
  schedule(kNoteFlushDelayMs);
}

void DeviceDiagnostics::scheduleStartSnapshot() { schedule(kStartFlushDelayMs); }

// One timer serves all delays and the latest request wins. A fallback at 0 s and a catalogue code
// at 15 s give one flush at 35 s, and a note during the 90 s start-up wait replaces that wait with
// 20 s.
void DeviceDiagnostics::schedule(int ms) {
  _timer->stop();
  _timer->start(ms);
}

bool DeviceDiagnostics::flushPending() const { return _timer->isActive(); }

std::optional<QString> DeviceDiagnostics::screen() {
  const auto view = DevicePerformance::firstView();
  if (!view || !std::isfinite(view->physicalWidth) || !std::isfinite(view->physicalHeight) || view->physicalWidth <= 0 ||
      view->physicalHeight <= 0) {
    return std::nullopt;
  }
  return QStringLiteral("%1x%2").arg(qint64(std::llround(view->physicalWidth))).arg(qint64(std::llround(view->physicalHeight)));
}

// Fields are joined with semicolons and cut at 180 characters from the end, so the catalogue code
// is the first to be lost. The fallback field holds the total count but only the latest reason:
// three fallbacks, the last for "x", give "fb=3/x".
QString DeviceDiagnostics::compose(const std::optional<QString>& screenSize) const {
  QStringList fields;
  fields << QStringLiteral("v=") + appVersion();
  fields << QStringLiteral("e=l:") + _live + QStringLiteral(",v:") + _vod;
  // The players here always copy frames out of libmpv's renderer.
  fields << QStringLiteral("r=copy");
  fields << QStringLiteral("pf=") + (DeviceProfiles::current() ? QStringLiteral("true") : QStringLiteral("false"));
  if (screenSize) fields << QStringLiteral("res=") + *screenSize;
  fields << QStringLiteral("ram=") + deviceTierName(DevicePerformance::tier());
  if (_fallbacks > 0) fields << QStringLiteral("fb=%1/%2").arg(_fallbacks).arg(_fallbackReason);
  if (_catalog) fields << QStringLiteral("c=") + *_catalog;
  return fields.join(QLatin1Char(';')).left(kMaxLine);
}

platform::Task<bool> DeviceDiagnostics::flush() {
  // The wait for the reply lets other UI thread work run, so a second flush could start and read
  // the marker before this one has updated it.
  if (_flushing) co_return false;
  _flushing = true;
  bool accepted = false;
  try {
    auto& prefs = platform::Preferences::instance();
    const std::optional<QString> mac = prefs.getString(QString::fromLatin1(device_report_keys::kMacAddress));
    if (reportsAllowed() && mac && !mac->trimmed().isEmpty()) {
      // Like every text that leaves the device, the line passes the scrubber.
      const QString line = scrubText(compose(screen()), kMaxLine);
      const qint64 now = platform::Clock::nowMs();
      const QString today = localDateText(now);
      const QString hash = sha1Hex(line);
      // The marker is "hash|time|day|count". Anything without exactly four parts is treated as no
      // earlier send.
      const QStringList marker = prefs.getString(QString::fromLatin1(device_report_keys::kDiagSent)).value_or(QString()).split(QLatin1Char('|'));
      qint64 count = 0;
      bool blocked = false;
      if (marker.size() == 4) {
        const qint64 last = intOrZero(marker.at(1));
        // The line sent last is not repeated, even days later; it can go again once a different
        // line has been accepted in between.
        if (marker.at(0) == hash) blocked = true;
        else if (now >= last && now - last < kMinGapMs) blocked = true;
        // On another day the count stays 0, which starts a new allowance.
        if (marker.at(2) == today) count = intOrZero(marker.at(3));
      }
      // A stored count of 7 still lets the eighth line out; 8 stops it.
      if (!blocked && count <= kMaxPerDay - 1) {
        platform::OJson body = platform::OJson::object();
        body["mac"] = mac->toStdString();
        body["diag"] = line.toStdString();
        Post send = post ? post : Post(&postDeviceInfo);
        const std::optional<int> status = co_await send(std::move(body));
        accepted = status == 200;
        // Only status 200 writes the marker, so a failed attempt uses up neither the gap nor the
        // daily count, and the same line may be tried again at the next flush.
        if (accepted) {
          platform::Preferences::instance().setString(QString::fromLatin1(device_report_keys::kDiagSent),
                                                      QStringLiteral("%1|%2|%3|%4").arg(hash).arg(now).arg(today).arg(count + 1));
        }
      }
    }
  } catch (...) {
    // Exceptions end here so that _flushing is always cleared; otherwise no later flush would get
    // past the first check.
    accepted = false;
  }
  _flushing = false;
  co_return accepted;
}

}  // namespace ombrix
