#pragma once
// The language tables behind AppLocalizations. The JSON files in the resource
// (":/l10n/data/<code>.json") are read once; each non-English language gets one merged table
// (English with the language's texts laid over it) for the life of the process.
#include <QHash>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace ombrix::translation_tables {

// A read-only table: key -> text, plus the keys in English order.
struct TextTable {
  QHash<QString, QString> texts;
  QStringList keys;
};

// The ten languages in picker order.
const QStringList& supportedCodes();

// "no" -> "nb"; every other code unchanged.
QString norm(const QString& code);

// Whether a language (after norm) is written right to left: Arabic. Its merged table has
// every Latin run of its texts isolated (bidi::isolateLatinRuns), and the values filled
// into its texts are isolated too (AppLocalizations::_fill).
bool isRtlCode(const QString& code);

// The English base table (loaded on first use, never freed).
const TextTable& english();

// The table of a language code (after norm): its merged table, or the English base table for
// "en" and every unsupported code. Safe from any thread; the returned table lives forever.
const TextTable* tableForLang(const QString& code);

// The base table with the entries laid over it: base keys in base order, entry texts where
// given, English elsewhere; entries with unknown keys are dropped.
TextTable mergeOver(const TextTable& base, const std::vector<std::pair<QString, QString>>& entries);

// Whether a merged table has been built for the code (tests).
bool isCached(const QString& code);
int cachedCount();

// One data file as written, in file order. ok is false when the file is missing or is not a
// flat object of strings; error says why.
struct FileEntries {
  bool ok = false;
  QString error;
  std::vector<std::pair<QString, QString>> entries;
};
FileEntries readTableFile(const QString& code);

}  // namespace ombrix::translation_tables
