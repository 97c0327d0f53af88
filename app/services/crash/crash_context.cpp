#include "services/crash/crash_context.h"

#include "services/crash/crash_reporter.h"
#include "services/playlists/playlists_repository.h"
#include "utils/app_version.h"
#include "utils/device_performance.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>
#include <QTimer>

namespace ombrix {
namespace {

bool g_attached = false;
constexpr int kMaxSubtreeElements = 40;

// "ombrix::SettingsScreen" → "SettingsScreen"; QML types may carry a "_QMLTYPE_n" tail.
QString bareClassName(const char* className) {
  QString name = QString::fromLatin1(className);
  const qsizetype colon = name.lastIndexOf(QStringLiteral("::"));
  if (colon >= 0) name = name.mid(colon + 2);
  const qsizetype qmlTail = name.indexOf(QStringLiteral("_QMLTYPE_"));
  if (qmlTail > 0) name.truncate(qmlTail);
  return name;
}

bool isScreenName(const QString& name) {
  return name.endsWith(QLatin1String("Screen")) || name.endsWith(QLatin1String("Page"));
}

// Depth first, children in order; false once the walk is to stop.
bool walk(const QObject* object, int& counter, std::optional<QString>& found) {
  const QString type = bareClassName(object->metaObject()->className());
  if (isScreenName(type)) {
    found = CrashRouteObserver::clean(type);
    return false;
  }
  if (++counter > kMaxSubtreeElements) return false;
  for (const QObject* child : object->children()) {
    if (!walk(child, counter, found)) return false;
  }
  return true;
}

}  // namespace

void CrashContext::attach(CrashReporter* reporter, PlaylistsRepository* playlists) {
  try {
    if (g_attached && !reporter) return;
    g_attached = true;
    CrashReporter& r = reporter ? *reporter : CrashReporter::instance();
    PlaylistsRepository& repo = playlists ? *playlists : PlaylistsRepository::instance();
    deviceKeys(r);
    QObject::connect(&repo, &PlaylistsRepository::changed, &r, [&r, &repo] {
      try {
        playlistKeys(r, repo);
      } catch (...) {
      }
    });
    playlistKeys(r, repo);
  } catch (...) {
  }
}

void CrashContext::deviceKeys(CrashReporter& reporter) {
  reporter.setKey(QStringLiteral("device_tier"), deviceTierName(DevicePerformance::tier()));
  reporter.setKey(QStringLiteral("is_emulator"), DevicePerformance::isEmulator());
  reporter.setKey(QStringLiteral("is_tv"), DevicePerformance::isTv());
  reporter.setKey(QStringLiteral("app_version"), appVersion());
}

void CrashContext::playlistKeys(CrashReporter& reporter, const PlaylistsRepository& repository) {
  reporter.setKey(QStringLiteral("playlist_count"), repository.count());
  std::optional<PlaylistEntry> entry = repository.active();
  if (!entry && repository.snapshot() && !repository.snapshot()->playlists.isEmpty()) {
    entry = repository.snapshot()->playlists.first();
  }
  if (!entry) return;
  reporter.setKey(QStringLiteral("playlist_type"),
                  entry->type == PlaylistType::xtream ? QStringLiteral("xtream") : QStringLiteral("m3u"));
}

void CrashContext::resetForTests() { g_attached = false; }

CrashRouteObserver::CrashRouteObserver(CrashReporter* reporter)
    : _reporter(reporter), _context(std::make_unique<QObject>()) {}

CrashRouteObserver::~CrashRouteObserver() = default;

CrashReporter& CrashRouteObserver::reporter() const { return _reporter ? *_reporter : CrashReporter::instance(); }

std::optional<QString> CrashRouteObserver::clean(const QString& text) {
  static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9_]"));
  QString name = text;
  name.remove(other);
  if (name.isEmpty() || !((name[0] >= QLatin1Char('A') && name[0] <= QLatin1Char('Z')) ||
                          (name[0] >= QLatin1Char('a') && name[0] <= QLatin1Char('z')))) {
    return std::nullopt;
  }
  return name.left(40);
}

std::optional<QString> CrashRouteObserver::fromSettings(const ui::Route& route) {
  const QString name = route.name();
  if (name.isEmpty() || name == QLatin1String("/")) return std::nullopt;
  return clean(QString(name).remove(QLatin1Char('/')));
}

std::optional<QString> CrashRouteObserver::fromSubtree(const ui::Route& route) {
  int counter = 0;
  std::optional<QString> found;
  // The route's top view first: a QML file is its own type.
  if (route.view().isValid()) {
    const QString type = QFileInfo(route.view().path()).completeBaseName();
    if (isScreenName(type)) return clean(type);
    ++counter;
  }
  if (const QObject* model = route.viewModel()) walk(model, counter, found);
  return found;
}

std::optional<QString> CrashRouteObserver::nameOf(const ui::Route* route) const {
  const auto it = _names.constFind(route);
  if (it == _names.cend()) return std::nullopt;
  return *it;
}

void CrashRouteObserver::didPush(ui::Route* route, ui::Route* previous) {
  Q_UNUSED(previous)
  try {
    if (!route || route->isDialog()) return;
    if (auto name = fromSettings(*route)) {
      this->name(route, name);
      return;
    }
    QPointer<ui::Route> guard(route);
    auto later = [this, guard] {
      try {
        if (guard) name(guard.data(), fromSubtree(*guard));
      } catch (...) {
      }
    };
    if (_frames) {
      _frames->addPostFrameCallback([later](qint64) { later(); });
      _frames->scheduleFrame();
    } else {
      QTimer::singleShot(0, _context.get(), later);
    }
  } catch (...) {
  }
}

void CrashRouteObserver::didReplace(ui::Route* newRoute, ui::Route* oldRoute) { didPush(newRoute, oldRoute); }

void CrashRouteObserver::didPop(ui::Route* route, ui::Route* previous) {
  Q_UNUSED(route)
  try {
    if (!previous || previous->isDialog()) return;
    if (auto name = nameOf(previous)) reporter().setKey(QStringLiteral("screen"), *name);
  } catch (...) {
  }
}

void CrashRouteObserver::name(ui::Route* route, const std::optional<QString>& name) {
  if (!route || !name) return;
  if (!_names.contains(route)) {
    const ui::Route* key = route;
    QObject::connect(route, &QObject::destroyed, _context.get(), [this, key] { _names.remove(key); });
  }
  _names.insert(route, *name);
  if (!route->isCurrent()) return;
  if (reporter().setKey(QStringLiteral("screen"), *name)) reporter().breadcrumb(QStringLiteral("screen ") + *name);
}

CrashRouteObserver& crashRouteObserver() {
  static CrashRouteObserver* observer = new CrashRouteObserver();  // lives as long as the root navigator
  return *observer;
}

}  // namespace ombrix
