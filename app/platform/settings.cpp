/*
 * Looks up a setting by name, first in the process environment and then in a JSON file that is
 * opened and parsed again for each lookup that gets that far. A value that is blank after trimming
 * counts as unset in both places, so the caller's fallback applies. Trouble with the file never
 * reaches the caller as an error; it becomes a log line, and the lookup goes on as if nothing were
 * stored.
 */
#include "platform/settings.h"

#include "platform/app_dirs.h"
#include "platform/json.h"
#include "platform/log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace ombrix::platform {
namespace {

// Every lookup reads the file: a bad one is reported once, and again only after it changed
// or was read well in between.
std::mutex gSettingsReportedMutex;
QString gSettingsReported;

// Size and modification time are part of the stamp, so an edited file that fails in the same way
// is reported again.
void warnSettingsOnce(const QString& path, const QString& message) {
  const QFileInfo info(path);
  const QString stamp = message + u'|' + QString::number(info.size()) + u'|' +
                        QString::number(info.lastModified().toMSecsSinceEpoch());
  {
    // The scope ends before logLine, which therefore runs without the mutex held.
    std::lock_guard lock(gSettingsReportedMutex);
    if (stamp == gSettingsReported) return;
    gSettingsReported = stamp;
  }
  logLine("Settings", message, LogLevel::Warning);
}

void settingsReadWell() {
  std::lock_guard lock(gSettingsReportedMutex);
  gSettingsReported.clear();
}

QString fromFile(const QString& name) {
  const QString path = AppSettings::filePath();
  QFile file(path);
  // A missing file is a normal state: no warning, and the remembered stamp stays.
  if (!file.exists()) return {};
  if (!file.open(QIODevice::ReadOnly)) {
    warnSettingsOnce(path, QStringLiteral("settings file unreadable"));
    return {};
  }
  const auto doc = parseJson(file.readAll());
  if (!doc || !doc->is_object()) {
    // Never echo the content: it holds the API key.
    warnSettingsOnce(path, QStringLiteral("settings file is not a JSON object; ignored"));
    return {};
  }
  settingsReadWell();
  const auto it = doc->find(toStd(name));
  if (it == doc->end() || !it->is_string()) return {};
  return toQ(it->get<std::string>()).trimmed();
}

// Strips every trailing slash: "base//" becomes "base", and "/" becomes empty.
QString withoutTrailingSlash(QString s) {
  while (s.endsWith(QLatin1Char('/'))) s.chop(1);
  return s;
}

}  // namespace

QString AppSettings::filePath() { return QDir(AppDirs::config()).filePath(QStringLiteral("settings.json")); }

QString AppSettings::value(const QString& name, const QString& fallback) {
  if (name.isEmpty()) return fallback;
  const QByteArray envName = "OMBRIX_" + name.toUpper().toLatin1();
  const QString env = qEnvironmentVariable(envName.constData()).trimmed();
  if (!env.isEmpty()) return env;
  const QString stored = fromFile(name);
  return stored.isEmpty() ? fallback : stored;
}

QString AppSettings::apiBase() { return withoutTrailingSlash(value(QStringLiteral("api_base"))); }
QString AppSettings::apiKey() { return value(QStringLiteral("api_key")); }
QString AppSettings::webBase() { return withoutTrailingSlash(value(QStringLiteral("web_base"))); }

}  // namespace ombrix::platform
