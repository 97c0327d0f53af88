#pragma once
// Empties every catalogue cache in a fixed order of named steps: the in-memory catalogue and
// section states, the prepared movie and series stores, the guide, catalog.db (a failed
// clear falls back to deleting the file), legacy cache files and preferences, the provider
// response cache and leftover temporary files. Each step has a time limit and a failing step
// never stops the others; the result names the steps that failed. Concurrent callers share
// the one run in progress. Everything is reached through CacheResetPorts, so tests can run
// the service against real stores of their own.
//
// UI loop only.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "platform/async.h"
#include "services/playlists/playlist_switch_service.h"

namespace ombrix {

class CatalogSectionLoader;

// The operations a reset runs, one per step. A port that throws (at once or when awaited)
// fails its step; an empty port succeeds without doing anything.
struct CacheResetPorts {
  using Step = std::function<platform::Task<void>()>;

  Step latch;
  std::function<void()> beginReset;  // before the first step; a failure is ignored
  std::function<void()> endReset;    // after the last step, always; a failure is ignored
  Step cancel;
  Step migration;
  Step memory;
  Step readers;
  std::function<platform::Task<void>(QString section)> deletePrepared;
  Step db;
  Step dbReset;
  Step legacyFile;
  Step httpCache;
  Step sweep;
  Step prefs;
  std::function<platform::Task<bool>()> verify;  // true when no section holds data
  Step epg;
  Step stash;
  Step dropStash;

  // The process-wide services; the guide clear, the stash steps and the after-memory-reset
  // hook come from the caller (the application state).
  static CacheResetPorts production(Step epg, Step dropStash, CatalogSectionLoader& loader,
                                    std::function<void()> afterMemoryReset, Step stash);
};

// A directory and the test a file name in it must pass to be swept.
struct OrphanRule {
  QString dir;
  std::function<bool(const QString& name)> test;
};

// Leftovers of interrupted downloads and writes, by file name (last path segment).
bool isCatalogRawLeftover(const QString& name);
bool isEpgXmlLeftover(const QString& name);
bool isPreparedPartFile(const QString& name);
bool isEpgKezTmpLeftover(const QString& name);

// Deletes the plain files (not recursive) that pass their rule and were last modified more
// than 600 s ago; answers the count. Unreadable directories and files are skipped.
int sweepOrphanFiles(const QList<OrphanRule>& rules);
// The temporary directory (raw section and guide downloads), the prepared store (".part")
// and the no-backup directory (unfinished guide files); a directory that cannot be found
// is left out.
platform::Task<QList<OrphanRule>> defaultOrphanRules();

class CacheResetService {
public:
  static constexpr int kStepTimeoutMs = 150'000;
  static constexpr int kMigrationWaitMs = 5'000;
  static constexpr int kMaxLoggedFailure = 160;
  static inline const QStringList kPreparedSections{QStringLiteral("movies"), QStringLiteral("series")};

  explicit CacheResetService(CacheResetPorts ports, int stepTimeoutMs = kStepTimeoutMs);
  ~CacheResetService();
  CacheResetService(const CacheResetService&) = delete;
  CacheResetService& operator=(const CacheResetService&) = delete;

  // Runs the reset, or joins the one in progress. Never throws.
  platform::Task<CatalogClearResult> run();
  bool isRunning() const;
  // Elapsed milliseconds of each step of the last run (diagnostics).
  QList<std::pair<QString, qint64>> lastTimings() const;

  struct State;

private:
  std::shared_ptr<State> _state;
};

}  // namespace ombrix
