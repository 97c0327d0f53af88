#pragma once
// The background half of the section preparer: reads the raw reply row by row with the
// VOD row scanner (or, when it gives up, from the decoded tree), turns rows into records,
// sorts them for A to Z, groups them by category in the provider's order and writes the
// prepared store. Runs in one background worker on a copy of its arguments.
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

#include "platform/worker.h"
#include "services/prepared/prepared_format.h"
#include "services/prepared/prepared_store_writer.h"

namespace ombrix {

struct VodRow;

// A progress message from the worker: "preparing" or "saving" and a fraction from 0 to 1,
// or -1 while progress cannot be measured.
struct PrepareProgress {
  QString stage;
  double fraction = 0;
};

struct PrepareSectionArgs {
  QString rawPath;
  QString preparedDir;
  QString section;  // "movies" or "series"
  QString kind;     // "movie" or "series": the records' type and the kind of built URLs
  std::map<QString, QString> categoriesById;
  QStringList orderedCategoryIds;
  QString baseUrl;  // without a trailing "/"
  QString username;
  QString password;
  qint64 sourceBytes = 0;
  std::optional<platform::ProgressPort<PrepareProgress>::Sender> progressPort;
  PreparedWriteLease lease;
};

// One accepted title inside the worker.
struct PreparedTitle {
  QString sortKey;
  QString categoryKey;  // never empty
  PreparedRecord record;
  qint64 position = 0;  // its place among the accepted titles in provider order
};

namespace prepare_section {

inline const QString kUncategorized = QStringLiteral("Uncategorized");

// The whole worker: answers the meta of the written store or throws.
PreparedMeta run(const PrepareSectionArgs& args);

// One row to a title; none when the row is not usable.
std::optional<PreparedTitle> titleFromRow(const VodRow& row, qint64 position, const PrepareSectionArgs& args);
// "series": the collation key of the folded name; "movies": the name in lower case.
QString sortKeyFor(const QString& section, const QString& name);
// Provider categories in their order (cleaned, used, distinct, "Uncategorized" aside), then
// those only titles name in order of first use among the sorted titles, "Uncategorized" last.
QStringList categoryOrder(const std::vector<PreparedTitle>& sorted, const PrepareSectionArgs& args);
// Titles read with the scanner, and the fallback from the decoded tree (which throws the
// "0 usable records" message when nothing is usable).
std::vector<PreparedTitle> titlesFromScanner(const PrepareSectionArgs& args);
std::vector<PreparedTitle> titlesFromTree(const PrepareSectionArgs& args);

}  // namespace prepare_section

}  // namespace ombrix
