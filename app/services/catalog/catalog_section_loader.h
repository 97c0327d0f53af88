#pragma once
// The one loader of the catalogue's three sections. On request it loads one section of the
// account attached to the playlist service, one job at a time, and publishes a status per
// section while it works:
//   - M3U account, any section: the playlist service loads the whole playlist (catalog.db);
//   - Xtream account, live: download, decode, adopt into the playlist service; the job ends
//     there (live is usable from memory) and its catalog.db copy is written while the loader
//     takes its next job, live showing "saving" until it is written;
//   - Xtream account, movies/series: the section preparer builds the prepared store, and the
//     section's catalog.db rows are emptied.
// A request for another section while a job runs waits for that job and is then served; a
// request ended by a cancel says so (askSection), so its caller can ask again. cancelAll makes the running job stale and
// cancels its transfer; a stale job stops at its next check and discards only what is still
// its own. The catalogue reset
// brackets its steps with beginReset/endReset; requests wait for the gate at most 90 s.
// A prepared section whose store was found damaged (and deleted) is prepared again at once,
// or as soon as the running job ends, like a first preparation; a cancel or a reset meanwhile
// leaves it owed, for the next job's end. A store that such a repair wrote and that is found
// damaged again waits for a load the user asks for.
//
// UI loop only; the heavy work runs in the workers of the services it calls.
#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "models/auth_status.h"
#include "models/playlist_data.h"
#include "platform/async.h"
#include "platform/json.h"
#include "platform/async_event.h"
#include "services/prepared/prepared_format.h"
#include "services/prepared/prepared_store_writer.h"
#include "services/playlists/universal_playlist_loader.h"

namespace ombrix {

class PlaylistService;
class CatalogDatabase;
class PreparedCatalogService;
class CatalogClearLatch;

enum class CatalogSection { live = 0, movies = 1, series = 2 };
inline constexpr std::array<CatalogSection, 3> kCatalogSections{CatalogSection::live, CatalogSection::movies,
                                                                CatalogSection::series};
// "live", "movies", "series": the key used with catalog.db, the prepared store and the client.
QString sectionName(CatalogSection section);

// One section's state. Stages: "idle", "checking", "categories", "downloading", "preparing",
// "saving", "ready" (prepared sections, until the job ends) and "error".
struct SectionStatus {
  bool hasData = false;
  qint64 count = 0;
  std::optional<qint64> lastSyncMs;
  bool loading = false;
  QString stage = QStringLiteral("idle");
  qint64 received = 0;
  qint64 total = -1;  // -1: size not given or nothing downloading
  std::optional<double> fraction;
  // Stage "error": the text of the failure that ended the section's last load (its class picks
  // the words shown, e.g. a full disk); empty otherwise.
  QString failure;

  bool operator==(const SectionStatus&) const = default;
};

// What a job needs of the world outside the loader. production() wires the real services;
// tests may replace single operations.
struct CatalogBackend {
  using Progress = std::function<void(qint64 received, qint64 total)>;
  using StageFn = std::function<void(QString stage)>;
  using FractionFn = std::function<void(QString stage, double fraction)>;
  using PrepStageFn = std::function<void(QString stage, qint64 received, qint64 total)>;
  using CancelTest = std::function<bool()>;
  struct Section {
    ChannelList channels;
    platform::OJson metadata = platform::OJson::object();
  };

  std::function<std::optional<AuthStatus>()> lastAuth;
  // The token is the job's: cancelAll cancels it, which stops the transfer at once.
  std::function<platform::Task<Section>(XtreamCredentials, QString section, bool forceRefresh, Progress, StageFn,
                                        platform::CancelToken)>
      fetchSection;
  std::function<void(ChannelList, platform::OJson)> adoptLive;
  std::function<platform::Task<bool>(QString section, ChannelList)> dbReplaceIfChanged;
  std::function<platform::Task<void>(QString section, ChannelList)> dbReplace;
  std::function<platform::Task<void>(platform::OJson)> dbSetMetadata;
  std::function<platform::Task<std::optional<qint64>>(QString section)> dbLastSyncMs;
  std::function<platform::Task<qint64>(QString section)> dbSectionCount;
  std::function<platform::Task<void>(AuthStatus, CancelTest)> loadM3u;
  std::function<platform::Task<void>()> discardM3uResult;
  std::function<void()> releaseClearLatch;
  // Prepared path.
  std::function<QString()> preparedDir;
  std::function<PreparedWriteLease(QString section)> beginPreparation;
  std::function<platform::Task<PreparedMeta>(XtreamCredentials, bool forceRefresh, FractionFn, PrepStageFn,
                                             QString dir, QString section, PreparedWriteLease)>
      prepare;
  std::function<platform::Task<void>(QString section)> invalidatePrepared;
  // Deletes the section's files only while the lease is still the section's newest.
  std::function<platform::Task<void>(QString section, PreparedWriteLease)> deletePrepared;
  std::function<platform::Task<std::optional<PreparedMeta>>(QString section)> preparedMetaOf;
  // Installs the loader's listener for prepared stores found damaged and deleted.
  std::function<void(std::function<void(QString section)>)> watchPreparedDamage;

  static CatalogBackend production(PlaylistService& playlists, CatalogDatabase& db, PreparedCatalogService& prepared,
                                   CatalogClearLatch& latch);
};

class CatalogSectionLoader : public QObject {
  Q_OBJECT
public:
  static constexpr int kGateWaitMs = 90000;
  static constexpr int kCancelWaitMs = 3000;
  static constexpr qint64 kProgressIntervalMs = 200;
  static inline const QString kNoAccountText = QStringLiteral("No provider account restored yet");
  static inline const QString kNoLiveText = QStringLiteral("Provider returned no live channels");

  // The process-wide loader over the process-wide services and the system clock.
  static CatalogSectionLoader& instance();

  explicit CatalogSectionLoader(CatalogBackend backend, std::function<qint64()> clock = {}, QObject* parent = nullptr);
  ~CatalogSectionLoader() override;

  // Completes when the section's job has ended: the one this call started, or the same
  // section's running job, which it joins. A request while another section's job runs waits
  // for that job and is then served; a cancel while it waits ends it. At once when the section
  // holds data (unless forced). Errors are not raised: read lastError() and the statuses
  // afterwards.
  platform::Task<void> ensureSectionLoaded(CatalogSection section, bool forceRefresh = false);
  // The same request, telling whether it was answered: true when the section holds data or a
  // job for it ran to its end (loaded, found empty, or failed with lastError set); false when
  // a cancel (a reset, a switch, the exit) ended it first, so whoever asked may ask again.
  platform::Task<bool> askSection(CatalogSection section, bool forceRefresh = false);
  // True while the catalog.db copy of adopted live items is being written.
  bool liveSaving() const { return static_cast<bool>(_liveSaveJob); }
  // Completes once no such write runs.
  platform::Task<void> waitForLiveSaved();

  SectionStatus statusOf(CatalogSection section) const { return _statuses[int(section)]; }
  qint64 liveCount() const { return statusOf(CatalogSection::live).count; }
  qint64 moviesCount() const { return statusOf(CatalogSection::movies).count; }
  qint64 seriesCount() const { return statusOf(CatalogSection::series).count; }
  // False for live, and for movies/series of an attached account without an Xtream login.
  bool usePreparedFor(CatalogSection section) const;
  platform::Task<void> refreshStatuses(bool notify = true);
  bool isCancelling() const;
  // Makes the running job stale and cancels its download, sets every section idle; waits for
  // the job, then for a live
  // catalog.db write still running, at most 3 s each.
  platform::Task<void> cancelAll();
  void beginReset();
  void endReset();
  // Keeps requests waiting at the reset gate until the returned token is dropped. A playlist
  // switch holds them from its clear until the new account is attached: a request let through
  // in between would load the old account's catalogue under the new playlist. The gate opens
  // once no reset runs and no token is left.
  std::shared_ptr<void> holdRequests();
  bool resetGateClosed() const { return static_cast<bool>(_resetGate); }
  // Raised by every beginReset: work started before a reset can tell it is out of date.
  int resetEpoch() const { return _resetEpoch; }
  // Refreshes from the stores; true when no section holds data.
  platform::Task<bool> verifyCleared();
  // Every status back to its initial value; revision raised.
  void resetToVirgin();

  int revision() const { return _revision; }
  std::optional<CatalogSection> runningSection() const { return _runningSection; }
  const std::optional<QString>& lastError() const { return _lastError; }
  bool liveReportedEmpty() const { return _liveReportedEmpty; }
  // Asked to make a provider account available when none is attached yet.
  std::function<platform::Task<void>()> authCallback;

  // A change-signature of the statuses (only for detecting a change).
  QString signature() const;

signals:
  // Statuses, counts, lastError or revision changed.
  void changed();
  // Live's catalog.db copy could not be written (the channels stay usable in memory until the
  // next start); `failure` is the write's error text.
  void liveNotSaved(const QString& failure);

private:
  struct Job;
  using JobPtr = std::shared_ptr<Job>;

  platform::Task<void> run(CatalogSection section, bool forceRefresh, bool repair = false);
  void preparedStoreDamaged(const QString& name);
  // Starts the first repair still due, when nothing runs.
  void startDueRepair();
  platform::Task<bool> execute(JobPtr job, bool forceRefresh);
  platform::Task<bool> runM3u(JobPtr job, AuthStatus auth);
  platform::Task<bool> runXtream(JobPtr job, XtreamCredentials creds, bool forceRefresh);
  platform::Task<bool> runPrepared(JobPtr job, XtreamCredentials creds, bool forceRefresh);
  platform::Task<void> saveLive(JobPtr job, ChannelList channels, platform::OJson metadata);
  bool ownsLiveStatus(const JobPtr& savingJob) const;
  platform::Task<void> discardM3u(JobPtr job);
  platform::Task<void> refresh(bool notify, bool skipLive);
  void setProgress(CatalogSection section, const QString& stage, qint64 received = 0, qint64 total = -1,
                   std::optional<double> fraction = std::nullopt);
  bool isStale(const JobPtr& job) const;
  bool isCurrent(const JobPtr& job) const;
  void notifyLater();
  void notifyNow();
  // keepSavingLive: live keeps its "saving" status while its catalog.db copy is written.
  void setAllIdle(std::optional<CatalogSection> errorSection, bool keepSavingLive = false);
  void openGateIfFree();

  CatalogBackend _backend;
  std::function<qint64()> _clock;
  std::array<SectionStatus, 3> _statuses;
  int _revision = 0;
  std::optional<CatalogSection> _runningSection;
  JobPtr _currentJob;
  JobPtr _liveSaveJob;  // the finished live job whose catalog.db copy is being written
  int _generation = 0;
  int _resetEpoch = 0;  // raised by beginReset: a job from before it owns nothing any more
  std::optional<QString> _lastError;
  qint64 _lastProgressNotifyMs = 0;
  AsyncEventPtr _resetGate;
  bool _resetting = false;  // between beginReset and endReset
  int _requestHolds = 0;    // tokens of holdRequests still held
  bool _liveReportedEmpty = false;
  bool _notifyPending = false;
  std::array<bool, 3> _repairDue{};
  std::array<bool, 3> _storeFromRepair{};  // the section's store on disk was written by a repair
};

}  // namespace ombrix
