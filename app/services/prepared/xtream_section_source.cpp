/*
 * Adapts the Xtream client to the interface the section preparer works with. Each source owns one
 * client built from the account, and its methods either forward a call or await the client's task
 * and reduce the answer to the preparer's own types. The factory at the end is the way in, as the
 * class itself is private to this code.
 */
#include "services/prepared/xtream_section_source.h"

#include "services/xtream/xtream_client.h"

namespace ombrix {
namespace {

class XtreamPreparedSectionSource final : public PreparedSectionSource {
 public:
  explicit XtreamPreparedSectionSource(const PreparedAccount& account)
      : _client(account.baseUrl, account.username, account.password) {}

  void invalidateSectionCache(const QString& section) override { _client.invalidateSectionCache(section); }

  platform::Task<PreparedSectionPrelude> fetchSectionPrelude(QString section) override {
    auto fetching = _client.fetchSectionPrelude(section);
    const XtreamPrelude prelude = co_await fetching;
    PreparedSectionPrelude out;
    // Categories are copied entry by entry into the preparer's map; the provider's order travels
    // separately in orderedCategoryIds.
    for (auto it = prelude.categoriesById.constBegin(); it != prelude.categoriesById.constEnd(); ++it)
      out.categoriesById.emplace(it.key(), it.value());
    out.orderedCategoryIds = prelude.orderedCategoryIds;
    co_return out;
  }

  QString streamsActionFor(const QString& section) const override { return XtreamClient::streamsActionFor(section); }

  // The strings are taken by value, so the coroutine frame holds them while the download is
  // suspended.
  platform::Task<qint64> downloadActionToFile(QString action, QString path, Progress onProgress) override {
    XtreamDownloadOptions options;
    options.onProgress = std::move(onProgress);
    auto downloading = _client.downloadActionToFile(action, path, options);
    const qint64 bytes = co_await downloading;
    co_return bytes;
  }

  bool isEmptyWholeBody(const QString& path) override { return XtreamClient::isEmptyWholeBody(path); }

  platform::Task<qint64> downloadSectionPerCategory(QString action, QString rawPath, QStringList orderedCategoryIds,
                                                    QString section) override {
    // The client wants the kind that belongs to the section, not the section name, so it is looked
    // up here.
    auto merging = _client.downloadSectionPerCategory(action, rawPath, orderedCategoryIds,
                                                      XtreamClient::actionsFor(section).kind);
    const XtreamPerCategoryResult result = co_await merging;
    co_return result.bytes;
  }

 private:
  // Lives as long as the preparation's frame, which outlasts every request it starts.
  XtreamClient _client;
};

}  // namespace

PreparedSectionSourceFactory xtreamSectionSourceFactory() {
  // The lambda captures nothing, so it can be called repeatedly and each call gives the caller a
  // source of its own.
  return [](const PreparedAccount& account) -> std::unique_ptr<PreparedSectionSource> {
    return std::make_unique<XtreamPreparedSectionSource>(account);
  };
}

}  // namespace ombrix
