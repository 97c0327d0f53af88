/*
 * Clears the cached catalogue by running a fixed sequence of named steps, each with its own time
 * limit, and reports which of them failed. The steps are functions held in CacheResetPorts, and
 * production() binds them to the real services. A failing step does not stop the later ones, and
 * an unset port counts as a step that succeeded. The sequence runs between beginReset and endReset
 * and closes with a check that the data is gone. Callers that arrive during a run share its
 * result, and the state is reference-counted because a run can outlive the service object.
 */
#include "services/catalog/cache_reset_service.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "platform/app_dirs.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/worker.h"
#include "platform/async_wait.h"
#include "services/backend/cache_service.h"
#include "services/catalog/catalog_clear_latch.h"
#include "services/catalog/catalog_database.h"
#include "services/catalog/catalog_section_loader.h"
#include "services/catchup/catchup_availability.h"
#include "services/playlists/playlist_service.h"
#include "services/prepared/prepared_catalog_service.h"
#include "platform/shared_result.h"
#include "services/storage/storage_service.h"
#include "utils/app_paths.h"

namespace ombrix {

using platform::Task;

// ---- leftover files ---------------------------------------------------------------------------

bool isCatalogRawLeftover(const QString& name) {
  // Anchored at the start only, so any suffix matches: "tvr_movies_raw" and "tvr_xc_movie_raw_2"
  // both do. The xc form uses the singular "movie", so "tvr_xc_movies_raw" does not match.
  static const QRegularExpression re(QStringLiteral("^tvr_(?:(?:movies|series|live)|xc_(?:live|movie|series))_raw"));
  return re.match(name).hasMatch();
}

bool isEpgXmlLeftover(const QString& name) {
  // The whole name must fit: "epg_12.xml" and "epg_12.xml.part" match, "epg_.xml" does not.
  static const QRegularExpression re(QStringLiteral("^epg_\\d+\\.xml(?:\\.part)?$"));
  return re.match(name).hasMatch();
}

// There is no prefix to narrow this down, so the rule belongs only with a directory whose ".part"
// files are all temporary.
bool isPreparedPartFile(const QString& name) { return name.endsWith(QLatin1String(".part")); }

bool isEpgKezTmpLeftover(const QString& name) {
  static const QRegularExpression re(QStringLiteral("^.+\\.kez\\.tmp$"));
  return re.match(name).hasMatch();
}

namespace {

// Ten minutes. A younger file may still be being written, so the sweep leaves it.
constexpr qint64 kOrphanAgeMs = 600'000;

// Deletes matching files last modified strictly before limitMs and returns how many went. With the
// clock at 1,000,000 the limit is 400,000: a file stamped 399,999 is removed, one stamped 400,000
// stays. Subdirectories are not entered and symbolic links are skipped.
int resetSweepBefore(const QList<OrphanRule>& rules, qint64 limitMs) {
  int removed = 0;
  for (const OrphanRule& rule : rules) {
    if (rule.dir.isEmpty() || !rule.test) continue;
    const QDir dir(rule.dir);
    if (!dir.exists()) continue;
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::System);
    for (const QFileInfo& entry : entries) {
      // Guarded per file, so one that throws does not keep the rest from being swept.
      try {
        if (!entry.isFile() || entry.isSymLink() || !rule.test(entry.fileName())) continue;
        const QDateTime modified = entry.lastModified();
        // A file without a valid time has no known age and is kept.
        if (!modified.isValid() || modified.toMSecsSinceEpoch() >= limitMs) continue;
        if (QFile::remove(entry.absoluteFilePath())) ++removed;
      } catch (...) {
      }
    }
  }
  return removed;
}

}  // namespace

// Runs on the calling thread; the reset itself sweeps in a worker through resetProdSweep.
int sweepOrphanFiles(const QList<OrphanRule>& rules) {
  return resetSweepBefore(rules, platform::Clock::nowMs() - kOrphanAgeMs);
}

// Each directory is looked up on its own: an empty path or an exception drops only the rules for
// that directory and keeps those already gathered.
Task<QList<OrphanRule>> defaultOrphanRules() {
  QList<OrphanRule> rules;
  const QString temp = platform::AppDirs::temporary();
  if (!temp.isEmpty()) {
    rules << OrphanRule{temp, isCatalogRawLeftover};
    rules << OrphanRule{temp, isEpgXmlLeftover};
  }
  try {
    const QString prepared = PreparedCatalogService::instance().dirPath();
    if (!prepared.isEmpty()) rules << OrphanRule{prepared, isPreparedPartFile};
  } catch (...) {
  }
  try {
    Task<QString> lookup = AppPaths::noBackupDir();
    const QString noBackup = co_await lookup;
    if (!noBackup.isEmpty()) rules << OrphanRule{noBackup, isEpgKezTmpLeftover};
  } catch (...) {
  }
  co_return rules;
}

// ---- production ports -------------------------------------------------------------------------

namespace {

Task<void> resetProdCancel(CatalogSectionLoader* loader) {
  Task<void> cancel = loader->cancelAll();
  co_await cancel;
}

Task<void> resetProdMigration() {
  const AsyncEventPtr running = PlaylistService::instance().legacyMigration();
  // No migration, or one already finished, needs no wait. Otherwise the wait is bounded, so a
  // stuck migration cannot hold up the reset.
  if (!running || running->isSet()) co_return;
  Task<void> wait = waitAtMost(running, CacheResetService::kMigrationWaitMs);
  co_await wait;
}

void resetMemoryPart(const std::function<void()>& part) {
  try {
    if (part) part();
  } catch (const std::exception& e) {
    platform::logLine("CacheReset", QStringLiteral("memory reset part failed: %1").arg(QString::fromUtf8(e.what())),
                      platform::LogLevel::Warning);
  } catch (...) {
    platform::logLine("CacheReset", QStringLiteral("memory reset part failed: unknown error"),
                      platform::LogLevel::Warning);
  }
}

// Each part has its own guard, so an exception in one is logged and the next still runs. Such a
// failure does not mark the "memory" step as failed.
Task<void> resetProdMemory(CatalogSectionLoader* loader, std::function<void()> afterMemoryReset) {
  resetMemoryPart([] { PlaylistService::instance().resetForCatalogClear(); });
  resetMemoryPart([loader] { loader->resetToVirgin(); });
  resetMemoryPart([] { CatchupAvailability::instance().reset(); });
  resetMemoryPart(afterMemoryReset);
  co_return;
}

Task<void> resetProdReaders() {
  for (const QString& section : CacheResetService::kPreparedSections) {
    Task<void> drop = PreparedCatalogService::instance().invalidate(section);
    co_await drop;
  }
}

Task<void> resetProdDeletePrepared(QString section) {
  Task<void> del = PreparedCatalogService::instance().deleteSection(section);
  co_await del;
}

Task<void> resetProdSweep() {
  Task<QList<OrphanRule>> lookup = defaultOrphanRules();
  const QList<OrphanRule> rules = co_await lookup;
  // Fixed before the job is queued, so time spent waiting for a worker does not bring younger
  // files within reach.
  const qint64 limit = platform::Clock::nowMs() - kOrphanAgeMs;
  Task<int> sweep = platform::runInWorker([rules, limit] { return resetSweepBefore(rules, limit); });
  const int removed = co_await sweep;
  if (removed > 0)
    platform::logLine("CacheReset", QStringLiteral("swept %1 leftover files").arg(removed));
}

Task<void> resetProdPrefs() {
  Task<void> remove = PlaylistService::instance().removeCatalogCachePrefs();
  co_await remove;
  StorageService::instance().clearLastUpdated();
}

}  // namespace

CacheResetPorts CacheResetPorts::production(Step epg, Step dropStash, CatalogSectionLoader& loader,
                                            std::function<void()> afterMemoryReset, Step stash) {
  // The ports keep this raw pointer, so the loader must outlive them and any run still using them.
  CatalogSectionLoader* l = &loader;
  CacheResetPorts p;
  p.latch = [] { return CatalogClearLatch::instance().set(); };
  p.beginReset = [l] { l->beginReset(); };
  p.endReset = [l] { l->endReset(); };
  // These lambdas are not coroutines but return the task of a free function. A coroutine's
  // parameters are stored in its frame, whereas a lambda's captures stay in the closure and could
  // vanish before the task ends.
  p.cancel = [l] { return resetProdCancel(l); };
  p.migration = resetProdMigration;
  p.memory = [l, afterMemoryReset = std::move(afterMemoryReset)] { return resetProdMemory(l, afterMemoryReset); };
  p.readers = resetProdReaders;
  p.deletePrepared = resetProdDeletePrepared;
  p.db = [] { return CatalogDatabase::instance().clearAll(); };
  p.dbReset = [] { return CatalogDatabase::instance().hardReset(); };
  p.legacyFile = [] { return PlaylistService::instance().clearCacheFile(); };
  p.httpCache = [] { return CacheService::instance().invalidateAll(); };
  p.sweep = resetProdSweep;
  p.prefs = resetProdPrefs;
  p.verify = [l] { return l->verifyCleared(); };
  p.epg = std::move(epg);
  p.stash = std::move(stash);
  p.dropStash = std::move(dropStash);
  return p;
}

// ---- the run ----------------------------------------------------------------------------------

struct CacheResetService::State {
  CacheResetPorts ports;
  int stepTimeoutMs = kStepTimeoutMs;
  SharedResult<CatalogClearResult> running;
  // Duration of each step of the latest run in milliseconds, failed steps included. While a run is
  // going on it holds the steps finished so far.
  QList<std::pair<QString, qint64>> timings;
};

namespace {

using ResetState = std::shared_ptr<CacheResetService::State>;

// Gives every step a value to return, so that resetStep can tell a finished step from one that ran
// out of time. The parameter keeps op alive for as long as the work runs.
Task<bool> resetGuarded(std::function<Task<void>()> op) {
  if (op) {
    Task<void> work = op();
    co_await work;
  }
  co_return true;
}

QString resetFailureText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
  }
  return QStringLiteral("unknown error");
}

// Runs one step within the time limit; true on success. A failure is logged and, when
// `record`, named in failed (under recordAs when given).
Task<bool> resetStep(ResetState st, QString name, std::function<Task<void>()> op, QStringList* failed,
                     bool record = true, QString recordAs = {}) {
  const qint64 started = platform::Clock::monotonicMs();
  QString error;
  bool ok = false;
  try {
    auto shared = SharedResult<bool>::start(resetGuarded(std::move(op)));
    // Only the wait is limited: nothing here cancels the operation, so it may still be going on
    // when the next step starts. A limit of zero or less is raised to 1 ms.
    auto waiting = shared.getWithin(std::max(st->stepTimeoutMs, 1));
    const std::optional<bool> done = co_await waiting;
    ok = done.has_value();
    if (!ok) error = QStringLiteral("timed out after %1 ms").arg(st->stepTimeoutMs);
  } catch (...) {
    error = resetFailureText(std::current_exception());
  }
  st->timings.append({name, platform::Clock::monotonicMs() - started});
  if (ok) co_return true;
  if (record) failed->append(recordAs.isEmpty() ? name : recordAs);
  // Shortens the text for the log only; the failed list holds step names, not messages.
  if (error.size() > CacheResetService::kMaxLoggedFailure) error.truncate(CacheResetService::kMaxLoggedFailure);
  platform::logLine("CacheReset", QStringLiteral("%1 failed: %2").arg(name, error), platform::LogLevel::Warning);
  co_return false;
}

// For the calls that open and close the reset: a missing or throwing one must not keep the steps
// from running or the result from being returned.
void resetCallQuietly(const std::function<void()>& fn) {
  try {
    if (fn) fn();
  } catch (...) {
  }
}

Task<void> resetVerifyInto(std::function<Task<bool>()> verify, std::shared_ptr<bool> answer) {
  // Without a verify port the answer keeps its initial true, so the check counts as passed.
  if (!verify) co_return;
  Task<bool> check = verify();
  *answer = co_await check;
}

struct ResetStepDef {
  QString name;
  std::function<Task<void>()> op;
  bool record = true;
};

Task<void> resetRunList(ResetState st, QList<ResetStepDef> steps, QStringList* failed) {
  for (const ResetStepDef& def : steps) {
    // The result is ignored on purpose: the steps run strictly one after another, and a failure is
    // already noted by resetStep.
    Task<bool> step = resetStep(st, def.name, def.op, failed, def.record);
    co_await step;
  }
}

Task<CatalogClearResult> resetRunSteps(ResetState st) {
  QStringList failed;
  st->timings.clear();
  // A copy held in this frame, so the functions stay valid for the whole run.
  const CacheResetPorts p = st->ports;
  resetCallQuietly(p.beginReset);
  try {
    // The order matters: loads are cancelled and a running migration is given time to finish
    // before memory, files and database are emptied, so that they do not write old data back
    // afterwards.
    QList<ResetStepDef> first{{QStringLiteral("latch"), p.latch},
                              {QStringLiteral("cancel"), p.cancel},
                              {QStringLiteral("migration"), p.migration},
                              {QStringLiteral("memory"), p.memory},
                              {QStringLiteral("readers"), p.readers},
                              // Losing a parked catalogue is harmless: logged only.
                              {QStringLiteral("stash"), p.stash, false},
                              {QStringLiteral("stash.drop"), p.dropStash, false}};
    for (const QString& section : CacheResetService::kPreparedSections) {
      std::function<Task<void>()> del;
      // The section is captured by value for each step. Without a port the function stays empty,
      // and the step passes.
      if (p.deletePrepared) del = [fn = p.deletePrepared, section] { return fn(section); };
      first.append(ResetStepDef{QStringLiteral("prepared.") + section, del});
    }
    first.append(ResetStepDef{QStringLiteral("epg"), p.epg});
    Task<void> runFirst = resetRunList(st, first, &failed);
    co_await runFirst;

    // A database that cannot be emptied is deleted; only that failing marks "db".
    Task<bool> clearDb = resetStep(st, QStringLiteral("db"), p.db, &failed, false);
    const bool cleared = co_await clearDb;
    // If clearing fails but the hard reset works, "db" is not reported. If both fail, "db" appears
    // once, while the log and the timings name the second step "dbReset".
    if (!cleared) {
      Task<bool> hardReset = resetStep(st, QStringLiteral("dbReset"), p.dbReset, &failed, true, QStringLiteral("db"));
      co_await hardReset;
    }

    const QList<ResetStepDef> rest{{QStringLiteral("legacyFile"), p.legacyFile},
                                   {QStringLiteral("httpCache"), p.httpCache},
                                   {QStringLiteral("sweep"), p.sweep},
                                   {QStringLiteral("prefs"), p.prefs}};
    Task<void> runRest = resetRunList(st, rest, &failed);
    co_await runRest;

    // Shared rather than a plain local: a check that timed out may still write its answer after
    // this function has returned.
    auto answer = std::make_shared<bool>(true);
    std::function<Task<void>()> verify = [fn = p.verify, answer] { return resetVerifyInto(fn, answer); };
    Task<bool> verifyStep = resetStep(st, QStringLiteral("verify"), verify, &failed);
    const bool verified = co_await verifyStep;
    // An exception or timeout has already added "verify" through resetStep and leaves verified
    // false, so the name is added here only for a check that ended with the answer false.
    if (verified && !*answer) failed.append(QStringLiteral("verify"));
  } catch (...) {
    // Steps never throw; anything else still closes the gate below.
  }
  // Outside the try block, so it is reached on failure too and each beginReset gets its endReset.
  resetCallQuietly(p.endReset);
  CatalogClearResult result;
  result.failedSteps = failed;
  platform::logLine("CacheReset", result.toString());
  co_return result;
}

}  // namespace

CacheResetService::CacheResetService(CacheResetPorts ports, int stepTimeoutMs) : _state(std::make_shared<State>()) {
  _state->ports = std::move(ports);
  _state->stepTimeoutMs = stepTimeoutMs;
}

CacheResetService::~CacheResetService() = default;

// The result is null until the first run and stays stored after a run ends, so both conditions are
// needed.
bool CacheResetService::isRunning() const { return !_state->running.isNull() && !_state->running.isDone(); }

QList<std::pair<QString, qint64>> CacheResetService::lastTimings() const { return _state->timings; }

Task<CatalogClearResult> CacheResetService::run() {
  // One run at a time: later callers wait for the same outcome.
  if (!isRunning()) _state->running = SharedResult<CatalogClearResult>::start(resetRunSteps(_state));
  // A local copy, so this caller keeps the outcome of its own run even if another starts
  // meanwhile. After the wait no member is used.
  const SharedResult<CatalogClearResult> shared = _state->running;
  try {
    Task<CatalogClearResult> waiting = shared.get();
    CatalogClearResult result = co_await waiting;
    co_return result;
  } catch (...) {
    // An exception is turned into a result that names "reset", so callers have a single way to
    // learn of a failure.
    CatalogClearResult result;
    result.failedSteps << QStringLiteral("reset");
    co_return result;
  }
}

}  // namespace ombrix
