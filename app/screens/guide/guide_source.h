#pragma once
// How the guide screen reaches the rest of the program: live channels, the guide service
// (restore, update, progress, cache information, index building), channel search and
// opening the player. LiveGuideSource is the program's; its hooks let tests hand it their
// own channel list, guide service and player.
#include "models/channel.h"
#include "platform/async.h"
#include "services/epg/guide_index.h"
#include "services/epg/guide_search.h"
#include "utils/arabic_content.h"

#include <QDateTime>
#include <QObject>
#include <functional>
#include <optional>

namespace ombrix {

class EpgService;
class AppServices;

enum class GuideUpdateStage { checking, downloading, preparing, saving };
enum class GuideUpdateResult { ok, failed, cancelled, empty };

struct GuideUpdateProgress {
  GuideUpdateStage stage = GuideUpdateStage::checking;
  qint64 received = 0;
  qint64 total = -1;
  std::optional<double> fraction;
  bool operator==(const GuideUpdateProgress&) const = default;
};
QString guideStageName(GuideUpdateStage stage);

struct GuideCacheInfo {
  QDateTime fetchedAt;  // local time
  bool coversNow = false;
  qint64 downloadBytes = 0;
};

class GuideSource : public QObject {
  Q_OBJECT

public:
  using QObject::QObject;
  ~GuideSource() override = default;

  virtual ChannelListPtr liveChannels() = 0;
  virtual bool providerRestoring() = 0;
  virtual std::optional<QString> deriveEpgUrl() = 0;
  virtual bool epgHasData() = 0;
  virtual bool epgLoading() = 0;
  virtual int epgDataVersion() = 0;
  virtual platform::Task<GuideIndexPtr> buildIndex(ChannelListPtr channels, std::function<bool()> isCancelled,
                                                   std::function<void(double)> onProgress, int dataVersion) = 0;
  // The index cache's entry for this list object and data version (null: none).
  virtual GuideIndexPtr cachedIndex(const ChannelListPtr& channels, int dataVersion) = 0;
  // Completes when the player closed.
  virtual platform::Task<void> openPlayer(Channel channel) = 0;

  // Update capability.
  virtual platform::Task<bool> restoreCache(QString url) = 0;
  virtual platform::Task<GuideUpdateResult> update(QString url, QList<Channel> channels) = 0;
  virtual void cancelUpdate() = 0;
  virtual bool isUpdating() = 0;
  virtual std::optional<GuideUpdateProgress> updateProgress() = 0;
  virtual std::optional<GuideCacheInfo> cacheInfo() = 0;

  // Search capability.
  virtual platform::Task<GuideSearchCorpusPtr> buildSearchCorpus(QList<Channel> channels, QByteArray dataFlags,
                                                                 std::function<bool()> isCancelled) = 0;
  virtual platform::Task<std::optional<GuideSearchResult>> searchChannels(GuideSearchCorpusPtr corpus, QString query,
                                                                          std::function<bool()> isCancelled) = 0;

signals:
  // Live channels or the provider state changed.
  void sourceChanged();
  // The guide service published, cleared or changed its update progress.
  void epgChanged();
  void progressChanged();
};

struct LiveGuideHooks {
  std::function<ChannelListPtr()> liveChannels;
  std::function<bool()> providerRestoring;
  std::function<std::optional<QString>()> deriveEpgUrl;
  std::function<platform::Task<void>(Channel)> openPlayer;
};

class LiveGuideSource : public GuideSource {
  Q_OBJECT

public:
  // service null: EpgService::instance().
  explicit LiveGuideSource(LiveGuideHooks hooks, EpgService* service = nullptr, QObject* parent = nullptr);
  // The running program's: the application state's live list and account, the player entry.
  static std::unique_ptr<LiveGuideSource> forApp(AppServices& app);

  ChannelListPtr liveChannels() override;
  bool providerRestoring() override;
  std::optional<QString> deriveEpgUrl() override;
  bool epgHasData() override;
  bool epgLoading() override;
  int epgDataVersion() override;
  platform::Task<GuideIndexPtr> buildIndex(ChannelListPtr channels, std::function<bool()> isCancelled,
                                           std::function<void(double)> onProgress, int dataVersion) override;
  GuideIndexPtr cachedIndex(const ChannelListPtr& channels, int dataVersion) override;
  platform::Task<void> openPlayer(Channel channel) override;
  platform::Task<bool> restoreCache(QString url) override;
  platform::Task<GuideUpdateResult> update(QString url, QList<Channel> channels) override;
  void cancelUpdate() override;
  bool isUpdating() override;
  std::optional<GuideUpdateProgress> updateProgress() override;
  std::optional<GuideCacheInfo> cacheInfo() override;
  platform::Task<GuideSearchCorpusPtr> buildSearchCorpus(QList<Channel> channels, QByteArray dataFlags,
                                                         std::function<bool()> isCancelled) override;
  platform::Task<std::optional<GuideSearchResult>> searchChannels(GuideSearchCorpusPtr corpus, QString query,
                                                                  std::function<bool()> isCancelled) override;

  EpgService& service() const { return *_service; }

private:
  LiveGuideHooks _hooks;
  EpgService* _service;
};

}  // namespace ombrix
