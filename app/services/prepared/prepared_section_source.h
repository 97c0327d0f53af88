#pragma once
// What the section preparer needs of the provider client on the UI side: the section's
// prelude (categories in provider order), the whole-section download to a file with
// progress, the empty-reply test and the per-category fallback. The Xtream client answers
// these; tests use a small client of their own against a loopback server.
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

#include "platform/async.h"

namespace ombrix {

struct PreparedSectionPrelude {
  std::map<QString, QString> categoriesById;  // category id -> category name
  QStringList orderedCategoryIds;             // in the provider's order
};

// The provider account a section is prepared from.
struct PreparedAccount {
  QString baseUrl;  // the server as the user gave it (a trailing "/" allowed)
  QString username;
  QString password;
};

class PreparedSectionSource {
 public:
  // Called on the UI loop with the bytes received so far and the announced size (-1 when
  // not announced).
  using Progress = std::function<void(qint64 received, qint64 total)>;

  virtual ~PreparedSectionSource() = default;

  // Forgets cached replies of the section (a forced refresh).
  virtual void invalidateSectionCache(const QString& section) = 0;
  // Account check and the section's categories, each retried as the load policy says.
  virtual platform::Task<PreparedSectionPrelude> fetchSectionPrelude(QString section) = 0;
  // "get_vod_streams" for movies, "get_series" for series.
  virtual QString streamsActionFor(const QString& section) const = 0;
  // Streams the action's reply into the file; answers its size in bytes.
  virtual platform::Task<qint64> downloadActionToFile(QString action, QString path, Progress onProgress) = 0;
  // The reply in the file is empty (at most 64 bytes trimming to nothing, "[]", "{}" or
  // fewer than 3 characters).
  virtual bool isEmptyWholeBody(const QString& path) = 0;
  // Rewrites the file with the merged rows of every category; answers its size.
  virtual platform::Task<qint64> downloadSectionPerCategory(QString action, QString rawPath,
                                                            QStringList orderedCategoryIds, QString section) = 0;
};

using PreparedSectionSourceFactory = std::function<std::unique_ptr<PreparedSectionSource>(const PreparedAccount&)>;

}  // namespace ombrix
