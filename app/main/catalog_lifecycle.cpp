/*
 * Fills, switches and restores the catalogue of the active playlist on top of process-wide
 * services. PlaylistSwitchService runs a switch through the ports built here, and the ports pass
 * state along in members: prepareSwap notes what to park and what to bring back, clearForSwitch
 * swaps the stash and empties the stores, restoreParked records whether a parked catalogue
 * returned, and loadLive adopts that one or downloads. Start-up and a successful switch both end
 * in the same round that loads the sections still without data. Coroutines that touch members
 * after an await check a QPointer first, since this object may be deleted meanwhile.
 */
#include "main/catalog_lifecycle.h"

#include <QPointer>
#include <memory>

#include "platform/log.h"
#include "services/async_event.h"
#include "services/catalog_clear_latch.h"
#include "services/catalog_database.h"
#include "services/catalog_section_loader.h"
#include "services/catalog_stash.h"
#include "services/playlist_probe.h"
#include "services/playlist_service.h"
#include "services/playlists_refresh_scheduler.h"
#include "services/playlists_repository.h"
#include "services/prepared/prepared_catalog_service.h"

namespace ombrix {

namespace {

// The loader's way to get an account when it has none set up by a caller: it is installed as
// authCallback in the constructor. Without an active playlist it completes without attaching
// anything.
platform::Task<void> lifecycleAttachActive() {
  std::optional<AuthStatus> auth = CatalogLifecycle::activeAccount();
  if (!auth) co_return;
  platform::Task<void> attach = PlaylistService::instance().attachAuth(*auth);
  co_await attach;
}

// Completes once the loader runs no job (at once when it is idle).
platform::Task<void> lifecycleLoaderIdle() {
  auto& loader = CatalogSectionLoader::instance();
  if (!loader.runningSection()) co_return;
  const auto idle = std::make_shared<AsyncEvent>();
  // Context of the connection below: it dies with this coroutine's frame, which also cuts the
  // connection. Nothing suspends between the check above and the connect, so the wait starts from
  // a loader that is still busy.
  QObject watch;
  QObject::connect(&loader, &CatalogSectionLoader::changed, &watch, [idle, &loader] {
    if (!loader.runningSection()) idle->set();
  });
  co_await idle->wait();
}

// Loads the sections that have no data yet, one after the other; a section the loader is
// busy with is asked for again once it is idle. An M3U playlist fills every section in one
// download (or fails them all at once), so only its first section is asked for: asking for
// the others would download the whole playlist again.

platform::Task<void> lifecycleLoadSections() {
  auto& loader = CatalogSectionLoader::instance();
  // A catalogue reset ends the round: the next owner's round is started by whoever reset it.
  const int resets = loader.resetEpoch();
  for (const CatalogSection section : kCatalogSections) {
    if (resets != loader.resetEpoch()) co_return;
    // The answer for movies decides for each section other than live, and a no ends the whole
    // round instead of skipping one section.
    if (section != CatalogSection::live && !loader.usePreparedFor(CatalogSection::movies)) co_return;
    // Three attempts at most, and a retry only when another job was in the way. If the call
    // returns without data while a job runs, the loop waits for idle and asks again; without data
    // and with an idle loader it counts as a failure and breaks on that attempt, then the next
    // section gets its turn.
    for (int attempt = 0; attempt < 3 && resets == loader.resetEpoch() && !loader.statusOf(section).hasData; ++attempt) {
      co_await loader.ensureSectionLoaded(section);
      if (!loader.runningSection() && !loader.statusOf(section).hasData) break;  // failed: lastError tells
      co_await lifecycleLoaderIdle();
    }
  }
}

platform::Task<ProbeResult> lifecycleProbe(PlaylistEntry entry) {
  // Lives in the coroutine frame, so it outlasts the awaited check, as does the entry taken by
  // value.
  PlaylistProbe probe;
  platform::Task<ProbeResult> check = probe.checkEntry(entry, PlaylistProbe::kDefaultTimeoutMs);
  const ProbeResult verdict = co_await check;
  co_return verdict;
}

platform::Task<void> lifecycleBeforeProbe() {
  auto& loader = CatalogSectionLoader::instance();
  // Waits out a cancellation already under way; it does not start one, so a load that is running
  // normally goes on during the probe.
  if (loader.isCancelling()) co_await loader.cancelAll();
}

}  // namespace

CatalogLifecycle::CatalogLifecycle(QObject* parent) : QObject(parent) {
  _stash = std::make_unique<CatalogStash>(
      CatalogStashPorts::production(CatalogDatabase::instance(), PreparedCatalogService::instance()));
  _switcher = std::make_unique<PlaylistSwitchService>(makePorts());
  auto& loader = CatalogSectionLoader::instance();
  // A callback set earlier is kept. This one is a free function, so it holds no pointer to this
  // object and may stay in the loader after it.
  if (!loader.authCallback) loader.authCallback = lifecycleAttachActive;
  // A parked catalogue whose playlist left the device's list goes.
  connect(&PlaylistsRepository::instance(), &PlaylistsRepository::changed, this, [this] {
    const auto& snapshot = PlaylistsRepository::instance().snapshot();
    // No snapshot means the list is not known yet, which is different from an empty list, so
    // nothing is dropped on it. During a switch the stash is left to the swap.
    if (!snapshot || switching()) return;
    QStringList owners;
    for (const PlaylistEntry& e : snapshot->playlists) owners.append(e.identityKey());
    _stash->dropUnless(owners);
  });
}

CatalogLifecycle::~CatalogLifecycle() = default;

// Builds the account from the repository's active playlist alone and marks it as answered, so no
// device call is needed before a catalogue can be restored or loaded.
std::optional<AuthStatus> CatalogLifecycle::activeAccount() {
  const auto active = PlaylistsRepository::instance().active();
  if (!active) return std::nullopt;
  AuthStatus auth;
  auth.status = AuthStatus::kAnswered;
  return auth.withPlaylist(*active);
}

bool CatalogLifecycle::switching() const { return _switcher->isRunning(); }

void CatalogLifecycle::dismissProgress() {
  _progress.reset();
  emit progressChanged();
}

// Restores the live section from the database first, then loads what is missing. It touches no
// member, only singletons and static helpers, which is why it holds no guard pointer across its
// awaits.
platform::Task<void> CatalogLifecycle::loadAtStartup() {
  auto& playlists = PlaylistService::instance();
  auto& repo = PlaylistsRepository::instance();
  if (!playlists.account()) {
    if (std::optional<AuthStatus> auth = activeAccount()) {
      platform::Task<PlaylistDataPtr> restore = playlists.restoreLiveFromDb(*auth);
      const PlaylistDataPtr restored = co_await restore;
      if (restored) playlists.shrinkCachedToLive();
      // Asked again because an account may have been set while the restore was awaited; one that
      // is there is kept.
      if (!playlists.account()) {
        platform::Task<void> attach = playlists.attachAuth(*auth);
        co_await attach;
      }
      if (const auto active = repo.active()) repo.stampCatalogOwner(active->identityKey());
    }
  }
  // Must come before the round below, which skips sections by their hasData status. It also runs
  // when the latch then stops the loading, so the statuses match the stores either way.
  co_await CatalogSectionLoader::instance().refreshStatuses();
  // The user cleared the catalogue: nothing loads by itself until they ask.
  if (CatalogClearLatch::instance().cleared()) co_return;
  co_await lifecycleLoadSections();
}

void CatalogLifecycle::switchPlaylist(const QString& id, bool force) {
  platform::Task<PlaylistSwitchResult> run = switchTo(id, force);
  Q_UNUSED(run);
}

// Takes the id by value because the frame outlives the caller's reference. If this object is
// deleted during the switch, the result is still returned but no signal is emitted.
platform::Task<PlaylistSwitchResult> CatalogLifecycle::switchTo(QString id, bool force) {
  const QPointer<CatalogLifecycle> self(this);
  platform::Task<PlaylistSwitchResult> run = _switcher->run(id, force);
  const PlaylistSwitchResult result = co_await run;
  if (!self) co_return result;
  emit switched(int(result));
  emit progressChanged();
  // Started without awaiting: the caller gets its result when the switch is over, while the
  // remaining sections go on loading.
  if (result == PlaylistSwitchResult::ok) lifecycleLoadSections();
  co_return result;
}

// Repeats only the load, so it reports through progressChanged and does not emit switched.
platform::Task<PlaylistSwitchResult> CatalogLifecycle::retryLoad() {
  const QPointer<CatalogLifecycle> self(this);
  platform::Task<PlaylistSwitchResult> run = _switcher->retryLoad();
  const PlaylistSwitchResult result = co_await run;
  if (!self) co_return result;
  emit progressChanged();
  if (result == PlaylistSwitchResult::ok) lifecycleLoadSections();
  co_return result;
}

PlaylistSwitchPorts CatalogLifecycle::makePorts() {
  QPointer<CatalogLifecycle> self(this);
  PlaylistSwitchPorts p;
  p.entryById = [](QString id) -> std::optional<PlaylistEntry> {
    const auto& snapshot = PlaylistsRepository::instance().snapshot();
    if (!snapshot) return std::nullopt;
    for (const PlaylistEntry& e : snapshot->playlists) {
      if (e.id == id) return e;
    }
    return std::nullopt;
  };
  p.activeId = [] { return PlaylistsRepository::instance().activeId(); };
  p.beforeProbe = lifecycleBeforeProbe;
  p.probe = lifecycleProbe;
  p.clearCatalog = [self]() -> platform::Task<CatalogClearResult> {
    // These lambdas are plain functions that return a task, so the exception leaves the call
    // itself, before any task exists. Ports without a result to deliver return quietly instead.
    if (!self) throw std::runtime_error("catalogue lifecycle gone");
    return self->clearForSwitch();
  };
  p.applyPlaylist = [self](PlaylistEntry entry) -> platform::Task<void> {
    if (!self) throw std::runtime_error("catalogue lifecycle gone");
    return self->applyEntry(std::move(entry));
  };
  p.loadLive = [self](PlaylistSwitchPorts::LiveProgress progress) -> platform::Task<LiveLoadOutcome> {
    if (!self) throw std::runtime_error("catalogue lifecycle gone");
    return self->loadLive(std::move(progress));
  };
  p.onProgress = [self](std::optional<PlaylistSwitchProgress> progress) {
    if (!self) return;
    self->_progress = std::move(progress);
    emit self->progressChanged();
  };
  p.prepareSwap = [self](std::optional<QString> previousId, PlaylistEntry target, bool force) {
    if (!self) return;
    // A forced switch bypasses the stash in both directions: with force set, clearForSwitch skips
    // swapOut, _incomingSetAside stays false, restoreParked answers false and loadLive downloads.
    self->_swapPrepared = !force;
    self->_incomingSetAside = false;
    self->_restoredCatalogMs.reset();
    // Only a loaded catalogue is parked, under the playlist that owns it.
    const bool liveLoaded = CatalogSectionLoader::instance().statusOf(CatalogSection::live).hasData;
    // The key is the owner stamped on the catalogue, not previousId, which only tells that there
    // was a playlist before. With no live data this is empty while the incoming key is still set,
    // so the swap can bring a catalogue back without parking one.
    self->_swapOutgoing = previousId && liveLoaded ? PlaylistsRepository::instance().catalogOwner() : std::nullopt;
    self->_swapIncoming = target.identityKey();
  };
  p.restoreCatalog = [self](PlaylistEntry) -> platform::Task<bool> {
    if (!self) throw std::runtime_error("catalogue lifecycle gone");
    return self->restoreParked();
  };
  return p;
}

// The order matters: loader jobs are cancelled and preparation writes revoked before the stash
// swap, and the swap comes before the stores are emptied, or there would be nothing left to park.
// After the swap only singletons are used, so the clearing runs to its end even if this object has
// gone.
platform::Task<CatalogClearResult> CatalogLifecycle::clearForSwitch() {
  const QPointer<CatalogLifecycle> self(this);
  auto& loader = CatalogSectionLoader::instance();
  auto& db = CatalogDatabase::instance();
  auto& prepared = PreparedCatalogService::instance();
  auto& playlists = PlaylistService::instance();
  CatalogClearResult result;
  loader.beginReset();
  co_await loader.cancelAll();
  // Running preparations of the old playlist never move their files into place.
  const QStringList vodSections{QStringLiteral("movies"), QStringLiteral("series")};
  for (const QString& section : vodSections) prepared.revokeWrites(section);
  if (self && _swapPrepared && _swapIncoming) {
    platform::Task<StashSwapResult> swap = _stash->swapOut(_swapOutgoing, *_swapIncoming);
    const StashSwapResult swapped = co_await swap;
    if (self) _incomingSetAside = swapped.incomingSetAside;
  }
  try {
    co_await db.clear();
  } catch (const std::exception&) {
    // A failed step is noted and the next ones still run. If the database and the movies section
    // both fail, failedSteps reads "db", "prepared.movies", followed by "verify" if the final
    // check fails too.
    result.failedSteps.append(QStringLiteral("db"));
  }
  for (const QString& section : vodSections) {
    try {
      co_await prepared.deleteSection(section);
    } catch (const std::exception&) {
      result.failedSteps.append(QStringLiteral("prepared.") + section);
    }
  }
  playlists.resetForCatalogClear();
  co_await playlists.removeCatalogCachePrefs();
  loader.resetToVirgin();
  // Checked while the reset is still open; endReset follows only after the answer is in.
  const bool cleared = co_await loader.verifyCleared();
  if (!cleared) result.failedSteps.append(QStringLiteral("verify"));
  loader.endReset();
  co_return result;
}

platform::Task<void> CatalogLifecycle::dropParked() {
  // A request during a switch is ignored, not queued, because the swap may be using the parked
  // files.
  if (!switching()) _stash->deleteAll();
  co_return;
}

platform::Task<void> CatalogLifecycle::nothingParked() { co_return; }

platform::Task<bool> CatalogLifecycle::restoreParked() {
  const QPointer<CatalogLifecycle> self(this);
  // Set only when swapOut found a parked catalogue for the incoming playlist, so a first visit or
  // a forced switch ends here and goes on to the download.
  if (!_incomingSetAside) co_return false;
  platform::Task<StashRestoreResult> restore = _stash->restoreIncoming();
  const StashRestoreResult restored = co_await restore;
  if (!self) co_return false;
  _incomingSetAside = false;
  // loadLive tests this field, so it adopts the catalogue only after a restore that succeeded and
  // brought a time with it.
  _restoredCatalogMs = restored.restored ? restored.catalogMs : std::nullopt;
  co_return restored.restored;
}

// Makes the entry active and stamps it as the catalogue's owner before the account is attached.
// The next prepareSwap reads that stamp to know under which playlist to park.
platform::Task<void> CatalogLifecycle::applyEntry(PlaylistEntry entry) {
  auto& repo = PlaylistsRepository::instance();
  repo.setActive(entry.id);
  repo.stampCatalogOwner(entry.identityKey());
  AuthStatus auth;
  auth.status = AuthStatus::kAnswered;
  const AuthStatus account = auth.withPlaylist(entry);
  platform::Task<void> attach = PlaylistService::instance().attachAuth(account);
  co_await attach;
}

platform::Task<LiveLoadOutcome> CatalogLifecycle::loadLive(PlaylistSwitchPorts::LiveProgress progress) {
  const QPointer<CatalogLifecycle> self(this);
  auto& loader = CatalogSectionLoader::instance();
  auto& playlists = PlaylistService::instance();
  // A parked catalogue came back: adopt it instead of downloading.
  if (_restoredCatalogMs && playlists.account()) {
    // Used up before the await, so a later retry downloads instead of adopting again. The account
    // is copied on the next line because the service may replace its own during the restore.
    _restoredCatalogMs.reset();
    const AuthStatus account = *playlists.account();
    platform::Task<PlaylistDataPtr> restore = playlists.restoreLiveFromDb(account);
    const PlaylistDataPtr restored = co_await restore;
    if (restored) playlists.shrinkCachedToLive();
    co_await loader.refreshStatuses();
    // An adopted catalogue without live data does not end the load: control falls through to the
    // download below.
    if (loader.statusOf(CatalogSection::live).hasData) co_return LiveLoadOutcome::ok;
  }
  QObject relay;  // forwards the loader's live status while this load runs
  connect(&loader, &CatalogSectionLoader::changed, &relay, [progress, &loader] {
    const SectionStatus st = loader.statusOf(CatalogSection::live);
    if (progress) progress(st.stage, st.received, st.total, st.fraction);
  });
  co_await loader.ensureSectionLoaded(CatalogSection::live, true);
  if (loader.statusOf(CatalogSection::live).hasData) co_return LiveLoadOutcome::ok;
  // Tested after hasData and before giving up, so a playlist that reported no live channels is
  // told apart from a load that failed.
  if (loader.liveReportedEmpty()) co_return LiveLoadOutcome::empty;
  co_return LiveLoadOutcome::failed;
}

void CatalogLifecycle::attachRefresh(std::function<platform::Task<void>()> refresh, std::function<bool()> canRun,
                                     std::function<qint64()> lastDeviceCallMs) {
  PlaylistsRefreshScheduler::Hooks hooks;
  hooks.refresh = std::move(refresh);
  QPointer<CatalogLifecycle> self(this);
  // A refresh is refused while a switch runs, after this object is gone, and also when the caller
  // passed no canRun function.
  hooks.canRun = [self, canRun = std::move(canRun)] { return self && !self->switching() && canRun && canRun(); };
  hooks.lastCheckMs = [lastDeviceCallMs = std::move(lastDeviceCallMs)] {
    const qint64 checked = PlaylistsRepository::instance().checkedAtMs();
    // The later of the two times counts. With a list checked at 5000 and a device call at 8000 the
    // result is 8000; without a lastDeviceCallMs function the second value is 0 and the result is
    // 5000.
    return std::max(checked, lastDeviceCallMs ? lastDeviceCallMs() : 0);
  };
  // A second call replaces the scheduler, and its hooks with it.
  _scheduler = std::make_unique<PlaylistsRefreshScheduler>(std::move(hooks));
}

}  // namespace ombrix
