#include "platform/log.h"

#include <QRegularExpression>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace ombrix::platform {
namespace {

// Separators as they appear plain or percent-encoded (any number of times: %2F, %252F, ...).
#define OMBRIX_ENC(hex) "%(?:25)*" hex
#define OMBRIX_SLASH "(?:/|" OMBRIX_ENC("2[fF]") ")"
#define OMBRIX_EQ "(?:=|" OMBRIX_ENC("3[dD]") ")"
#define OMBRIX_AMP OMBRIX_ENC("26")
#define OMBRIX_SEGMENT "(?:(?!" OMBRIX_SLASH ")[^/\\s?#\"'<>])+"

// Names whose values are credentials, in queries, forms and JSON.
#define OMBRIX_SECRET_NAMES                                                                        \
  "username|password|passwd|pwd|user|pass|apikey|api_key|api-key|token|access_token|refresh_token|" \
  "id_token|auth_token|secret|client_secret"

struct Patterns {
  // Credentials and keys in query strings and form bodies: name=value up to the next
  // separator, also inside a percent-encoded URL.
  QRegularExpression query{
      QStringLiteral("((?:^|[?&;,\\s\"'{(]|" OMBRIX_ENC("(?:26|3[fF])") ")(?:" OMBRIX_SECRET_NAMES ")" OMBRIX_EQ
                     ")(?:(?!" OMBRIX_AMP ")[^&#\\s\"'])*"),
      QRegularExpression::CaseInsensitiveOption};
  // JSON members: "password":"..." (escaped quotes inside the value included), numbers too.
  QRegularExpression jsonText{QStringLiteral("(\"(?:" OMBRIX_SECRET_NAMES "|authorization)\"\\s*:\\s*\")(?:[^\"\\\\]|\\\\.)*\""),
                              QRegularExpression::CaseInsensitiveOption};
  QRegularExpression jsonNumber{QStringLiteral("(\"(?:" OMBRIX_SECRET_NAMES ")\"\\s*:\\s*)-?[0-9][0-9.eE+\\-]*"),
                                QRegularExpression::CaseInsensitiveOption};
  // The same inside a JSON text that was itself put into a string: \"password\":\"...\".
  QRegularExpression jsonEscaped{
      QStringLiteral("(\\\\\"(?:" OMBRIX_SECRET_NAMES "|authorization)\\\\\"\\s*:\\s*\\\\\")(?:(?!\\\\\").)*\\\\\""),
      QRegularExpression::CaseInsensitiveOption};
  // Header lines: "apikey: KEY", "Authorization: Basic ...", "Cookie: ..." up to the line end.
  QRegularExpression header{
      QStringLiteral("\\b((?:apikey|api-key|x-api-key|authorization|proxy-authorization|cookie|set-cookie|"
                     "x-auth-token|x-access-token)\\s*:\\s*(?:(?:bearer|basic|digest|token|negotiate)\\s+)?)"
                     "[^\\r\\n\"']+"),
      QRegularExpression::CaseInsensitiveOption};
  // Xtream stream paths with a kind: /live/<user>/<pass>/...
  QRegularExpression kindPath{
      QStringLiteral("(" OMBRIX_SLASH "(?:live|movie|series|timeshift)" OMBRIX_SLASH ")" OMBRIX_SEGMENT OMBRIX_SLASH
                         OMBRIX_SEGMENT "(" OMBRIX_SLASH ")"),
      QRegularExpression::CaseInsensitiveOption};
  // The bare Xtream form /<user>/<pass>/<stream id>[.ext], right after a URL's authority or
  // at the start of a path standing on its own ("GET /u/p/12.ts").
  QRegularExpression barePath{
      QStringLiteral("((?:[a-z][a-z0-9+.\\-]*(?::|" OMBRIX_ENC("3[aA]") ")" OMBRIX_SLASH OMBRIX_SLASH
                     "(?:(?!" OMBRIX_SLASH ")[^/\\s?#\"'])+|(?:^|(?<=[\\s\"'(=])))" OMBRIX_SLASH ")" OMBRIX_SEGMENT
                         OMBRIX_SLASH OMBRIX_SEGMENT "(" OMBRIX_SLASH "[0-9]+(?:\\.[a-z0-9]{1,5})?)(?=$|[?#&\\s\"')%])"),
      QRegularExpression::CaseInsensitiveOption};
  // user:pass@ in URL authorities, plain or percent-encoded.
  QRegularExpression authority{
      QStringLiteral("\\b([a-z][a-z0-9+.\\-]*(?::|" OMBRIX_ENC("3[aA]") ")" OMBRIX_SLASH OMBRIX_SLASH
                     ")(?:(?!" OMBRIX_SLASH ")[^/\\s?#@\"'])+(?:@|" OMBRIX_ENC("40") ")"),
      QRegularExpression::CaseInsensitiveOption};
  QRegularExpression bearer{QStringLiteral(R"(\b(Bearer\s+)[A-Za-z0-9._~+/=\-]+)"),
                            QRegularExpression::CaseInsensitiveOption};
};

#undef OMBRIX_SECRET_NAMES
#undef OMBRIX_SEGMENT
#undef OMBRIX_AMP
#undef OMBRIX_EQ
#undef OMBRIX_SLASH
#undef OMBRIX_ENC

// One set per thread: matching shares no state across threads.
const Patterns& patterns() {
  thread_local const Patterns p;
  return p;
}

bool needsEscape(char16_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// Control characters (and Unicode line separators) as visible escapes, so that a message
// can never start a line of its own in the log.
QString escapeControls(const QString& text) {
  qsizetype first = 0;
  while (first < text.size() && !needsEscape(text[first].unicode())) ++first;
  if (first == text.size()) return text;
  QString out = text.left(first);
  out.reserve(text.size() + 16);
  for (qsizetype i = first; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (!needsEscape(c)) {
      out.append(QChar(c));
    } else if (c == u'\n') {
      out.append(QLatin1String("\\n"));
    } else if (c == u'\r') {
      out.append(QLatin1String("\\r"));
    } else if (c == u'\t') {
      out.append(QLatin1String("\\t"));
    } else if (c < 0x100) {
      out.append(QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0')));
    } else {
      out.append(QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0')));
    }
  }
  return out;
}

std::atomic<LogFilter> g_filter{nullptr};
std::mutex g_sinkMutex;
LogSink g_sink = nullptr;

QString redactOnce(const QString& text) {
  const auto& p = patterns();
  QString out = text;
  out.replace(p.authority, QStringLiteral("\\1***@"));
  out.replace(p.kindPath, QStringLiteral("\\1***/***\\2"));
  out.replace(p.barePath, QStringLiteral("\\1***/***\\2"));
  out.replace(p.jsonText, QStringLiteral("\\1***\""));
  out.replace(p.jsonEscaped, QStringLiteral("\\1***\\\""));
  out.replace(p.jsonNumber, QStringLiteral("\\1***"));
  out.replace(p.header, QStringLiteral("\\1***"));
  out.replace(p.query, QStringLiteral("\\1***"));
  out.replace(p.bearer, QStringLiteral("\\1***"));
  return escapeControls(out);
}

}  // namespace

// One pass can leave text that a second pass still finds (a value cut at a control
// character that is then escaped, a replacement that completes another pattern), so the
// passes run until nothing changes: redacting twice equals redacting once. A line that does
// not settle is withheld whole rather than shown half-redacted.
QString redact(const QString& text) {
  constexpr int kMaxPasses = 8;
  QString current = redactOnce(text);
  if (current == text) return current;
  for (int pass = 1; pass < kMaxPasses; ++pass) {
    QString next = redactOnce(current);
    if (next == current) return current;
    current = std::move(next);
  }
  return QStringLiteral("<line withheld by the redactor>");
}

QString redactUtf8(const char* data, size_t size) {
  return redact(QString::fromUtf8(data, qsizetype(size)));
}

namespace {

void writeLine(LogLevel level, const QString& line) {
  std::lock_guard lock(g_sinkMutex);
  if (g_sink) {
    g_sink(level, line);
    return;
  }
  const QByteArray bytes = line.toUtf8();
  std::fprintf(stderr, "%s\n", bytes.constData());
  std::fflush(stderr);
}

}  // namespace

void logLine(const char* tag, const QString& message, LogLevel level) {
  QString line = redact(QStringLiteral("[%1] %2").arg(QString::fromUtf8(tag ? tag : "App"), message));
  if (const LogFilter filter = g_filter.load()) line = filter(line);
  writeLine(level, line);
}

void traceLine(const char* tag, const QString& message) {
  writeLine(LogLevel::Info, redact(QStringLiteral("[%1] %2").arg(QString::fromUtf8(tag ? tag : "App"), message)));
}

void setLogFilter(LogFilter filter) { g_filter.store(filter); }

void setLogSink(LogSink sink) {
  std::lock_guard lock(g_sinkMutex);
  g_sink = sink;
}

}  // namespace ombrix::platform
