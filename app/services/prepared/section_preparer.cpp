/*
 * Runs a preparation as one coroutine in which each step waits for the one before, since the
 * worker needs both the prelude's categories and a complete raw file. Stages are reported from the
 * coroutine itself, download progress passes a throttle, and the worker's fractions come back
 * through a port that is closed once the worker has ended. An error of the worker is held until
 * the raw file has been removed. An error before that point leaves the raw file to the sweep at
 * the start of the section's next preparation.
 */
#include "services/prepared/section_preparer.h"

#include <QDir>
#include <QFileInfo>

#include <limits>
#include <mutex>

#include "platform/app_dirs.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/worker.h"
#include "services/prepared/prepare_section_worker.h"

namespace ombrix {
namespace {

// Least gap between two download reports. The first report and one with received equal to total
// pass regardless.
constexpr qint64 kDownloadThrottleMs = 200;

// Guards gFactory. The getter answers a copy made under the lock, so a preparer keeps the factory
// it was built with when the default is replaced later.
std::mutex gFactoryMutex;
PreparedSectionSourceFactory gFactory;

// The stage callback and the fraction callback belong to the caller; their errors never
// stop a preparation.
void emitStage(const SectionPreparer::OnStage& onStage, PrepareStage stage, qint64 received = 0, qint64 total = -1) {
  if (!onStage) return;
  try {
    onStage(stage, received, total);
  } catch (...) {
  }
}

platform::Task<PreparedMeta> runWorker(PrepareSectionArgs args) {
  auto working = platform::runInWorker([](PrepareSectionArgs& a) { return prepare_section::run(a); }, std::move(args));
  PreparedMeta meta = co_await working;
  co_return meta;
}

}  // namespace

QString toString(PrepareStage stage) {
  switch (stage) {
    case PrepareStage::checking: return QStringLiteral("checking");
    case PrepareStage::categories: return QStringLiteral("categories");
    case PrepareStage::downloading: return QStringLiteral("downloading");
    case PrepareStage::preparing: return QStringLiteral("preparing");
    case PrepareStage::ready: return QStringLiteral("ready");
  }
  // Reached only by a value outside the enum, which gives a null string.
  return {};
}

void SectionPreparer::setDefaultSourceFactory(PreparedSectionSourceFactory factory) {
  std::lock_guard lock(gFactoryMutex);
  gFactory = std::move(factory);
}

PreparedSectionSourceFactory SectionPreparer::defaultSourceFactory() {
  std::lock_guard lock(gFactoryMutex);
  return gFactory;
}

SectionPreparer::SectionPreparer(PreparedSectionSourceFactory factory) : _factory(std::move(factory)) {}

QString SectionPreparer::rawPathFor(const QString& temporaryDir, const QString& section) {
  return temporaryDir + QStringLiteral("/tvr_") + section + QStringLiteral("_raw.json");
}

void SectionPreparer::sweepRawLeftovers(const QString& temporaryDir, const QString& section) {
  // Leaves out ".json", so a name that goes on differently after "_raw" matches too.
  const QString prefix = QStringLiteral("tvr_") + section + QStringLiteral("_raw");
  QDir dir(temporaryDir);
  if (!dir.exists()) return;
  // QDir leaves hidden and system files out unless they are asked for. Links and subdirectories
  // are not listed, so they stay.
  const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
  for (const QFileInfo& f : files)
    if (f.fileName().startsWith(prefix)) QFile::remove(f.absoluteFilePath());
}

platform::Task<PreparedMeta> SectionPreparer::prepare(PreparedAccount account, bool forceRefresh,
                                                      OnFraction onFraction, OnStage onStage, QString preparedDir,
                                                      QString section, PreparedWriteLease lease) {
  // Everything this needs lives in the frame from here on.
  if (lease.isNull()) lease = PreparedWriteLease::acquire(preparedDir, section);
  // Calling an empty std::function would throw std::bad_function_call; this gives the caller a
  // readable reason instead.
  if (!_factory) throw std::runtime_error("no provider client for the prepared store");
  const std::unique_ptr<PreparedSectionSource> source = _factory(account);

  emitStage(onStage, PrepareStage::checking);
  // Has to come before the prelude fetch, so that a forced refresh drops the section's cache
  // before anything is asked for.
  if (forceRefresh) source->invalidateSectionCache(section);
  emitStage(onStage, PrepareStage::categories);
  auto preludeTask = source->fetchSectionPrelude(section);
  const PreparedSectionPrelude prelude = co_await preludeTask;

  emitStage(onStage, PrepareStage::downloading);
  const QString temporary = platform::AppDirs::temporary();
  QDir().mkpath(temporary);
  // Must run before the download, because the new raw file has a name that this sweep deletes.
  sweepRawLeftovers(temporary, section);
  const QString rawPath = rawPathFor(temporary, section);
  const QString action = source->streamsActionFor(section);
  // Shared because copying a std::function copies its captures: all copies of the callback must
  // see the same last time. The minimum value means that nothing was reported yet.
  auto lastMs = std::make_shared<qint64>(std::numeric_limits<qint64>::min());
  PreparedSectionSource::Progress progress = [onStage, lastMs](qint64 received, qint64 total) {
    const qint64 now = platform::Clock::monotonicMs();
    // The test for the minimum comes first, which also keeps the subtraction from overflowing.
    // With reports at 0, 150 and 210 ms, the second is dropped and the third passes.
    if (*lastMs != std::numeric_limits<qint64>::min() && now - *lastMs < kDownloadThrottleMs && received != total)
      return;
    *lastMs = now;
    emitStage(onStage, PrepareStage::downloading, received, total);
  };
  auto downloading = source->downloadActionToFile(action, rawPath, progress);
  qint64 bytes = co_await downloading;
  // Without category ids there is nothing to ask for one by one, so an empty reply then goes to
  // the worker as it is. The fallback gets the same path, and its byte count replaces the first
  // one.
  if (!prelude.orderedCategoryIds.isEmpty() && source->isEmptyWholeBody(rawPath)) {
    auto fallback = source->downloadSectionPerCategory(action, rawPath, prelude.orderedCategoryIds, section);
    bytes = co_await fallback;
  }

  emitStage(onStage, PrepareStage::preparing);
  platform::ProgressPort<PrepareProgress> port([onFraction](PrepareProgress p) {
    if (!onFraction) return;
    try {
      onFraction(p.stage, p.fraction);
    } catch (...) {
    }
  });
  PrepareSectionArgs args;
  args.rawPath = rawPath;
  args.preparedDir = preparedDir;
  args.section = section;
  // Any section other than "series" is prepared as movies.
  args.kind = section == QLatin1String("series") ? QStringLiteral("series") : QStringLiteral("movie");
  args.categoriesById = prelude.categoriesById;
  args.orderedCategoryIds = prelude.orderedCategoryIds;
  // Drops a single trailing slash; a base that ends in two keeps one.
  args.baseUrl = account.baseUrl.endsWith(u'/') ? account.baseUrl.chopped(1) : account.baseUrl;
  args.username = account.username;
  args.password = account.password;
  args.sourceBytes = bytes;
  args.progressPort = port.sender();
  args.lease = lease;

  // A catch block cannot contain co_await, so the error is kept here and rethrown after the
  // cleanup.
  std::exception_ptr failure;
  PreparedMeta meta;
  try {
    auto working = runWorker(std::move(args));
    meta = co_await working;
    // Reported while the raw file still exists, so this stage does not mean that the task has
    // ended.
    emitStage(onStage, PrepareStage::ready);
  } catch (...) {
    failure = std::current_exception();
  }
  port.close();
  // Unlinking a reply of a few hundred MB takes tens of ms: not on the caller's thread.
  auto removing = platform::runInWorker([](QString& p) { QFile::remove(p); }, rawPath);
  // The task ends only after the removal was tried. Its result is ignored, as a file left behind
  // falls to the next sweep.
  co_await removing;
  if (failure) std::rethrow_exception(failure);
  co_return meta;
}

}  // namespace ombrix
