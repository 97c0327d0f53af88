/*
 * Loads the language files from the resource and hands out one shared table per language. A
 * request is normalised, then answered with the English base or with a merged table, which is
 * built on first use and kept in a cache under a mutex. A file that cannot be read is logged and
 * leaves its language with English texts, so callers still get a table pointer.
 */
#include "l10n/translation_tables.h"

#include "utils/bidi_isolates.h"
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
  // Guards the map only; a finished table is not changed again, so reading one needs no lock.
  std::mutex mutex;
  std::map<QString, const TextTable*> tables;
};

MergedCache& mergedCache() {
  // Never deleted, so the cache also outlives static destruction at exit.
  static auto* cache = new MergedCache;
  return *cache;
}

const TextTable* buildMerged(const QString& code) {
  const FileEntries file = readTableFile(code);
  if (!file.ok) {
    platform::logLine(kTag, QStringLiteral("table %1 unusable: %2").arg(code, file.error),
                      platform::LogLevel::Warning);
  }
  // The entries are merged even when the file is not ok: a file with a duplicate key still brings
  // its texts, while a missing or invalid one has no entries and yields a copy of English.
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
  // The copy shares its data with the base until the first write detaches it, so the base stays
  // unchanged.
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
  // The static initialiser runs once even when several threads arrive together, and later calls
  // only read the pointer.
  static const TextTable* table = [] {
    auto* t = new TextTable;
    const FileEntries file = readTableFile(QStringLiteral("en"));
    if (!file.ok) {
      platform::logLine(kTag, QStringLiteral("English table unusable: %1").arg(file.error),
                        platform::LogLevel::Error);
    }
    t->texts.reserve(static_cast<qsizetype>(file.entries.size()));
    for (const auto& [key, text] : file.entries) {
      // A repeated key keeps its first position in the key list, while the insert below lets its
      // last text win. Without this check the list would hold the key twice.
      if (!t->texts.contains(key)) t->keys.append(key);
      t->texts.insert(key, text);
    }
    return t;
  }();
  return *table;
}

const TextTable* tableForLang(const QString& rawCode) {
  const QString code = norm(rawCode);
  // Codes outside the supported list stop here, so they neither reach a file name nor add a cache
  // entry.
  if (code == QLatin1String("en") || !supportedCodes().contains(code)) return &english();
  MergedCache& cache = mergedCache();
  // Held while the table is built, so a second thread asking for the same language waits and gets
  // the same pointer instead of building another table. Building calls english(), which does not
  // take this mutex.
  std::lock_guard lock(cache.mutex);
  auto it = cache.tables.find(code);
  if (it != cache.tables.end()) return it->second;
  const TextTable* merged = buildMerged(code);
  cache.tables.emplace(code, merged);
  return merged;
}

// The code is looked up as given: "no" is not found even when "nb" is built, and "en" never has an
// entry.
bool isCached(const QString& code) {
  MergedCache& cache = mergedCache();
  std::lock_guard lock(cache.mutex);
  return cache.tables.count(code) > 0;
}

// At most nine, since English is not stored here.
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
  // Root names are checked during parsing, and only the first repeated one is kept for the error
  // text.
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
      // Drops what was read so far, so one bad value makes the whole language fall back to English
      // rather than leaving it half translated.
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
