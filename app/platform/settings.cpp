#include "platform/settings.h"

#include "platform/app_dirs.h"
#include "platform/json.h"
#include "platform/log.h"

#include <QDir>
#include <QFile>

namespace ombrix::platform {
namespace {

QString fromFile(const QString& name) {
  QFile file(AppSettings::filePath());
  if (!file.exists()) return {};
  if (!file.open(QIODevice::ReadOnly)) {
    logLine("Settings", QStringLiteral("settings file unreadable"), LogLevel::Warning);
    return {};
  }
  const auto doc = parseJson(file.readAll());
  if (!doc || !doc->is_object()) {
    // Never echo the content: it holds the API key.
    logLine("Settings", QStringLiteral("settings file is not a JSON object; ignored"), LogLevel::Warning);
    return {};
  }
  const auto it = doc->find(toStd(name));
  if (it == doc->end() || !it->is_string()) return {};
  return toQ(it->get<std::string>()).trimmed();
}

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
