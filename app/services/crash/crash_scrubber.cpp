/*
 * Replaces account, device and network data in a text with placeholders such as <url>, <token> or
 * <ip>, by running regular expressions over a copy in a fixed order. The functions for messages,
 * stacks and log lines cut the input, pass it to apply(), then finish it in the way their kind of
 * text needs. apply() swaps the names of existing embedded resources for short marks, sends the
 * text through applyRules(), and puts the names back. Type names take a separate path that keeps
 * only a small set of characters. Compiled patterns are the only state kept between calls.
 */
#include "services/crash/crash_scrubber.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <cxxabi.h>
#include <cstdlib>
#include <functional>
#include <typeinfo>

namespace ombrix {
namespace {

using Re = QRegularExpression;

// ECMAScript's \s: ASCII white space plus the Unicode spaces, line separators and BOM.
#define OMBRIX_WS R"(\s\x{00A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}\x{FEFF})"

constexpr int kMessageInputCap = 3000;
constexpr int kStackInputCap = 20000;
constexpr int kLogLineCap = 2000;

// Unicode properties stay off, so \w, \d and \b know ASCII only; this is why the patterns list the
// Unicode spaces themselves.
Re exact(const char* pattern) { return Re(QString::fromUtf8(pattern)); }
Re anyCase(const char* pattern) { return Re(QString::fromUtf8(pattern), Re::CaseInsensitiveOption); }

struct Rules {
  Re jwt = exact(R"(eyJ[A-Za-z0-9_\-]{5,}\.[A-Za-z0-9_\-]{5,}(?:\.[A-Za-z0-9_\-]*)?)");
  Re url = exact(R"([A-Za-z][A-Za-z0-9+.\-]*://[^)" OMBRIX_WS R"('"<>`]*)");
  Re credHost = exact(R"([\w.~%+\-]+:[^)" OMBRIX_WS R"(@/:'"]+@[\w.\-]+(?::\d{1,5})?)");
  Re email = exact(R"([\w.+\-]+@[\w\-]+(?:\.[\w\-]+)+)");
  Re bearer = anyCase(R"(\b(bearer|basic)[)" OMBRIX_WS R"(]+[\w\-.~+/=]+)");
  Re query = exact(R"(\?[\w%.\-\[\]]+=[^)" OMBRIX_WS R"(]*)");
  // Groups 1 and 2 hold the key and its separator, which applyRules() writes back: "password: abc"
  // becomes "password: <token>".
  Re secretKv = anyCase(R"(\b(username|password|passwd|pwd|pass|token|secret|api[_\-]?key|mac)(['"]?[)" OMBRIX_WS
                        R"(]*[=:][)" OMBRIX_WS R"(]*['"]?)[^)" OMBRIX_WS R"(&,;"'}\]]+)");
  Re phpEndpoint = anyCase(R"(\b(?:get|player_api|panel_api|xmltv)\.php\b[^)" OMBRIX_WS R"(]*)");
  Re xtreamPath = anyCase(R"(/(?:live|movie|series|timeshift|streaming|hlsr?)/[^/)" OMBRIX_WS R"(]+/[^/)" OMBRIX_WS
                          R"(]+/[^)" OMBRIX_WS R"(]*)");
  Re absPath = exact(R"((?<![\w<])/(?:data|storage|sdcard|mnt|Users|home|private|var|proc|system)/[^)" OMBRIX_WS
                     R"('":;,)\]]*)");
  Re mac = anyCase(R"((?:\bOB:)?(?:[0-9a-f]{2}[:\-]){4,5}[0-9a-f]{2}\b)");
  // The two lookaheads ask for at least one digit and one letter a-f, so 001a2b3c4d5e matches
  // while the plain number 123456789012 does not.
  Re mac12 = anyCase(R"(\b(?=[0-9a-f]*\d)(?=[0-9a-f]*[a-f])[0-9a-f]{12}\b)");
  Re ipv4 = exact(R"(\b(?:\d{1,3}\.){3}\d{1,3}\b(?::\d{1,5})?)");
  Re ipv6 = exact(R"((?<![\w:])(?:[0-9a-fA-F]{0,4}:){2,7}[0-9a-fA-F]{0,4}(?![\w:]))");
  Re pairA = anyCase(R"(\b(code|pair(?:ing)?)\b(\W{0,6})([A-Za-z0-9]{6})\b)");
  Re pairB = anyCase(R"(\b([A-Za-z0-9]{6})(\W{0,4})(code|pair(?:ing)?)\b)");
  // Only the listed endings count, so "View.qml" stays, while "example.com:8080/x" goes whole,
  // with port and path.
  Re host = anyCase(
      R"(\b(?:[a-z0-9\-]+\.)+(?:com|net|org|tv|io|me|xyz|info|co|app|dev|cc|ru|de|fr|es|it|uk|us|ca|nl|se|no|fi|dk|eu|to|ws|vip|live|pro|cloud|online|site|top|club|link|fun|icu|tech|store|ly|gg|sx|pw|in|cn|br|ir|ae|sa|tr|pl|ua|be|ch|at|pt|gr|il|biz|mobi|name|one|world|network|stream|media|iptv|host|cf|tk|ml|ga|gq|ovh|ar|mx|eg|sy|iq|jo|lb|ma|dz|tn|ps|kw|qa|sd|om|ye|ng|za|ke|pk|id|my|th|vn|ph|kr|jp|au|nz)\b(?::\d{1,5})?(?:/[^)" OMBRIX_WS
      R"(]*)?)");
  Re longToken = exact(R"([A-Za-z0-9_\-+/=]{24,})");
  Re spaces = exact(R"([)" OMBRIX_WS R"(]+)");
  Re controls = exact(R"([\x{0000}-\x{001F}\x{007F}\x{0085}\x{2028}\x{2029}]+)");
  Re digit = exact(R"(\d)");
  // The program's own resources ("qrc:/screens/guide/qml/View.qml", ":/ui/kit/qml/Chip.qml"):
  // names of its own files, which a QML warning or a report names to say where it comes from.
  Re ownResource = exact(R"(\bqrc:/+[\w.\-/@+]*|(?<![\w:/.\-]):/\w[\w.\-/@+]*)");
};

// Compiled once per thread: matching then shares nothing across threads.
const Rules& rules() {
  thread_local const Rules r;
  return r;
}

// Every non-overlapping match, left to right, replaced by fn(match).
QString replaceEach(const QString& text, const Re& re, const std::function<QString(const QRegularExpressionMatch&)>& fn) {
  QString out;
  // End of the previous match. With matches at 2-5 and 9-12, the loop copies 0-2 and 5-9 around
  // the two replacements, and the tail from 12 follows after it. Replacements are not scanned
  // again in the same pass, but the next rule does see them.
  qsizetype last = 0;
  auto it = re.globalMatch(text);
  if (!it.hasNext()) return text;
  out.reserve(text.size());
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    out += QStringView(text).mid(last, m.capturedStart() - last);
    out += fn(m);
    last = m.capturedEnd();
  }
  out += QStringView(text).mid(last);
  return out;
}

QString replaceFixed(const QString& text, const Re& re, const QString& with) {
  return replaceEach(text, re, [&with](const QRegularExpressionMatch&) { return with; });
}

QString schemeReplacement(const QRegularExpressionMatch& m) {
  return m.captured(0).toLower().startsWith(QLatin1String("file:")) ? QStringLiteral("<path>") : QStringLiteral("<url>");
}

QString capLength(const QString& text, int limit) { return text.size() > limit ? text.left(limit) : text; }

QString demangle(const char* mangled) {
  int status = 0;
  char* out = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  QString name = QString::fromUtf8(status == 0 && out ? out : mangled);
  // __cxa_demangle allocates its result with malloc, so it is released with free, which also
  // accepts the null returned on failure. In that case the mangled name is used.
  std::free(out);
  return name;
}

// Brings both spellings to one form before the lookup: "qrc:/ui/A.qml" and ":/ui/A.qml" are both
// checked as ":/ui/A.qml". An empty rest is refused, since it would ask for the resource root.
bool isOwnResource(const QString& name) {
  QStringView path(name);
  if (path.startsWith(u"qrc:")) path = path.mid(4);
  while (path.startsWith(u'/')) path = path.mid(1);
  if (path.startsWith(u':')) path = path.mid(1);
  while (path.startsWith(u'/')) path = path.mid(1);
  return !path.isEmpty() && QFileInfo::exists(QStringLiteral(":/") + path.toString());
}

// The order matters, as each rule works on what the earlier ones left. Specific forms come before
// general ones that would match only a part of them or give them another label.
QString applyRules(const QString& input, bool full, const Rules& r) {
  QString t = input;
  t = replaceFixed(t, r.jwt, QStringLiteral("<token>"));
  t = replaceEach(t, r.url, schemeReplacement);
  // Catches separators the URL rule left because no valid scheme stands before them.
  t.replace(QStringLiteral("://"), QStringLiteral("<url>"));
  t = replaceFixed(t, r.credHost, QStringLiteral("<url>"));
  t = replaceFixed(t, r.email, QStringLiteral("<email>"));
  t = replaceEach(t, r.bearer, [](const QRegularExpressionMatch& m) { return m.captured(1) + QStringLiteral(" <token>"); });
  t = replaceFixed(t, r.query, QStringLiteral("?<query>"));
  t = replaceEach(t, r.secretKv,
                  [](const QRegularExpressionMatch& m) { return m.captured(1) + m.captured(2) + QStringLiteral("<token>"); });
  t = replaceFixed(t, r.phpEndpoint, QStringLiteral("<url>"));
  t = replaceFixed(t, r.xtreamPath, QStringLiteral("/<stream>"));
  t = replaceFixed(t, r.absPath, QStringLiteral("<path>"));
  if (full) {
    // Runs ahead of the IPv6 rule, because six pairs joined by colons contain five colons and
    // would come out as <ip>.
    t = replaceFixed(t, r.mac, QStringLiteral("<mac>"));
    t = replaceFixed(t, r.mac12, QStringLiteral("<mac>"));
  }
  t = replaceFixed(t, r.ipv4, QStringLiteral("<ip>"));
  // The pattern also fits clock times, so a match counts as an address only with "::" or at least
  // five colons: "fe80::1" is replaced, "12:34:56" stays.
  t = replaceEach(t, r.ipv6, [](const QRegularExpressionMatch& m) {
    const QString s = m.captured(0);
    return s.contains(QStringLiteral("::")) || s.count(QLatin1Char(':')) >= 5 ? QStringLiteral("<ip>") : s;
  });
  if (!full) return t;
  // The pattern ignores case so that the keyword matches in any spelling; the check on the six
  // characters then spares ordinary words. "code: AB12CD" becomes "code: <code>", but "code
  // string" stays.
  t = replaceEach(t, r.pairA, [](const QRegularExpressionMatch& m) {
    return crash_scrubber_detail::isUpperOrDigit(m.captured(3)) ? m.captured(1) + m.captured(2) + QStringLiteral("<code>") : m.captured(0);
  });
  t = replaceEach(t, r.pairB, [](const QRegularExpressionMatch& m) {
    return crash_scrubber_detail::isUpperOrDigit(m.captured(1)) ? QStringLiteral("<code>") + m.captured(2) + m.captured(3) : m.captured(0);
  });
  t = replaceFixed(t, r.host, QStringLiteral("<host>"));
  // Between 24 and 39 characters a digit is required, so a long plain word of 30 letters stays;
  // from 40 on, everything that matches is replaced.
  t = replaceEach(t, r.longToken, [&r](const QRegularExpressionMatch& m) {
    const QString s = m.captured(0);
    return s.size() >= 40 || r.digit.match(s).hasMatch() ? QStringLiteral("<token>") : s;
  });
  return t;
}

}  // namespace

namespace crash_scrubber_detail {

// Tests only that upper-casing changes nothing, so punctuation would pass too. The result fits the
// name because the pairing patterns capture nothing but ASCII letters and digits.
bool isUpperOrDigit(const QString& text) { return text == text.toUpper(); }

// The ellipsis counts towards max: "abcdefgh" with max 4 gives "abc…".
QString cap(const QString& text, int max) {
  if (max < 1) return QString();
  if (text.size() <= max) return text;
  if (max == 1) return QStringLiteral("…");
  return text.left(max - 1) + QStringLiteral("…");
}

// A kept part stands in the text as this mark and the index of its part while the rules run:
// two characters that no rule takes for a word, a path or a token.
constexpr char16_t kKeptMark = 0xFDD0;
constexpr char16_t kKeptBase = 0xE000;
// Bounds the index so that the second character stays within U+E000 to U+EFFF, inside the private
// use area. Names beyond this number are not kept and meet the rules like other text.
constexpr int kKeptMax = 0x1000;

QString apply(const QString& input, bool full) {
  const Rules& r = rules();
  // Resource names of the program's own go through untouched: they hold nothing of the user's,
  // and the long-token rule would otherwise take a long one for a token. Only names of files the
  // program carries: anything else shaped like one (a value from outside) meets every rule.
  QStringList kept;
  QString t = input;
  // A mark already in the input could be mistaken for a placeholder when names are put back, so it
  // is replaced first.
  t.replace(QChar(kKeptMark), QChar(0xFFFD));
  t = replaceEach(t, r.ownResource, [&kept](const QRegularExpressionMatch& m) {
    if (kept.size() >= kKeptMax || !isOwnResource(m.captured(0))) return m.captured(0);
    kept << m.captured(0);
    return QString(QChar(kKeptMark)) + QChar(char16_t(kKeptBase + kept.size() - 1));
  });
  t = applyRules(t, full, r);
  // A mark that a rule swallowed is simply not found, so its name does not come back:
  // "token=qrc:/ui/A.qml" ends as "token=<token>".
  for (qsizetype i = kept.size(); i-- > 0;)
    t.replace(QString(QChar(kKeptMark)) + QChar(char16_t(kKeptBase + i)), kept[i]);
  return t;
}

}  // namespace crash_scrubber_detail

using namespace crash_scrubber_detail;

QString scrubText(const QString& value, int max) {
  try {
    // The input cut bounds the work of the patterns. The cap to max comes last, after folding and
    // trimming, so it measures the final text and its cut falls in scrubbed text.
    QString t = apply(capLength(value, kMessageInputCap), true);
    t.replace(rules().spaces, QStringLiteral(" "));
    return cap(t.trimmed(), max);
  } catch (...) {
    return QStringLiteral("<unprintable>");
  }
}

QString scrubText(const std::exception& error, int max) {
  try {
    return scrubText(QString::fromUtf8(error.what()), max);
  } catch (...) {
    return QStringLiteral("<unprintable>");
  }
}

QString scrubBreadcrumb(const QString& text) { return scrubText(text, 120); }

QString scrubStackText(const QString& stackTrace) {
  try {
    // The full set would hide what a trace is read for: a symbol of 40 letters and underscores,
    // for example, would become <token>. Line breaks between frames stay because nothing is
    // folded.
    return apply(capLength(stackTrace, kStackInputCap), false);
  } catch (...) {
    return QString();
  }
}

QString scrubTypeName(const QString& typeName) {
  try {
    static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9_<>?, ]"));
    QString name = typeName;
    // Colons are removed too, so "ns::Foo" would become "nsFoo"; the exception overload avoids
    // this for the outer name by passing it through runtimeTypeName() first.
    name.remove(other);
    if (name.isEmpty()) return QStringLiteral("Error");
    return cap(name, 60);
  } catch (...) {
    return QStringLiteral("Error");
  }
}

QString runtimeTypeName(const std::exception& error) {
  // std::exception is polymorphic, so typeid on the reference gives the thrown object's dynamic
  // type.
  const QString full = demangle(typeid(error).name());
  // The class's own name: qualifiers of the outermost name go, template arguments stay.
  const qsizetype angle = full.indexOf(QLatin1Char('<'));
  // Searching only before the first "<" keeps "::" inside template arguments out of play:
  // "ns::Box<std::string>" gives "Box<std::string>", not "string>".
  const QStringView head = angle < 0 ? QStringView(full) : QStringView(full).left(angle);
  const qsizetype colon = head.lastIndexOf(QStringLiteral("::"));
  return colon < 0 ? full : full.mid(colon + 2);
}

QString scrubTypeName(const std::exception& error) {
  try {
    return scrubTypeName(runtimeTypeName(error));
  } catch (...) {
    return QStringLiteral("Error");
  }
}

QString scrubLogLine(const QString& line) {
  try {
    QString t = apply(capLength(line, kMessageInputCap), true);
    // Each run of control characters becomes one space, so "a\r\nb" turns into "a b". Ordinary
    // spaces are neither folded nor trimmed, which preserves indentation and alignment, unlike in
    // scrubText().
    t.replace(rules().controls, QStringLiteral(" "));
    return cap(t, kLogLineCap);
  } catch (...) {
    return QStringLiteral("<unprintable>");
  }
}

}  // namespace ombrix
