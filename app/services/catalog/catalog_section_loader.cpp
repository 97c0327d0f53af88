/*
 * Loads catalogue sections one job at a time and publishes a status for each. A request passes the
 * gate and any running job in askSection; run then creates the Job, and execute picks its route: a
 * prepared store for Xtream movies and series, a download with a background database copy for
 * Xtream live, or one M3U load for all sections. During a co_await the loader may be destroyed or
 * a cancel may raise the generation, so resumed code checks both before it publishes results.
 * Waiters depend on a job's done and saved events, which have to be set on early exits too.
 */
#include "services/catalog/catalog_section_loader.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <cmath>
#include <utility>

#include "platform/clock.h"
#include "platform/allocator.h"
#include "platform/log.h"
#include "platform/timer.h"
#include "platform/worker.h"
#include "platform/async_wait.h"
#include "services/catalog/catalog_clear_latch.h"
#include "services/catalog/catalog_database.h"
#include "services/catchup/catchup_availability.h"
#include "services/playlists/playlist_service.h"
#include "services/playlists/playlist_source_error.h"
#include "services/prepared/prepared_catalog_service.h"
#include "services/prepared/section_preparer.h"
#include "services/xtream/xtream_client.h"

namespace ombrix {

QString sectionName(CatalogSection section) {
  switch (section) {
    case CatalogSection::live:
      return QStringLiteral("live");
    case CatalogSection::movies:
      return QStringLiteral("movies");
    case CatalogSection::series:
      return QStringLiteral("series");
  }
  // Reached only with a value outside the enumeration.
  return QStringLiteral("live");
}

// One load's state, shared by run, its progress callbacks and saveLive. The live copy can outlast
// run, so the job lives until the last of them lets go of it.
struct CatalogSectionLoader::Job {
  CatalogSection section = CatalogSection::live;
  // A copy of the loader's counter at the start. cancelAll raises that counter, and the difference
  // makes the job stale.
  int generation = 0;
  // Compared apart from the generation: beginReset raises the loader's epoch without cancelling,
  // and from then on the job may no longer touch the database's status or clear its rows.
  int resetEpoch = 0;
  // Set on each way out of run; askSection and cancelAll wait for it.
  AsyncEventPtr done = std::make_shared<AsyncEvent>();
  // Has a value once the downloaded channels were adopted in memory. It then tells refresh that
  // the database rows may lag behind, and supplies the count if saving fails.
  std::optional<qint64> adoptedLiveCount;
  std::optional<qint64> liveAdoptedAt;
  AsyncEventPtr saved = std::make_shared<AsyncEvent>();  // set once the live catalog.db write ended
  bool livePersistFailed = false;
  std::optional<AuthStatus> account;  // the owner the job loads for
  bool repair = false;                // prepares again a store found damaged
  platform::CancelToken cancel;       // cancelled with the job: its transfer stops at once
};

namespace {

// For log lines only; the status and the liveNotSaved signal carry the full text.
QString loaderCut200(const QString& text) { return text.size() > 200 ? text.left(200) : text; }

QString loaderErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

// Two missing accounts count as the same owner, one missing account does not. Only type, links and
// user name are compared, so other changes to an account keep its owner.
bool loaderSameOwner(const std::optional<AuthStatus>& a, const std::optional<AuthStatus>& b) {
  if (!a || !b) return !a && !b;
  return a->playlistType == b->playlistType && a->playlistUrl == b->playlistUrl && a->xtreamUrl == b->xtreamUrl &&
         a->xtreamUsername == b->xtreamUsername;
}

// ---- production backend: each operation is one call into another service -------------------

platform::Task<CatalogBackend::Section> loaderFetchXtreamSection(XtreamCredentials creds, QString section,
                                                                 bool forceRefresh, CatalogBackend::Progress progress,
                                                                 CatalogBackend::StageFn stage, platform::CancelToken cancel) {
  // A fresh client per operation; it lives in this frame until the section is decoded.
  XtreamClient client(creds.baseUrl, creds.username, creds.password);
  // Has to come before the fetch, or a forced refresh could be answered from the section cache.
  if (forceRefresh) client.invalidateSectionCache(section);
  XtreamBytesFn onBytes = [progress](qint64 received, qint64 total) {
    if (progress) progress(received, total);
  };
  XtreamStageFn onStage = [stage](const QString& text) {
    if (stage) stage(text);
  };
  platform::Task<XtreamSectionResult> fetch = client.fetchSection(section, onBytes, onStage, std::move(cancel));
  XtreamSectionResult result = co_await fetch;
  CatalogBackend::Section out;
  out.channels = std::move(result.channels);
  out.metadata = std::move(result.metadata);
  co_return out;
}

platform::Task<void> loaderLoadM3u(PlaylistService* playlists, AuthStatus auth, CatalogBackend::CancelTest cancelled) {
  platform::Task<PlaylistData> load = playlists->loadFromAuth(auth, cancelled);
  PlaylistData loaded = co_await load;
  // The shrink must precede the release below: while the service still shared the movies and
  // series, dropping this copy would free nothing. A cancelled load skips it, as runM3u then
  // discards the result.
  if (!(cancelled && cancelled())) playlists->shrinkCachedToLive();
  // `loaded` holds the last reference to the movies and series: a million entries take a
  // quarter of a second to free, so they go on a worker.
  platform::Task<void> release = platform::runInWorker(
      [](PlaylistData& data) {
        { PlaylistData gone = std::move(data); }
        // What the parse and the write freed goes back too: a refresh starts from the shown
        // catalogue alone, not from the allocator's leftovers of the last load.
        platform::giveBackFreedMemory();
      },
      std::move(loaded));
  // Awaited so that the job ends only after the memory was given back and a following load does
  // not overlap with the old data.
  co_await release;
}

platform::Task<void> loaderDiscardM3u(PlaylistService* playlists, CatalogDatabase* db) {
  // A failed clear is swallowed so that the cache preferences are still removed.
  try {
    co_await db->clear();
  } catch (const std::exception&) {
  }
  co_await playlists->removeCatalogCachePrefs();
}

platform::Task<std::optional<qint64>> loaderLastSync(CatalogDatabase* db, QString section) {
  std::optional<CatalogSyncState> state = co_await db->getSyncState(section);
  if (!state) co_return std::nullopt;
  const qint64 lastSyncMs = state->lastSyncMs;
  co_return lastSyncMs;
}

platform::Task<PreparedMeta> loaderPrepare(XtreamCredentials creds, bool forceRefresh, CatalogBackend::FractionFn onFraction,
                                           CatalogBackend::PrepStageFn onStage, QString dir, QString section,
                                           PreparedWriteLease lease) {
  // The preparer is a local of this coroutine and so stays alive until its task below has
  // finished.
  SectionPreparer preparer;
  PreparedAccount account{creds.baseUrl, creds.username, creds.password};
  SectionPreparer::OnFraction fraction = [onFraction](const QString& stage, double f) {
    if (onFraction) onFraction(stage, f);
  };
  SectionPreparer::OnStage stage = [onStage](PrepareStage s, qint64 received, qint64 total) {
    if (onStage) onStage(toString(s), received, total);
  };
  platform::Task<PreparedMeta> prepare = preparer.prepare(account, forceRefresh, fraction, stage, dir, section, lease);
  PreparedMeta meta = co_await prepare;
  co_return meta;
}

platform::Task<void> loaderDiscardPrepared(PreparedCatalogService* prepared, QString section, PreparedWriteLease lease) {
  const bool deleted = co_await prepared->discard(section, lease);
  Q_UNUSED(deleted);
}

}  // namespace

namespace {
platform::Task<void> loaderRecomputeCatchup(ChannelList channels, AuthStatus status) {
  // The caller does not await this task, so a failure has to be caught and logged here.
  try {
    auto recompute = CatchupAvailability::instance().onLiveAdopted(std::move(channels), std::move(status));
    co_await recompute;
  } catch (const std::exception& e) {
    platform::logLine("SectionLoader", QStringLiteral("catch-up availability failed: %1").arg(QString::fromUtf8(e.what())),
                      platform::LogLevel::Warning);
  }
}
}  // namespace

CatalogBackend CatalogBackend::production(PlaylistService& playlists, CatalogDatabase& db,
                                          PreparedCatalogService& prepared, CatalogClearLatch& latch) {
  // The lambdas keep plain pointers, so the four services must outlive the backend and each loader
  // that holds it.
  PlaylistService* ps = &playlists;
  CatalogDatabase* d = &db;
  PreparedCatalogService* pc = &prepared;
  CatalogClearLatch* l = &latch;
  CatalogBackend b;
  b.lastAuth = [ps] { return ps->account(); };
  b.fetchSection = loaderFetchXtreamSection;
  b.adoptLive = [ps](ChannelList channels, platform::OJson metadata) {
    // Passed as a copy because the same list is moved into the catch-up computation below.
    ps->adoptLiveSection(channels, std::move(metadata));
    // Which channels keep an archive is recomputed from every adopted live section.
    if (ps->account()) loaderRecomputeCatchup(std::move(channels), *ps->account());
  };
  b.dbReplaceIfChanged = [d](QString section, ChannelList items) {
    return d->replaceSectionIfChanged(std::move(section), std::move(items));
  };
  b.dbReplace = [d](QString section, ChannelList items) { return d->replaceSection(std::move(section), std::move(items)); };
  b.dbSetMetadata = [d](platform::OJson metadata) { return d->setMetadata(std::move(metadata)); };
  b.dbLastSyncMs = [d](QString section) { return loaderLastSync(d, std::move(section)); };
  b.dbSectionCount = [d](QString section) { return d->sectionCount(std::move(section)); };
  b.loadM3u = [ps](AuthStatus auth, CancelTest cancelled) { return loaderLoadM3u(ps, std::move(auth), std::move(cancelled)); };
  b.discardM3uResult = [ps, d] { return loaderDiscardM3u(ps, d); };
  b.releaseClearLatch = [l] {
    platform::Task<void> t = l->clear();
    Q_UNUSED(t);
  };
  b.preparedDir = [pc] { return pc->dirPath(); };
  b.beginPreparation = [pc](QString section) { return pc->beginPreparation(section); };
  b.prepare = loaderPrepare;
  b.invalidatePrepared = [pc](QString section) { return pc->invalidate(std::move(section)); };
  b.deletePrepared = [pc](QString section, PreparedWriteLease lease) {
    return loaderDiscardPrepared(pc, std::move(section), std::move(lease));
  };
  b.preparedMetaOf = [pc](QString section) { return pc->metaOf(std::move(section)); };
  b.watchPreparedDamage = [pc](std::function<void(QString)> listener) {
    pc->setDamagedListener([listener = std::move(listener)](const QString& section) { listener(section); });
  };
  return b;
}

// ---- loader ----------------------------------------------------------------------------------

CatalogSectionLoader& CatalogSectionLoader::instance() {
  // Allocated once and not deleted, so no destructor runs during static destruction at process
  // exit.
  static CatalogSectionLoader* loader = new CatalogSectionLoader(CatalogBackend::production(
      PlaylistService::instance(), CatalogDatabase::instance(), PreparedCatalogService::instance(),
      CatalogClearLatch::instance()));
  return *loader;
}

CatalogSectionLoader::CatalogSectionLoader(CatalogBackend backend, std::function<qint64()> clock, QObject* parent)
    : QObject(parent), _backend(std::move(backend)), _clock(std::move(clock)) {
  if (!_clock) _clock = [] { return platform::Clock::nowMs(); };
  if (_backend.watchPreparedDamage) {
    // The service may keep this listener longer than the loader lives; the QPointer then turns the
    // call into nothing.
    _backend.watchPreparedDamage([self = QPointer<CatalogSectionLoader>(this)](QString section) {
      if (self) self->preparedStoreDamaged(section);
    });
  }
}

CatalogSectionLoader::~CatalogSectionLoader() = default;

void CatalogSectionLoader::notifyNow() { emit changed(); }

// Merges bursts: calls made before the event loop gets to the queued one produce a single
// changed().
void CatalogSectionLoader::notifyLater() {
  if (_notifyPending) return;
  _notifyPending = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the signal, so that a slot which calls notifyLater gets another
        // notification queued.
        _notifyPending = false;
        emit changed();
      },
      Qt::QueuedConnection);
}

bool CatalogSectionLoader::isStale(const JobPtr& job) const { return job->generation != _generation; }
// Stricter than not being stale: a progress call that arrives after its job has ended is dropped
// as well.
bool CatalogSectionLoader::isCurrent(const JobPtr& job) const { return _currentJob == job && !isStale(job); }

// True while a cancelled job has yet to end or its live copy is still being written.
bool CatalogSectionLoader::isCancelling() const {
  return (_currentJob && isStale(_currentJob)) || (_liveSaveJob && isStale(_liveSaveJob));
}

bool CatalogSectionLoader::usePreparedFor(CatalogSection section) const {
  if (section == CatalogSection::live) return false;
  const std::optional<AuthStatus> auth = _backend.lastAuth ? _backend.lastAuth() : std::nullopt;
  // Without an account movies and series count as prepared, so refresh asks the prepared stores
  // about them rather than the database.
  if (!auth) return true;
  return PlaylistService::xtreamCredsFor(*auth).has_value();
}

void CatalogSectionLoader::setAllIdle(std::optional<CatalogSection> errorSection, bool keepSavingLive) {
  for (CatalogSection s : kCatalogSections) {
    // A live copy still in progress keeps its "saving" stage when another section's job ends,
    // unless live itself is the section that failed.
    if (keepSavingLive && s == CatalogSection::live && _liveSaveJob && ownsLiveStatus(_liveSaveJob) &&
        errorSection != s)
      continue;
    SectionStatus& st = _statuses[int(s)];
    st.loading = false;
    st.received = 0;
    st.total = -1;
    st.fraction.reset();
    // Data flags and counts stay untouched, so a failed refresh still shows what was loaded
    // before.
    st.stage = errorSection == s ? QStringLiteral("error") : QStringLiteral("idle");
    if (errorSection != s) st.failure.clear();
  }
}

platform::Task<void> CatalogSectionLoader::ensureSectionLoaded(CatalogSection section, bool forceRefresh) {
  platform::Task<bool> asking = askSection(section, forceRefresh);
  const bool answered = co_await asking;
  Q_UNUSED(answered);
}

// Answers false when a cancel or the loader's end cut the request short. A load that ran and
// failed still answers true; its failure is found in the section's status.
platform::Task<bool> CatalogSectionLoader::askSection(CatalogSection section, bool forceRefresh) {
  const QPointer<CatalogSectionLoader> self(this);
  // Each wait is followed by a fresh look at gate, data and job, since other requests may have
  // resumed first and started a job.
  for (;;) {
    if (_resetGate) {
      if (section == CatalogSection::live) notifyLater();
      AsyncEventPtr gate = _resetGate;
      // The wait has a limit, so a gate that stays shut does not hold a request for good.
      co_await waitAtMost(gate, kGateWaitMs);
      if (!self) co_return false;
    }
    if (!forceRefresh && statusOf(section).hasData) co_return true;
    // There is no suspension between this test and the point where run sets _currentJob, so two
    // requests cannot both start a job.
    if (!_currentJob) break;
    // One job at a time: the same section's running job is joined, another's is waited for.
    // A cancel meanwhile (a reset, a switch, the exit) ends the request with that job.
    const JobPtr running = _currentJob;
    const bool joined = running->section == section && !isStale(running);
    // Taken before the wait, so that a cancel during it shows as a difference afterwards.
    const int generation = _generation;
    notifyLater();
    AsyncEventPtr done = running->done;
    auto waiter = done->wait();
    co_await waiter;
    if (!self || _generation != generation) co_return false;
    // A joined request takes the outcome of the running job, even if it asked for a forced
    // refresh.
    if (joined) co_return true;
  }
  const int generation = _generation;
  co_await run(section, forceRefresh);
  co_return self && _generation == generation;
}

void CatalogSectionLoader::preparedStoreDamaged(const QString& name) {
  std::optional<CatalogSection> found;
  for (CatalogSection s : kCatalogSections)
    if (s != CatalogSection::live && sectionName(s) == name) found = s;
  if (!found || !usePreparedFor(*found)) return;
  const CatalogSection section = *found;
  // Its running job writes a new store anyway.
  if (_runningSection == section) return;
  SectionStatus& st = _statuses[int(section)];
  // Cleared before the repair is started, because startDueRepair skips a section that has data.
  st.hasData = false;
  st.count = 0;
  st.lastSyncMs.reset();
  if (_storeFromRepair[int(section)]) {
    // What a repair wrote is damaged again: a loop of downloads helps nobody.
    platform::logLine("SectionLoader",
                      QStringLiteral("the %1 store a repair wrote was damaged again; left for a load the user asks for")
                          .arg(name),
                      platform::LogLevel::Warning);
    notifyLater();
    return;
  }
  platform::logLine("SectionLoader", QStringLiteral("the %1 store was damaged; preparing it again").arg(name),
                    platform::LogLevel::Warning);
  // The flag is set first and stays set if startDueRepair cannot act now, as with a job running or
  // the gate shut; the end of a later job picks it up.
  _repairDue[int(section)] = true;
  startDueRepair();
  notifyLater();
}

void CatalogSectionLoader::startDueRepair() {
  if (_currentJob || _resetGate) return;
  for (CatalogSection s : kCatalogSections) {
    // Each flag looked at is cleared, also when the section is skipped. One repair is started per
    // call, and flags further on wait for that job's end.
    if (!std::exchange(_repairDue[int(s)], false)) continue;
    // Loaded meanwhile, or no longer a prepared section (another account).
    if (_statuses[int(s)].hasData || !usePreparedFor(s)) continue;
    platform::Task<void> running = run(s, /*forceRefresh=*/false, /*repair=*/true);
    Q_UNUSED(running);
    return;
  }
}

platform::Task<void> CatalogSectionLoader::run(CatalogSection section, bool forceRefresh, bool repair) {
  const QPointer<CatalogSectionLoader> self(this);
  auto job = std::make_shared<Job>();
  job->section = section;
  job->generation = _generation;
  job->resetEpoch = _resetEpoch;
  job->repair = repair;
  // Set before the first suspension: from here on other requests join this job or wait for it.
  _currentJob = job;
  _runningSection = section;
  _lastError.reset();
  if (section == CatalogSection::live) _liveReportedEmpty = false;
  SectionStatus& st = _statuses[int(section)];
  st.loading = true;
  st.stage = QStringLiteral("checking");
  st.failure.clear();
  st.received = 0;
  st.total = -1;
  st.fraction.reset();
  notifyLater();

  bool ok = false;
  std::exception_ptr failure;
  try {
    ok = co_await execute(job, forceRefresh);
  } catch (...) {
    // Kept for later, since C++ allows no co_await inside a handler and the end of the job has to
    // await refresh.
    failure = std::current_exception();
  }
  if (!self) {
    job->done->set();
    co_return;
  }
  if (failure) {
    ok = false;
    // The error of a cancelled job is not shown: its status already belongs to whatever came
    // after.
    if (!isStale(job)) {
      const QString text = loaderErrorText(failure);
      _lastError = text;
      _statuses[int(section)].stage = QStringLiteral("error");
      _statuses[int(section)].failure = text;
      platform::logLine("SectionLoader", QStringLiteral("%1 failed: %2").arg(sectionName(section), loaderCut200(text)),
                        platform::LogLevel::Warning);
    }
  }

  bool cleanupFailed = false;
  try {
    _runningSection.reset();
    // From here a new request can start its own job, although this one's done event is not set
    // before the refresh has finished.
    _currentJob.reset();
    const bool stale = isStale(job);
    setAllIdle(_lastError ? std::optional<CatalogSection>(section) : std::nullopt, /*keepSavingLive=*/true);
    // A cancelled job that had adopted live channels leaves the live status alone instead of
    // reading it back from rows that may be half replaced.
    co_await refresh(false, stale && job->adoptedLiveCount.has_value());
    if (!self) {
      job->done->set();
      co_return;
    }
    // Asked again because a cancel may have come in during the refresh.
    const bool staleNow = isStale(job);
    // A write that failed before the job ended: the refresh above read no rows.
    if (!staleNow && job->adoptedLiveCount && job->livePersistFailed) {
      SectionStatus& live = _statuses[int(CatalogSection::live)];
      // With 1200 channels adopted and nothing written, the refresh has just set the count to 0;
      // this puts back 1200 and the time of adoption.
      live.hasData = true;
      live.count = *job->adoptedLiveCount;
      live.lastSyncMs = job->liveAdoptedAt;
    }
    if (ok && !staleNow) {
      ++_revision;
      _storeFromRepair[int(section)] = job->repair;
      // While the gate is shut a reset or a hold is still under way, so the latch stays as it is.
      if (!_resetGate && _backend.releaseClearLatch) _backend.releaseClearLatch();
    }
    notifyNow();
  } catch (const std::exception& e) {
    cleanupFailed = true;
    platform::logLine("SectionLoader", QStringLiteral("post-job cleanup failed: %1").arg(QString::fromUtf8(e.what())),
                      platform::LogLevel::Warning);
  }
  Q_UNUSED(cleanupFailed);
  // Set last, after the statuses are final and also after a failed cleanup, so a waiter reads the
  // end result and is not left waiting.
  job->done->set();
  // A cancelled job's end is followed by what cancelled it (a reset, a switch, the exit).
  if (self && !isStale(job)) startDueRepair();
}

platform::Task<bool> CatalogSectionLoader::execute(JobPtr job, bool forceRefresh) {
  const QPointer<CatalogSectionLoader> self(this);
  std::optional<AuthStatus> auth = _backend.lastAuth();
  if (!auth && authCallback) {
    // A local copy keeps the callable alive if the member is replaced while its coroutine is
    // suspended.
    std::function<platform::Task<void>()> callback = authCallback;
    co_await callback();
    if (!self) co_return false;
    auth = _backend.lastAuth();
  }
  if (isStale(job)) co_return false;
  // Ends up in run, which turns it into the section's error stage and text.
  if (!auth) throw PlaylistSourceError(kNoAccountText);
  // Remembered so that discardM3u can tell later whether the database still belongs to the same
  // account.
  job->account = auth;
  const std::optional<XtreamCredentials> creds = PlaylistService::xtreamCredsFor(*auth);
  // Tasks are named before they are awaited: their arguments are aggregates.
  if (creds && usePreparedFor(job->section)) {
    platform::Task<bool> prepared = runPrepared(job, *creds, forceRefresh);
    const bool ok = co_await prepared;
    co_return ok;
  }
  if (!creds) {
    platform::Task<bool> m3u = runM3u(job, *auth);
    const bool ok = co_await m3u;
    co_return ok;
  }
  platform::Task<bool> live = runXtream(job, *creds, forceRefresh);
  const bool ok = co_await live;
  co_return ok;
}

platform::Task<void> CatalogSectionLoader::discardM3u(JobPtr job) {
  // Only what is still this job's own: after a reset or with another account attached the
  // database belongs to the new owner.
  const std::optional<AuthStatus> now = _backend.lastAuth();
  // Each of the three signs means that a clear could delete rows of someone else: a reset since
  // the start, a gate shut now, or another account.
  if (job->resetEpoch != _resetEpoch || _resetGate || !loaderSameOwner(now, job->account)) co_return;
  try {
    co_await _backend.discardM3uResult();
  } catch (const std::exception&) {
  }
}

platform::Task<bool> CatalogSectionLoader::runM3u(JobPtr job, AuthStatus auth) {
  const QPointer<CatalogSectionLoader> self(this);
  for (CatalogSection s : kCatalogSections) {
    // One playlist fills all sections, so the others show as loading too; setAllIdle at the end of
    // run takes that back.
    if (s != job->section) _statuses[int(s)].loading = true;
  }
  notifyLater();
  CatalogBackend::CancelTest cancelled = [self, job] { return !self || self->isStale(job); };
  std::exception_ptr failure;
  try {
    platform::Task<void> load = _backend.loadM3u(auth, cancelled);
    co_await load;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return false;
  if (isStale(job)) {
    // Even a load that finished is discarded once cancelled, as its rows may already be in the
    // database. This runs before the failure is thrown on, or it would be skipped.
    co_await discardM3u(job);
    if (failure) std::rethrow_exception(failure);
    co_return false;
  }
  if (failure) std::rethrow_exception(failure);
  co_return true;
}

platform::Task<bool> CatalogSectionLoader::runXtream(JobPtr job, XtreamCredentials creds, bool forceRefresh) {
  const QPointer<CatalogSectionLoader> self(this);
  CatalogBackend::Progress progress = [self, job](qint64 received, qint64 total) {
    // The check drops progress from a cancelled transfer that has not stopped yet, which would
    // overwrite the idle status.
    if (self && self->isCurrent(job)) self->setProgress(CatalogSection::live, QStringLiteral("downloading"), received, total);
  };
  CatalogBackend::StageFn stage = [self, job](QString text) {
    if (self && self->isCurrent(job)) self->setProgress(CatalogSection::live, text);
  };
  platform::Task<CatalogBackend::Section> fetch =
      _backend.fetchSection(creds, QStringLiteral("live"), forceRefresh, progress, stage, job->cancel);
  CatalogBackend::Section result = co_await fetch;
  if (!self || isStale(job)) co_return false;
  if (result.channels.isEmpty()) {
    // An empty answer does not replace a shown list: with data present it is an error. With none
    // it counts as a successful load, and _liveReportedEmpty tells the two apart.
    if (_statuses[int(CatalogSection::live)].hasData) throw PlaylistSourceError(kNoLiveText);
    _liveReportedEmpty = true;
    co_return true;
  }
  const qint64 now = _clock();
  const qint64 count = result.channels.size();
  // The channels are usable from memory at once; the database copy follows, and its failure does
  // not take them away.
  _backend.adoptLive(result.channels, result.metadata);
  job->adoptedLiveCount = count;
  job->liveAdoptedAt = now;
  SectionStatus& live = _statuses[int(CatalogSection::live)];
  live.hasData = true;
  live.count = count;
  live.lastSyncMs = now;
  live.stage = QStringLiteral("saving");
  live.loading = true;
  live.received = 0;
  live.total = -1;
  live.fraction.reset();
  notifyLater();
  // The catalog.db copy does not hold up the next job: it is written on the database's own
  // thread while, say, the movies are fetched and prepared on workers.
  _liveSaveJob = job;
  // Not awaited, so run can end while the stage still reads "saving". For that reason saveLive
  // reports a failure itself, through the job and liveNotSaved.
  platform::Task<void> saving = saveLive(job, result.channels, result.metadata);
  Q_UNUSED(saving);
  co_return true;
}

bool CatalogSectionLoader::ownsLiveStatus(const JobPtr& savingJob) const {
  // Not after a cancel or reset, and not while a newer live job publishes its own stages or
  // writes its own copy.
  if (isStale(savingJob) || savingJob->resetEpoch != _resetEpoch) return false;
  // No save on record is fine: saveLive clears _liveSaveJob before it asks a second time.
  if (_liveSaveJob && _liveSaveJob != savingJob) return false;
  // A running movies or series job does not take ownership away; only a newer live job does.
  return !(_currentJob && _currentJob != savingJob && _currentJob->section == CatalogSection::live);
}

platform::Task<void> CatalogSectionLoader::saveLive(JobPtr job, ChannelList channels, platform::OJson metadata) {
  const QPointer<CatalogSectionLoader> self(this);
  std::exception_ptr failure;
  try {
    platform::Task<bool> writing = _backend.dbReplaceIfChanged(QStringLiteral("live"), std::move(channels));
    const bool rewritten = co_await writing;
    // False means that the stored rows were already the same, which is as good as a write here.
    Q_UNUSED(rewritten);
    // The metadata goes in after the channels and is left out once cancelled, because the database
    // may be about to pass to another owner.
    if (self && !isStale(job)) {
      platform::Task<void> storing = _backend.dbSetMetadata(std::move(metadata));
      co_await storing;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) {
    job->saved->set();
    co_return;
  }
  if (failure) {
    // run reads this after its refresh, if the write failed before the job ended.
    job->livePersistFailed = true;
    const QString text = loaderErrorText(failure);
    platform::logLine("SectionLoader",
                      QStringLiteral("live persist failed, keeping the in-memory catalog: %1").arg(loaderCut200(text)),
                      platform::LogLevel::Warning);
    if (!isStale(job)) emit liveNotSaved(text);
    // A slot of the signal above may have destroyed the loader, so it is checked again.
    if (!self) {
      job->saved->set();
      co_return;
    }
  }
  std::optional<qint64> count;
  std::optional<qint64> lastSync;
  // Counts are read back only while the status is still this job's; otherwise they could describe
  // another catalogue.
  if (!failure && ownsLiveStatus(job)) {
    try {
      platform::Task<qint64> counting = _backend.dbSectionCount(QStringLiteral("live"));
      count = co_await counting;
      if (self) {
        platform::Task<std::optional<qint64>> syncing = _backend.dbLastSyncMs(QStringLiteral("live"));
        lastSync = co_await syncing;
      }
    } catch (const std::exception&) {
      // Without a count the branch below falls back to the adopted number, just as after a failed
      // write.
      count.reset();
    }
    if (!self) {
      job->saved->set();
      co_return;
    }
  }
  // A newer live job may have put its own save here, which must stay.
  if (_liveSaveJob == job) _liveSaveJob.reset();
  // Asked anew, as a cancel, a reset or a newer live job may have come during the two reads.
  if (ownsLiveStatus(job)) {
    SectionStatus& live = _statuses[int(CatalogSection::live)];
    if (count) {
      live.hasData = *count > 0;
      live.count = *count;
      live.lastSyncMs = lastSync;
    } else {
      // Not written: the adopted items stay the catalogue.
      live.hasData = true;
      live.count = job->adoptedLiveCount.value_or(0);
      live.lastSyncMs = job->liveAdoptedAt;
    }
    live.loading = false;
    live.stage = QStringLiteral("idle");
    live.received = 0;
    live.total = -1;
    live.fraction.reset();
    notifyNow();
  } else if (!_liveSaveJob && !(_currentJob && _currentJob->section == CatalogSection::live) &&
             _statuses[int(CatalogSection::live)].stage == QLatin1String("saving")) {
    // A reset began meanwhile: the counts are no longer this job's, but nothing saves any more.
    SectionStatus& live = _statuses[int(CatalogSection::live)];
    live.loading = false;
    live.stage = QStringLiteral("idle");
    notifyNow();
  }
  // Comes after the status is settled and _liveSaveJob is released, so that a resumed
  // waitForLiveSaved finds the save gone.
  job->saved->set();
}

platform::Task<void> CatalogSectionLoader::waitForLiveSaved() {
  const QPointer<CatalogSectionLoader> self(this);
  // The limit applies to one round only. The loop goes on until no save is left, including one
  // that began during the wait.
  while (self && _liveSaveJob) {
    AsyncEventPtr saved = _liveSaveJob->saved;
    co_await waitAtMost(saved, kGateWaitMs);
  }
}

platform::Task<bool> CatalogSectionLoader::runPrepared(JobPtr job, XtreamCredentials creds, bool forceRefresh) {
  const QPointer<CatalogSectionLoader> self(this);
  const CatalogSection section = job->section;
  const QString name = sectionName(section);
  const QString dir = _backend.preparedDir();
  if (isStale(job)) co_return false;
  // The job's own lease: a discard deletes the files only while nothing newer owns them.
  const PreparedWriteLease lease = _backend.beginPreparation(name);
  CatalogBackend::FractionFn onFraction = [self, job, section](QString stage, double fraction) {
    if (!self || !self->isCurrent(job)) return;
    // A fraction of 0.42 is passed on; a negative, infinite or NaN value becomes none, leaving the
    // progress without a known share.
    std::optional<double> f;
    if (std::isfinite(fraction) && fraction >= 0) f = fraction;
    self->setProgress(section, stage, 0, -1, f);
  };
  CatalogBackend::PrepStageFn onStage = [self, job, section](QString stage, qint64 received, qint64 total) {
    if (self && self->isCurrent(job)) self->setProgress(section, stage, received, total);
  };
  std::exception_ptr failure;
  try {
    platform::Task<PreparedMeta> prepare = _backend.prepare(creds, forceRefresh, onFraction, onStage, dir, name, lease);
    PreparedMeta meta = co_await prepare;
    Q_UNUSED(meta);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return false;
  if (isStale(job)) {
    try {
      // Runs for a cancelled job whether preparing failed or succeeded. The lease ties the
      // deletion to this job's own files.
      co_await _backend.deletePrepared(name, lease);
    } catch (const std::exception&) {
    }
    if (failure) std::rethrow_exception(failure);
    co_return false;
  }
  if (failure) std::rethrow_exception(failure);
  // Done before the job ends, because the refresh in run then asks preparedMetaOf for the new
  // store.
  co_await _backend.invalidatePrepared(name);
  if (!self) co_return false;
  try {
    // Empties the section's rows in catalog.db, since the prepared store now serves it. A failure
    // is ignored: refresh takes this section's count from the store, not from those rows.
    co_await _backend.dbReplace(name, ChannelList());
  } catch (const std::exception&) {
  }
  co_return true;
}

void CatalogSectionLoader::setProgress(CatalogSection section, const QString& stage, qint64 received, qint64 total,
                                       std::optional<double> fraction) {
  SectionStatus& st = _statuses[int(section)];
  const QString previousStage = st.stage;
  st.stage = stage;
  st.received = received;
  st.total = total;
  st.fraction = fraction;
  const qint64 now = _clock();
  // A new stage is announced at once, repeated reports of the same stage at most once per
  // interval. The values above are stored either way, so the next notification shows the latest.
  if (previousStage == stage && now - _lastProgressNotifyMs < kProgressIntervalMs) return;
  _lastProgressNotifyMs = now;
  notifyLater();
}

platform::Task<void> CatalogSectionLoader::refresh(bool notify, bool skipLive) {
  const QPointer<CatalogSectionLoader> self(this);
  for (CatalogSection s : kCatalogSections) {
    // Live is passed over while its adopted list is newer than the database, or a half-finished
    // save would show the old count.
    if (s == CatalogSection::live &&
        (skipLive || (_currentJob && _currentJob->adoptedLiveCount) || (_liveSaveJob && ownsLiveStatus(_liveSaveJob))))
      continue;
    const QString name = sectionName(s);
    // Live, and each section of an M3U account, is counted in the database; Xtream movies and
    // series are described by their store's metadata.
    const bool fromDb = !usePreparedFor(s);
    try {
      if (fromDb) {
        const qint64 count = co_await _backend.dbSectionCount(name);
        if (!self) co_return;
        const std::optional<qint64> lastSync = co_await _backend.dbLastSyncMs(name);
        if (!self) co_return;
        SectionStatus& st = _statuses[int(s)];
        st.hasData = count > 0;
        st.count = count;
        st.lastSyncMs = lastSync;
      } else {
        const std::optional<PreparedMeta> meta = co_await _backend.preparedMetaOf(name);
        if (!self) co_return;
        SectionStatus& st = _statuses[int(s)];
        // A store that exists but holds no items counts as having no data, so a later request
        // loads it.
        st.hasData = meta && meta->count >= 1;
        st.count = meta ? meta->count : 0;
        st.lastSyncMs = meta ? std::optional<qint64>(meta->preparedAtMs) : std::nullopt;
      }
    } catch (const std::exception&) {
      // This section keeps its status.
    }
  }
  if (notify) notifyNow();
}

platform::Task<void> CatalogSectionLoader::refreshStatuses(bool notify) { co_await refresh(notify, false); }

platform::Task<void> CatalogSectionLoader::cancelAll() {
  // Raised before anything else, so that callbacks and resumed jobs already find themselves stale
  // while the rest is undone.
  ++_generation;
  // A repair is owed to the section whose store was found damaged, and a cancel (a reset for
  // a changed address, a switch) does not pay it: a running one is due again, and the next
  // job to end starts it if the section still has no titles and is still prepared. Which
  // stores a repair wrote is the cancelled owner's to know.
  if (_currentJob && _currentJob->repair) _repairDue[int(_currentJob->section)] = true;
  _storeFromRepair.fill(false);
  // Stale alone would let the transfer run on to its own limits.
  if (_currentJob) _currentJob->cancel.cancel();
  // Called without keeping the live save, so a "saving" stage disappears at once even though the
  // write may still run.
  setAllIdle(std::nullopt);
  _lastError.reset();
  notifyNow();
  const QPointer<CatalogSectionLoader> self(this);
  if (_currentJob) {
    // Held in a local because the ending job clears _currentJob before it sets the event.
    AsyncEventPtr done = _currentJob->done;
    // The wait is limited, so a job that does not stop in time cannot block the cancel for good.
    co_await waitAtMost(done, kCancelWaitMs);
    if (!self) co_return;
  }
  // A live copy still being written: what follows a cancel (a reset's clear, a switch's file
  // move) must come after it.
  if (_liveSaveJob) {
    AsyncEventPtr saved = _liveSaveJob->saved;
    co_await waitAtMost(saved, kCancelWaitMs);
  }
}

void CatalogSectionLoader::beginReset() {
  _storeFromRepair.fill(false);
  // Repeated calls do not nest: the epoch rises once, and a single endReset ends the reset.
  if (_resetting) return;
  _resetting = true;
  // A hold may have shut the gate already; the same event is then kept, as requests are waiting on
  // it.
  if (!_resetGate) _resetGate = std::make_shared<AsyncEvent>();
  ++_resetEpoch;
}

void CatalogSectionLoader::endReset() {
  _resetting = false;
  openGateIfFree();
}

std::shared_ptr<void> CatalogSectionLoader::holdRequests() {
  ++_requestHolds;
  if (!_resetGate) _resetGate = std::make_shared<AsyncEvent>();
  const QPointer<CatalogSectionLoader> self(this);
  // A shared_ptr with a null pointer still calls its deleter when the last copy goes, so the hold
  // ends with the caller's token.
  return std::shared_ptr<void>(nullptr, [self](void*) {
    if (!self) return;
    --self->_requestHolds;
    self->openGateIfFree();
  });
}

void CatalogSectionLoader::openGateIfFree() {
  // Two holds and a reset need all three to end: whichever finishes last opens the gate.
  if (_resetting || _requestHolds > 0) return;
  // Taken out of the member before it is set, so that resumed requests find no gate and do not
  // wait again.
  AsyncEventPtr gate = std::move(_resetGate);
  _resetGate.reset();
  if (gate) gate->set();
}

void CatalogSectionLoader::resetToVirgin() {
  for (auto& st : _statuses) st = SectionStatus();
  _lastError.reset();
  _liveReportedEmpty = false;
  // Raised although nothing was loaded, so that users of the revision see that the catalogue
  // changed.
  ++_revision;
  notifyNow();
}

QString CatalogSectionLoader::signature() const {
  QStringList parts;
  for (CatalogSection s : kCatalogSections) {
    const SectionStatus& st = _statuses[int(s)];
    // Three sections give, for example, "true/1200/5000|false/0/null|false/0/null". Stages and
    // progress are left out, so they do not count as a change.
    parts << QStringLiteral("%1/%2/%3")
                 .arg(st.hasData ? QStringLiteral("true") : QStringLiteral("false"))
                 .arg(st.count)
                 .arg(st.lastSyncMs ? QString::number(*st.lastSyncMs) : QStringLiteral("null"));
  }
  return parts.join(QLatin1Char('|'));
}

platform::Task<bool> CatalogSectionLoader::verifyCleared() {
  const QPointer<CatalogSectionLoader> self(this);
  const QString before = signature();
  // Reads the counts from storage again rather than relying on the statuses that resetToVirgin
  // emptied.
  co_await refresh(false, false);
  // With the loader gone there is no status left to contradict the clearing, so the answer is
  // true.
  if (!self) co_return true;
  if (signature() != before) notifyNow();
  for (const auto& st : _statuses) {
    if (st.hasData) co_return false;
  }
  co_return true;
}

}  // namespace ombrix
