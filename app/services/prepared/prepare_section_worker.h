#pragma once
// The background half of the section preparer: reads the raw reply row by row with the
// VOD row scanner (or, when it gives up, from the decoded tree), turns rows into records,
// sorts them for A to Z, groups them by category in the provider's order and writes the
// prepared store. Runs in one background worker on a copy of its arguments.
#include <QHash>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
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
  // A listing of at least twice this is read in pieces (up to four) on threads of their own.
  qint64 minPieceBytes = 16 * 1024 * 1024;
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

// Where the accepted titles' encoded records and names keys live: blocks of 4 MiB, freed
// together.
class PreparedTitleArena {
 public:
  static constexpr std::size_t kBlockBytes = 4 * 1024 * 1024;
  // Room for at most `bytes` (8-byte aligned); commit() then keeps what was used of it.
  std::uint8_t* room(std::size_t bytes);
  void commit(std::size_t used);
  // Takes over the other arena's blocks (what it handed out stays where it is).
  void adopt(PreparedTitleArena&& other);

 private:
  std::vector<std::unique_ptr<std::uint8_t[]>> _blocks;
  std::uint8_t* _free = nullptr;
  std::size_t _left = 0;
};

// The accepted titles in provider order (index = provider position), each encoded at once as
// the data file holds it, with its names-index key: a title's many small strings are freed as
// soon as it is read, and sorting and writing never copy titles.
struct PreparedTitles {
  std::vector<PreparedStoreWriter::Input::Encoded> encoded;
  std::vector<QString> sortKeys;
  std::vector<QString> categoryKeys;
  std::shared_ptr<PreparedTitleArena> arena = std::make_shared<PreparedTitleArena>();

  std::size_t size() const { return encoded.size(); }
  bool empty() const { return encoded.empty(); }
  // namesKey: the folded name (normalizeSearchKeyFast).
  void add(PreparedTitle&& t, const QString& namesKey);
  void reserve(std::size_t n) {
    encoded.reserve(n);
    sortKeys.reserve(n);
    categoryKeys.reserve(n);
  }
};

namespace prepare_section {

inline const QString kUncategorized = QStringLiteral("Uncategorized");

// The whole worker: answers the meta of the written store or throws.
PreparedMeta run(const PrepareSectionArgs& args);

// Category id (trimmed) to its cleaned name ("Uncategorized" for ids the provider did not
// list is left to the caller); built once per preparation.
using CategoryNames = QHash<QString, QString>;
CategoryNames categoryNamesOf(const PrepareSectionArgs& args);

// One row to a title; none when the row is not usable.
// namesKey, when given, gets the folded name (normalizeSearchKeyFast) of an accepted title.
std::optional<PreparedTitle> titleFromRow(const VodRow& row, qint64 position, const PrepareSectionArgs& args,
                                          const CategoryNames* names = nullptr, QString* namesKey = nullptr);
// "series": the collation key of the folded name; "movies": the name in lower case.
QString sortKeyFor(const QString& section, const QString& name);
// Provider categories in their order (cleaned, used, distinct, "Uncategorized" aside), then
// those only titles name in order of first use among the sorted titles, "Uncategorized" last.
QStringList categoryOrder(const std::vector<QString>& categoryKeys, const std::vector<std::uint32_t>& order,
                          const PrepareSectionArgs& args);
// Titles read with the scanner, and the fallback from the decoded tree (which throws the
// "0 usable records" message when nothing is usable).
PreparedTitles titlesFromScanner(const PrepareSectionArgs& args);
PreparedTitles titlesFromTree(const PrepareSectionArgs& args);
// Record order (provider positions in A to Z order): by sort key in code-unit order, equal
// keys in provider order.
std::vector<std::uint32_t> sortedOrder(const std::vector<QString>& sortKeys);

}  // namespace prepare_section

}  // namespace ombrix
