#include "l10n/translation_tables.h"

#include "l10n/bidi_isolates.h"
#include "platform/json.h"
#include "platform/log.h"

#include <QChar>
#include <QFile>
#include <QList>
#include <QSet>

#include <map>
#include <mutex>

namespace ombrix::translation_tables {
namespace {

constexpr const char* kTag = "L10n";

// Merged tables by language code; entries are never removed, so pointers stay valid.
struct MergedCache {
  std::mutex mutex;
  std::map<QString, const TextTable*> tables;
};

MergedCache& mergedCache() {
  static auto* cache = new MergedCache;
  return *cache;
}

const TextTable* buildMerged(const QString& code) {
  const FileEntries file = readTableFile(code);
  if (!file.ok) {
    platform::logLine(kTag, QStringLiteral("table %1 unusable: %2").arg(code, file.error),
                      platform::LogLevel::Warning);
  }
  auto* merged = new TextTable(mergeOver(english(), file.entries));
  if (isRtlCode(code)) {
    // Once per process, so lookups and the QML bridge's published texts are already isolated.
    for (auto it = merged->texts.begin(); it != merged->texts.end(); ++it) *it = bidi::isolateLatinRuns(*it);
  }
  return merged;
}

}  // namespace

TextTable mergeOver(const TextTable& base,
                    const std::vector<std::pair<QString, QString>>& entries) {
  TextTable merged = base;
  for (const auto& [key, text] : entries) {
    // Keys the base does not know are dropped: no lookup can need them.
    auto it = merged.texts.find(key);
    if (it != merged.texts.end()) *it = text;
  }
  merged.texts.squeeze();
  return merged;
}

const QStringList& supportedCodes() {
  static const QStringList codes{"en", "de", "ar", "fr", "it", "es", "sv", "da", "nb", "fi"};
  return codes;
}

QString norm(const QString& code) {
  return code == QLatin1String("no") ? QStringLiteral("nb") : code;
}

bool isRtlCode(const QString& code) { return norm(code) == QLatin1String("ar"); }

const TextTable& english() {
  static const TextTable* table = [] {
    auto* t = new TextTable;
    const FileEntries file = readTableFile(QStringLiteral("en"));
    if (!file.ok) {
      platform::logLine(kTag, QStringLiteral("English table unusable: %1").arg(file.error),
                        platform::LogLevel::Error);
    }
    t->texts.reserve(static_cast<qsizetype>(file.entries.size()));
    for (const auto& [key, text] : file.entries) {
      if (!t->texts.contains(key)) t->keys.append(key);
      t->texts.insert(key, text);
    }
    return t;
  }();
  return *table;
}

const TextTable* tableForLang(const QString& rawCode) {
  const QString code = norm(rawCode);
  if (code == QLatin1String("en") || !supportedCodes().contains(code)) return &english();
  MergedCache& cache = mergedCache();
  std::lock_guard lock(cache.mutex);
  auto it = cache.tables.find(code);
  if (it != cache.tables.end()) return it->second;
  const TextTable* merged = buildMerged(code);
  cache.tables.emplace(code, merged);
  return merged;
}

bool isCached(const QString& code) {
  MergedCache& cache = mergedCache();
  std::lock_guard lock(cache.mutex);
  return cache.tables.count(code) > 0;
}

int cachedCount() {
  MergedCache& cache = mergedCache();
  std::lock_guard lock(cache.mutex);
  return static_cast<int>(cache.tables.size());
}

FileEntries readTableFile(const QString& code) {
  FileEntries result;
  QFile file(QStringLiteral(":/l10n/data/%1.json").arg(code));
  if (!file.open(QIODevice::ReadOnly)) {
    result.error = QStringLiteral("missing");
    return result;
  }
  const QByteArray bytes = file.readAll();

  QSet<QString> seen;
  QString duplicate;
  platform::JsonParseOptions options;
  options.onRootKey = [&](const std::string& name) {
    if (!duplicate.isEmpty()) return;
    const QString key = QString::fromStdString(name);
    if (seen.contains(key)) duplicate = key;
    seen.insert(key);
  };
  const std::optional<platform::OJson> parsed = platform::parseJson(bytes, options);
  if (!parsed) {
    result.error = QStringLiteral("not valid JSON");
    return result;
  }
  const platform::OJson& doc = *parsed;
  if (!doc.is_object()) {
    result.error = QStringLiteral("not a JSON object");
    return result;
  }
  result.entries.reserve(doc.size());
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_string()) {
      result.error = QStringLiteral("text of %1 is not a string").arg(QString::fromStdString(key));
      result.entries.clear();
      return result;
    }
    result.entries.emplace_back(QString::fromStdString(key),
                                QString::fromStdString(value.get<std::string>()));
  }
  if (!duplicate.isEmpty()) {
    // Still usable (the last text wins), but a table with a duplicate is a mistake.
    result.error = QStringLiteral("duplicate key %1").arg(duplicate);
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace ombrix::translation_tables

// ---- directional isolates (l10n/bidi_isolates.h) -----------------------------------------

namespace ombrix::bidi {

namespace {

bool isDirectionControl(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }
bool isIsolateStart(char32_t c) { return c >= 0x2066 && c <= 0x2068; }

enum class BidiClass { Boundary, Space, Ltr, Other };

BidiClass bidiClassOf(char32_t c) {
  // Line ends and existing direction marks end a run like right-to-left letters do.
  if (c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029 || isDirectionControl(c)) return BidiClass::Boundary;
  switch (QChar::direction(c)) {
    case QChar::DirR:
    case QChar::DirAL: return BidiClass::Boundary;
    case QChar::DirL: return BidiClass::Ltr;
    default: break;
  }
  return QChar::isSpace(c) ? BidiClass::Space : BidiClass::Other;
}

bool isOpeningMark(char32_t c) {
  const QChar::Category cat = QChar::category(c);
  return cat == QChar::Punctuation_Open || cat == QChar::Punctuation_InitialQuote || c == u'"' || c == u'\'';
}

bool isClosingMark(char32_t c) {
  const QChar::Category cat = QChar::category(c);
  if (cat == QChar::Punctuation_Close || cat == QChar::Punctuation_FinalQuote) return true;
  switch (c) {
    case u'"': case u'\'': case u'.': case u',': case u';': case u':': case u'!': case u'?':
    case 0x2026:  // …
    case 0x060C:  // Arabic comma
    case 0x061B:  // Arabic semicolon
    case 0x061F:  // Arabic question mark
    case 0x06D4:  // Arabic full stop
      return true;
    default: return false;
  }
}

// One code point of the text, its position and length in UTF-16 units.
struct CodePoint {
  char32_t value;
  qsizetype at;
  qsizetype size;
};

QList<CodePoint> codePoints(const QString& text) {
  QList<CodePoint> out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size();) {
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      out.append({QChar::surrogateToUcs4(c, text.at(i + 1)), i, 2});
      i += 2;
    } else {
      out.append({c.unicode(), i, 1});
      ++i;
    }
  }
  return out;
}

// Length in code points of a placeholder ("{name}") starting at cp[i], or 0.
qsizetype placeholderAt(const QList<CodePoint>& cp, qsizetype i) {
  if (cp[i].value != u'{') return 0;
  qsizetype j = i + 1;
  while (j < cp.size() && (cp[j].value == u'_' || (cp[j].value < 128 && QChar::isLetterOrNumber(cp[j].value)))) ++j;
  return (j > i + 1 && j < cp.size() && cp[j].value == u'}') ? j - i + 1 : 0;
}

}  // namespace

QString isolate(const QString& value) {
  if (value.isEmpty()) return value;
  if (isIsolateStart(value.front().unicode()) && value.back() == QChar(kPopDirectionalIsolate)) {
    // Already one isolate when the first mark is closed by the last one.
    int depth = 0;
    qsizetype closedAt = -1;
    for (qsizetype i = 0; i < value.size() && closedAt < 0; ++i) {
      const char16_t c = value.at(i).unicode();
      if (isIsolateStart(c)) ++depth;
      if (c == kPopDirectionalIsolate && --depth == 0) closedAt = i;
    }
    if (closedAt == value.size() - 1) return value;
  }
  return kFirstStrongIsolate + value + kPopDirectionalIsolate;
}

QString isolateLatinRuns(const QString& text) {
  const QList<CodePoint> cp = codePoints(text);
  const qsizetype n = cp.size();
  // Per code point: its class, with placeholders counted as boundaries.
  QList<BidiClass> cls(n);
  for (qsizetype i = 0; i < n;) {
    if (isIsolateStart(cp[i].value)) {
      // An isolate already in the text is left as it is, up to its closing mark.
      int depth = 0;
      do {
        if (isIsolateStart(cp[i].value)) ++depth;
        if (cp[i].value == kPopDirectionalIsolate) --depth;
        cls[i++] = BidiClass::Boundary;
      } while (i < n && depth > 0);
      continue;
    }
    if (const qsizetype len = placeholderAt(cp, i)) {
      for (qsizetype k = 0; k < len; ++k) cls[i + k] = BidiClass::Boundary;
      i += len;
    } else {
      cls[i] = bidiClassOf(cp[i].value);
      ++i;
    }
  }
  // A word: a maximal stretch of Ltr/Other code points; it can start a run when it holds a
  // left-to-right letter.
  const auto wordEnd = [&](qsizetype i) {
    while (i < n && (cls[i] == BidiClass::Ltr || cls[i] == BidiClass::Other)) ++i;
    return i;
  };
  const auto hasLtr = [&](qsizetype from, qsizetype to) {
    for (qsizetype k = from; k < to; ++k)
      if (cls[k] == BidiClass::Ltr) return true;
    return false;
  };

  QString out;
  qsizetype copied = 0;  // code points already copied to out
  const auto copyUpTo = [&](qsizetype end) {
    if (end <= copied) return;
    const qsizetype from = cp[copied].at;
    const qsizetype to = end < n ? cp[end].at : text.size();
    out.append(QStringView(text).mid(from, to - from));
    copied = end;
  };

  qsizetype i = 0;
  while (i < n) {
    if (cls[i] != BidiClass::Ltr && cls[i] != BidiClass::Other) {
      ++i;
      continue;
    }
    const qsizetype firstEnd = wordEnd(i);
    if (!hasLtr(i, firstEnd)) {
      i = firstEnd;
      continue;
    }
    // Extend over blanks and further words up to the last word holding a Latin letter before
    // a boundary.
    qsizetype runEnd = firstEnd;
    for (qsizetype j = firstEnd; j < n;) {
      if (cls[j] == BidiClass::Space) {
        ++j;
        continue;
      }
      if (cls[j] == BidiClass::Boundary) break;
      const qsizetype e = wordEnd(j);
      if (hasLtr(j, e)) runEnd = e;
      j = e;
    }
    qsizetype start = i;
    qsizetype end = runEnd;
    while (start < end && cls[start] != BidiClass::Ltr && isOpeningMark(cp[start].value)) ++start;
    while (end > start && cls[end - 1] != BidiClass::Ltr && isClosingMark(cp[end - 1].value)) --end;
    copyUpTo(start);
    out.append(kFirstStrongIsolate);
    copyUpTo(end);
    out.append(kPopDirectionalIsolate);
    i = runEnd;
  }
  copyUpTo(n);
  return out;
}

QString withoutIsolates(const QString& text) {
  QString out = text;
  out.removeIf([](QChar c) { return isDirectionControl(c.unicode()); });
  return out;
}

}  // namespace ombrix::bidi
