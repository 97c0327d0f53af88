/*
 * Keeps the crash reporter's screen key in step with navigation. A pushed route is named from its
 * own route name when that yields one; otherwise the name is looked up in its view and view model
 * after the next frame or event-loop turn. Both ways end in name(), which stores the result per
 * route, so a pop can restore the key for the page underneath without searching again. Dialogs are
 * skipped, and the push and pop handlers swallow exceptions.
 */
#include "main/crash_route_observer.h"

#include "services/crash/crash_reporter.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>
#include <QTimer>

namespace ombrix {
namespace {

constexpr int kMaxSubtreeElements = 40;

// "ombrix::SettingsScreen" → "SettingsScreen"; QML types may carry a "_QMLTYPE_n" tail.
QString bareClassName(const char* className) {
  QString name = QString::fromLatin1(className);
  const qsizetype colon = name.lastIndexOf(QStringLiteral("::"));
  if (colon >= 0) name = name.mid(colon + 2);
  const qsizetype qmlTail = name.indexOf(QStringLiteral("_QMLTYPE_"));
  // "HomePage_QMLTYPE_12" becomes "HomePage"; the test is > 0 rather than >= 0, so a name that
  // begins with the tail is not cut down to nothing.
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
  // False here leaves found empty, and the callers up the recursion pass it on, so the whole walk
  // ends and not just this branch.
  if (++counter > kMaxSubtreeElements) return false;
  for (const QObject* child : object->children()) {
    if (!walk(child, counter, found)) return false;
  }
  return true;
}

}  // namespace

CrashRouteObserver::CrashRouteObserver(CrashReporter* reporter)
    : _reporter(reporter), _context(std::make_unique<QObject>()) {}

CrashRouteObserver::~CrashRouteObserver() = default;

CrashReporter& CrashRouteObserver::reporter() const { return _reporter ? *_reporter : CrashReporter::instance(); }

std::optional<QString> CrashRouteObserver::clean(const QString& text) {
  static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9_]"));
  QString name = text;
  name.remove(other);
  // Tested after the removal: "Live-TV 2" gives "LiveTV2", while "_Home" and "2Page" give none.
  // isEmpty comes first because name[0] needs a character.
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
    // The view uses up one place of the walk's budget.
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
    // The route may be destroyed before the callback runs; the guard is then null and nothing is
    // named.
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
      // Bound to _context, so the call is dropped if the observer goes first.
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
    // The address serves only as a hash key and is not dereferenced. Without the removal, a new
    // route at the same address would inherit the old name; the contains test keeps a renamed
    // route from connecting twice.
    QObject::connect(route, &QObject::destroyed, _context.get(), [this, key] { _names.remove(key); });
  }
  // Stored even when the route is already covered, so that didPop finds the name later.
  _names.insert(route, *name);
  if (!route->isCurrent()) return;
  if (reporter().setKey(QStringLiteral("screen"), *name)) reporter().breadcrumb(QStringLiteral("screen ") + *name);
}

CrashRouteObserver& crashRouteObserver() {
  static CrashRouteObserver* observer = new CrashRouteObserver();  // lives as long as the root navigator
  return *observer;
}

}  // namespace ombrix
