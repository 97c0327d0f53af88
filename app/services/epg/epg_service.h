#pragma once
// The one holder of the programme guide: derives the guide URL of a playlist, restores the
// stored guide file of its provider (decoded off the UI thread), runs guide updates through
// EpgRefreshJob, answers now/next and whole schedules, and deletes everything on a cache
// reset. UI-thread object. Guide URLs can carry provider logins: they are never logged.
#include "models/channel.h"
#include "platform/async.h"
#include "services/epg/epg_refresh_job.h"
#include "services/epg/epg_store.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace ombrix::platform {
class Preferences;
}

namespace ombrix {

enum class EpgUpdateResult { ok, failed, cancelled, empty };

struct EpgCacheInfo {
  QDateTime fetchedAt;  // local time
  QDateTime guideEnd;   // local time of the latest programme stop
  bool coversNow = false;
  qint64 downloadBytes = 0;
};

// clearAll() finished its steps but a deletion failed.
class EpgClearError : public std::runtime_error {
public:
  EpgClearError() : std::runtime_error("EPG clear incomplete") {}
};

struct EpgServiceOptions {
  QString directory;                       // empty: AppDirs::noBackup()
  platform::Preferences* prefs = nullptr;  // null: Preferences::instance()
};

class EpgService : public QObject {
  Q_OBJECT

public:
  using Options = EpgServiceOptions;

  static EpgService& instance();
  EpgService() : EpgService(EpgServiceOptions()) {}
  explicit EpgService(EpgServiceOptions options, QObject* parent = nullptr);
  ~EpgService() override;

  // ---- static rules ----------------------------------------------------------------------
  // First 12 hex digits of the SHA-1 of the trimmed URL: names the guide file.
  static QString providerKey(const QString& url);
  // url-tvg first, then the Xtream account, then Xtream-style logins in the playlist URL.
  static std::optional<QString> deriveEpgUrl(const std::optional<QString>& urlTvg,
                                             const std::optional<QString>& playlistUrl,
                                             const std::optional<QString>& xtreamServer,
                                             const std::optional<QString>& xtreamPassword,
                                             const std::optional<QString>& xtreamUser);
  static std::optional<QString> buildXtreamEpgUrl(const std::optional<QString>& baseUrl,
                                                  const std::optional<QString>& password,
                                                  const std::optional<QString>& userName);

  // ---- operations ------------------------------------------------------------------------
  void expectProvider(const QString& url);
  // True when at its end the loaded guide belongs to the URL's provider. Calls for the same
  // provider share one run; a call for another provider waits for the running one.
  platform::Task<bool> restoreFromCache(QString url);
  platform::Task<void> load(QString url);
  // What a view that shows now and next needs without the guide screen: the stored guide of the
  // URL's provider, and when none is stored (or its last programme has ended) the provider's
  // guide, fetched for the channels `channels` gives at most once per provider in this run (a
  // cancelled fetch may run again). No fetch while `channels` gives none. True when at the end
  // the loaded guide is that provider's.
  platform::Task<bool> restoreOrFetch(QString url, std::function<QList<Channel>()> channels);
  // A call while an update runs shares that update's result (its arguments are ignored).
  platform::Task<EpgUpdateResult> update(QString url, QList<Channel> channels);
  void cancelUpdate();
  // Throws EpgClearError when a deletion failed; the in-memory reset stands either way.
  platform::Task<void> clearAll();

  // ---- queries ---------------------------------------------------------------------------
  // [now, next]; each may be empty.
  std::array<std::optional<EpgEntry>, 2> entriesFor(const QString& tvgId, const QString& name) const;
  // The channel's schedule in start order (callers pass the tvg-id and the cleaned name).
  QList<EpgEntry> resolveSchedule(const QString& tvgId, const QString& name) const;
  bool hasData() const;
  std::optional<EpgCacheInfo> cacheInfo() const;

  int epgChanged() const { return _epgChanged; }
  int dataVersion() const { return _dataVersion; }
  bool isRestoring() const { return _restoring; }
  bool isUpdating() const { return _updating; }
  const std::optional<EpgJobProgress>& updateProgress() const { return _progress; }
  const EpgStore& store() const { return _store; }
  std::optional<QString> expectedProviderKey() const { return _expectedKey; }

  QString cacheDir() const;
  QString cacheFilePath(const QString& key) const;
  // Removes the temporaries of guide writes killed in an earlier run (tens of MB each) on a
  // worker; the start calls it so they do not wait for the guide to be opened. Answers how
  // many went. Files newer than the call are left alone: a write of ours may have begun.
  platform::Task<int> sweepStaleTemporaries();

  void setJobTimeoutMsForTests(int ms) { _jobTimeoutMs = ms; }
  // Tests: runs right before clearAll() deletes a listed file.
  void setBeforeClearDeleteHookForTests(std::function<void(const QString& path)> hook) {
    _beforeClearDelete = std::move(hook);
  }

signals:
  void changed(int epgChanged);  // after every publish
  void cleared();                // clearAll() dropped the loaded guide
  void progressChanged();
  void updatingChanged(bool updating);
  void restoringChanged(bool restoring);

private:
  platform::Task<void> runRestore(QString url, QString key, std::optional<QFuture<bool>> previous,
                                  std::shared_ptr<QPromise<bool>> promise, std::shared_ptr<void> token);
  platform::Task<bool> restoreImpl(QString url, QString key);
  platform::Task<void> runUpdate(QString url, QList<Channel> channels,
                                 std::shared_ptr<QPromise<EpgUpdateResult>> promise, std::shared_ptr<void> token);
  platform::Task<EpgUpdateResult> updateImpl(QString url, QList<Channel> channels);
  platform::Task<std::optional<ScanFilter>> buildFilter(QList<Channel> channels, int generation);
  void pruneOtherProviders(const QString& key);
  void dropLegacy();
  void publish();
  bool hasDataFor(const QString& key) const;
  bool dataMatches() const;
  int generation() const { return _gate->generation(); }
  void setRestoring(bool on);
  void setProgress(std::optional<EpgJobProgress> p);
  platform::Preferences& prefs() const;

  Options _options;
  EpgStore _store;
  bool _restoring = false;
  std::shared_ptr<EpgPublishGate> _gate = std::make_shared<EpgPublishGate>();
  std::optional<QString> _expectedUrl;
  std::optional<QString> _expectedKey;
  int _epgChanged = 0;
  int _dataVersion = 0;
  bool _legacyDropped = false;
  QSet<QString> _fetchedKeys;  // providers restoreOrFetch fetched for in this run

  std::optional<QString> _restoreKey;
  std::optional<QFuture<bool>> _restoreFuture;
  std::shared_ptr<void> _restoreToken;

  std::optional<EpgJobProgress> _progress;
  std::optional<QFuture<EpgUpdateResult>> _updateFuture;
  std::shared_ptr<void> _updateToken;
  std::shared_ptr<EpgRefreshJob> _job;
  bool _cancelled = false;
  bool _updating = false;
  int _jobTimeoutMs = EpgRefreshJob::kTimeoutMs;
  std::function<void(const QString&)> _beforeClearDelete;
};

}  // namespace ombrix
