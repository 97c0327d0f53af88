#include "platform/log.h"

#include <QRegularExpression>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace ombrix::platform {
namespace {

struct Patterns {
  // Credentials and keys in query strings and form bodies.
  QRegularExpression query{
      QStringLiteral(R"(((?:^|[?&;\s"'])(?:username|password|user|pass|apikey|api_key)=)[^&#\s"']*)"),
      QRegularExpression::CaseInsensitiveOption};
  // Xtream stream paths: /live/<user>/<pass>/...
  QRegularExpression path{QStringLiteral(R"(/(live|movie|series|timeshift)/[^/\s?#]+/[^/\s?#]+/)"),
                          QRegularExpression::CaseInsensitiveOption};
  // user:pass@ in URL authorities.
  QRegularExpression authority{QStringLiteral(R"(\b([a-z][a-z0-9+.\-]*://)[^/\s?#@]+@)"),
                               QRegularExpression::CaseInsensitiveOption};
  QRegularExpression bearer{QStringLiteral(R"(\b(Bearer\s+)[A-Za-z0-9._~+/=\-]+)"),
                            QRegularExpression::CaseInsensitiveOption};
};

// One set per thread: matching shares no state across threads.
const Patterns& patterns() {
  thread_local const Patterns p;
  return p;
}

std::mutex g_sinkMutex;
LogSink g_sink = nullptr;

}  // namespace

QString redact(const QString& text) {
  const auto& p = patterns();
  QString out = text;
  out.replace(p.authority, QStringLiteral("\\1***@"));
  out.replace(p.path, QStringLiteral("/\\1/***/***/"));
  out.replace(p.query, QStringLiteral("\\1***"));
  out.replace(p.bearer, QStringLiteral("\\1***"));
  return out;
}

void logLine(const char* tag, const QString& message, LogLevel level) {
  const QString line = redact(QStringLiteral("[%1] %2").arg(QString::fromUtf8(tag ? tag : "App"), message));
  std::lock_guard lock(g_sinkMutex);
  if (g_sink) {
    g_sink(level, line);
    return;
  }
  const QByteArray bytes = line.toUtf8();
  std::fprintf(stderr, "%s\n", bytes.constData());
  std::fflush(stderr);
}

void setLogSink(LogSink sink) {
  std::lock_guard lock(g_sinkMutex);
  g_sink = sink;
}

}  // namespace ombrix::platform
