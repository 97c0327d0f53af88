/*
 * Parks and restores a catalogue by renaming its files between the live places and three
 * directories under "stash": "tmp", "slot" and "incoming". swapOut renames a fresh slot to
 * "incoming", then park fills "tmp" with the outgoing catalogue and renames it to "slot";
 * restoreIncoming brings "incoming" back to the live places. A stash.json marker identifies each
 * directory, so the state is read from disk and outlasts the process. In memory, _preparedOwner
 * links a prepareOut to the park that follows. restoreParked and restoreKept rename the directory
 * they find to "incoming" and then share restoreIncoming.
 */
#include "services/catalog/catalog_stash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <algorithm>

#include "platform/app_dirs.h"
#include "platform/clock.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/async_wait.h"
#include "services/catalog/catalog_database.h"
#include "services/prepared/prepared_catalog_service.h"

namespace ombrix {

namespace {

void stashLog(const QString& text) { platform::logLine("Stash", text, platform::LogLevel::Warning); }

// Rethrows the stored exception to reach its type. The pointer must not be null, so callers test
// it first.
QString stashErrorText(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return QString::fromUtf8(x.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

// Removes a directory tree (links are removed, never followed).
void stashDeleteDir(const QString& path) {
  const QFileInfo info(path);
  // The link test comes before exists(), which looks through a link and reports false for a
  // dangling one; such a link would otherwise stay in place.
  if (info.isSymLink()) {
    if (!QFile::remove(path)) stashLog(QStringLiteral("delete failed: %1").arg(path));
    return;
  }
  // An absent directory is no failure and logs nothing, so callers delete without checking first.
  if (!info.exists()) return;
  if (!QDir(path).removeRecursively()) stashLog(QStringLiteral("delete failed: %1").arg(path));
}

// A plain file (not a link) or nothing.
bool isPlainFile(const QString& path) {
  const QFileInfo info(path);
  return info.exists() && !info.isSymLink() && info.isFile();
}

// exists() and isDir() answer for a link's target, so the separate link test is what makes a
// linked directory count as none.
bool isPlainDir(const QString& path) {
  const QFileInfo info(path);
  return info.exists() && !info.isSymLink() && info.isDir();
}

// Turns a refused rename into an exception, so one catch in the caller handles it. The rename does
// not overwrite: an existing target makes it fail, and callers clear the target first.
void renameOrThrow(const QString& from, const QString& to) {
  if (!QDir().rename(from, to)) throw std::runtime_error("rename failed");
}

// The prepared files of a directory, ".part" files left out.
QStringList preparedFilesIn(const QString& dir) {
  QStringList out;
  if (!isPlainDir(dir)) return out;
  for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name)) {
    // Needs its own test, because the name pattern allows further dots: "movies.x.part" would
    // match it.
    if (name.endsWith(QLatin1String(".part"))) continue;
    if (CatalogStash::isPreparedFileName(name) && isPlainFile(QDir(dir).filePath(name))) out.append(name);
  }
  return out;
}

// Shared by moveWithLimit, which sets abandoned when its wait runs out, and stashRunMove, which
// fills in moved and then sets done. moved means something only once done is set.
struct StashMoveState {
  AsyncEventPtr done = std::make_shared<AsyncEvent>();
  bool abandoned = false;
  bool moved = false;
};

// Holds the state by shared pointer, so it stays valid after moveWithLimit has given up. A
// std::exception counts as not moved and still reaches done->set(); otherwise the waiter would sit
// out the whole limit.
platform::Task<void> stashRunMove(platform::Task<bool> move, std::shared_ptr<StashMoveState> state) {
  try {
    state->moved = co_await move;
  } catch (const std::exception& e) {
    stashLog(QStringLiteral("database move failed: %1").arg(QString::fromUtf8(e.what())));
    state->moved = false;
  }
  state->done->set();
}

platform::Task<void> stashReleasePrepared(PreparedCatalogService* prepared) {
  co_await prepared->invalidate(QStringLiteral("movies"));
  co_await prepared->invalidate(QStringLiteral("series"));
}

}  // namespace

// The ports capture plain pointers, so the database and the prepared service must outlive the
// CatalogStash that holds these ports.
CatalogStashPorts CatalogStashPorts::production(CatalogDatabase& db, PreparedCatalogService& prepared) {
  CatalogDatabase* d = &db;
  PreparedCatalogService* p = &prepared;
  CatalogStashPorts ports;
  ports.noBackupDir = [] { return platform::AppDirs::noBackup(); };
  ports.preparedDir = [p] { return p->dirPath(); };
  ports.moveDbOut = [d](QString target, CancelTest cancelled) { return d->moveFileOut(std::move(target), std::move(cancelled)); };
  ports.moveDbIn = [d](QString source, CancelTest cancelled) { return d->moveFileIn(std::move(source), std::move(cancelled)); };
  ports.releasePrepared = [p] { return stashReleasePrepared(p); };
  ports.now = [] { return platform::Clock::nowMs(); };
  return ports;
}

CatalogStash::CatalogStash(CatalogStashPorts ports, qint64 maxAgeMs, qint64 maxBytes, int moveLimitMs)
    : _ports(std::move(ports)), _maxAgeMs(maxAgeMs), _maxBytes(maxBytes), _moveLimitMs(moveLimitMs) {}

QString CatalogStash::stashDir() const { return QDir(_ports.noBackupDir()).filePath(QStringLiteral("stash")); }

// At least one character must follow the dot, and the case counts: "movies.x" and "series.x.meta"
// pass, "movies." and "Movies.x" do not. A slash is not in the set, so a path does not match.
bool CatalogStash::isPreparedFileName(const QString& name) {
  static const QRegularExpression pattern(QStringLiteral("^(movies|series)\\.[A-Za-z0-9.]+$"));
  return pattern.match(name).hasMatch();
}

// Strict about what identifies a catalogue: "v" must be the integer 1, "owner" a non-empty string
// and "catalogMs" an integer, or the directory counts as unmarked. The other fields
// writeParkMarker stores, such as "bytes" and "files", are not checked here.
std::optional<CatalogStash::Marker> CatalogStash::readMarker(const QString& dir) {
  const QString path = QDir(dir).filePath(QStringLiteral("stash.json"));
  if (!isPlainFile(path)) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // Reads at most 64 KiB, so a damaged or oversized file cannot fill memory.
  const std::optional<platform::OJson> doc = platform::parseJson(file.read(65536));
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto v = doc->find("v");
  const auto owner = doc->find("owner");
  const auto catalogMs = doc->find("catalogMs");
  if (v == doc->end() || !v->is_number_integer() || v->get<qint64>() != 1) return std::nullopt;
  if (owner == doc->end() || !owner->is_string() || owner->get<std::string>().empty()) return std::nullopt;
  if (catalogMs == doc->end() || !catalogMs->is_number_integer()) return std::nullopt;
  Marker marker{platform::toQ(owner->get<std::string>()), catalogMs->get<qint64>(), std::nullopt};
  const auto kept = doc->find("keptFor");
  // An empty or wrongly typed "keptFor" leaves the marker valid, just not kept for a playlist.
  if (kept != doc->end() && kept->is_string() && !kept->get<std::string>().empty()) {
    marker.keptFor = platform::toQ(kept->get<std::string>());
  }
  return marker;
}

// Runs one database move, outwards or inwards, and waits for it at most _moveLimitMs. False covers
// a refused move, one that threw a std::exception and one that ran out of time, so callers treat
// them alike.
platform::Task<bool> CatalogStash::moveWithLimit(bool out, QString path) {
  auto state = std::make_shared<StashMoveState>();
  CatalogStashPorts::CancelTest cancelled = [state] { return state->abandoned; };
  platform::Task<bool> move = out ? _ports.moveDbOut(path, cancelled) : _ports.moveDbIn(path, cancelled);
  stashRunMove(std::move(move), state);
  AsyncEventPtr done = state->done;
  co_await waitAtMost(done, _moveLimitMs);
  // The event tells a finished move from an expired wait. On expiry the cancel test given to the
  // move starts to answer true; the move's coroutine shares the state and may still finish after
  // this returns.
  if (!state->done->isSet()) {
    state->abandoned = true;
    co_return false;
  }
  const bool moved = state->moved;
  co_return moved;
}

// Age counts from catalogMs, the database file's modification time recorded by planPark, not from
// the moment of parking. With the default limit of 86400000 ms, an age of 86399999 is fresh and
// 86400000 is not.
bool CatalogStash::holdsFresh(const QString& owner) const {
  try {
    const QString slot = QDir(stashDir()).filePath(QStringLiteral("slot"));
    // The stash directory is tested as well, since a slot reached through a linked stash would
    // itself look like a plain directory.
    if (QFileInfo(stashDir()).isSymLink() || !isPlainDir(slot)) return false;
    const std::optional<Marker> marker = readMarker(slot);
    return marker && marker->owner == owner && _ports.now() - marker->catalogMs < _maxAgeMs &&
           isPlainFile(QDir(slot).filePath(QStringLiteral("catalog.db")));
  } catch (const std::exception& e) {
    stashLog(QStringLiteral("holdsFresh failed: %1").arg(QString::fromUtf8(e.what())));
    return false;
  }
}

// Empties the slot before a park, by renaming it to "incoming" when it holds a fresh catalogue of
// the target and by deleting it otherwise. The rename needs "incoming" to be free, which swapOut
// sees to beforehand.
platform::Task<bool> CatalogStash::setAside(QString incoming) {
  const QString stash = stashDir();
  const QString slot = QDir(stash).filePath(QStringLiteral("slot"));
  if (!isPlainDir(slot)) {
    stashDeleteDir(slot);  // a link in its place goes
    co_return false;
  }
  if (holdsFresh(incoming)) {
    if (QDir().rename(slot, QDir(stash).filePath(QStringLiteral("incoming")))) co_return true;
    stashLog(QStringLiteral("set aside failed: rename failed"));
  }
  // Reached for a stale slot, one of another owner, and a fresh one whose rename failed; in the
  // last case the target has to be loaded anew.
  stashDeleteDir(slot);
  co_return false;
}

// Only looks at the disk and changes nothing, so prepareOut and park can each call it.
std::optional<CatalogStash::ParkPlan> CatalogStash::planPark() const {
  ParkPlan plan;
  plan.dbFile = QDir(_ports.noBackupDir()).filePath(QStringLiteral("catalog.db"));
  if (!isPlainFile(plan.dbFile)) return std::nullopt;
  plan.preparedDir = _ports.preparedDir();
  plan.prepared = preparedFilesIn(plan.preparedDir);
  plan.total = QFileInfo(plan.dbFile).size();
  for (const QString& name : plan.prepared) plan.total += QFileInfo(QDir(plan.preparedDir).filePath(name)).size();
  // A total equal to the limit still fits: a database of 300000000 bytes with 14572800 bytes of
  // prepared files makes exactly the default 314572800 and is parked, one byte more is not.
  if (plan.total > _maxBytes) return std::nullopt;
  // The file's modification time stands for the catalogue's age and travels in the marker, so
  // parking does not make an old catalogue look new.
  plan.catalogMs = QFileInfo(plan.dbFile).lastModified().toMSecsSinceEpoch();
  return plan;
}

void CatalogStash::writeParkMarker(const ParkPlan& plan, const QString& owner, const std::optional<QString>& keptFor) {
  const QString tmp = QDir(stashDir()).filePath(QStringLiteral("tmp"));
  // One call makes the stash, "tmp" and "tmp/prepared", so park needs no further directory for its
  // renames.
  if (!QDir().mkpath(QDir(tmp).filePath(QStringLiteral("prepared")))) throw std::runtime_error("cannot create the stash");
  QStringList files{QStringLiteral("catalog.db")};
  for (const QString& name : plan.prepared) files.append(QStringLiteral("prepared/") + name);
  platform::OJson marker = platform::OJson::object();
  marker["v"] = 1;
  marker["owner"] = platform::toStd(owner);
  marker["savedAtMs"] = _ports.now();
  marker["catalogMs"] = plan.catalogMs;
  marker["bytes"] = plan.total;
  platform::OJson list = platform::OJson::array();
  for (const QString& f : files) list.push_back(platform::toStd(f));
  marker["files"] = list;
  if (keptFor && !keptFor->isEmpty()) marker["keptFor"] = platform::toStd(*keptFor);
  // Written under a ".part" name and renamed when complete: a kill during the write leaves no
  // stash.json, and readMarker then sees an unmarked directory instead of half a marker.
  const QString partPath = QDir(tmp).filePath(QStringLiteral("stash.json.part"));
  QFile part(partPath);
  const auto refused = [&part](const char* what) {
    // The system's own words ("No space left on device") say why.
    return std::runtime_error(std::string(what) + ": " + part.errorString().toStdString());
  };
  if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw refused("cannot write the marker");
  const std::string text = platform::dumpJson(marker);
  // The flush is checked too, because writes are buffered and a full disk may show up only there.
  if (part.write(text.data(), qint64(text.size())) != qint64(text.size()) || !part.flush()) {
    throw refused("cannot write the marker");
  }
  // Closed before the rename, as some systems refuse to rename an open file.
  part.close();
  renameOrThrow(partPath, QDir(tmp).filePath(QStringLiteral("stash.json")));
}

// _preparedOwner is cleared first and set only once the marker is on disk, so after an early
// return or a failure park writes its own marker.
std::optional<QString> CatalogStash::prepareOut(std::optional<QString> outgoing, QString incoming,
                                                std::optional<QString> keptFor) {
  _preparedOwner.reset();
  if (!outgoing || outgoing->isEmpty() || *outgoing == incoming) return std::nullopt;
  const QString tmp = QDir(stashDir()).filePath(QStringLiteral("tmp"));
  try {
    // Planned before anything is deleted, so with nothing to park the stash is left as it was.
    const std::optional<ParkPlan> plan = planPark();
    if (!plan) return std::nullopt;
    // A link in place of the stash goes first; otherwise the marker would be written wherever it
    // points.
    if (QFileInfo(stashDir()).isSymLink()) stashDeleteDir(stashDir());
    stashDeleteDir(tmp);
    writeParkMarker(*plan, *outgoing, keptFor);
    _preparedOwner = outgoing;
    return std::nullopt;
  } catch (const std::exception& e) {
    const QString why = QString::fromUtf8(e.what());
    stashLog(QStringLiteral("save failed before the switch: %1").arg(why));
    stashDeleteDir(tmp);
    return why;
  }
}

// Moves the live catalogue into "tmp" and, once it is complete, turns "tmp" into the slot. The
// previous slot is deleted only at that last step.
platform::Task<bool> CatalogStash::park(QString owner, std::optional<QString> keptFor) {
  const QString stash = stashDir();
  const QString tmp = QDir(stash).filePath(QStringLiteral("tmp"));
  // The marker on disk is reused only if it was prepared for this same owner and still reads as
  // valid. The reset below makes the preparation good for one park.
  const bool prepared = _preparedOwner == owner && readMarker(tmp).has_value();
  _preparedOwner.reset();
  // Planned afresh, so the prepared files to move are those on disk now, not those seen by
  // prepareOut.
  const std::optional<ParkPlan> plan = planPark();
  if (!plan) co_return false;
  std::exception_ptr failure;
  bool parked = false;
  try {
    // The marker goes first: a kill between the moves below leaves a directory the next start
    // can still recognise and put back.
    if (!prepared) writeParkMarker(*plan, owner, keptFor);
    // The prepared service is told to drop both sections before their files are renamed away.
    co_await _ports.releasePrepared();
    // The database goes first: if it does not move, the prepared files have not been touched.
    const bool moved = co_await moveWithLimit(true, QDir(tmp).filePath(QStringLiteral("catalog.db")));
    if (moved) {
      for (const QString& name : plan->prepared) {
        renameOrThrow(QDir(plan->preparedDir).filePath(name), QDir(tmp).filePath(QStringLiteral("prepared/") + name));
      }
      const QString slot = QDir(stash).filePath(QStringLiteral("slot"));
      // The rename below fails while a slot exists, so the old one has to go immediately before
      // it.
      stashDeleteDir(slot);
      renameOrThrow(tmp, slot);
      parked = true;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) stashLog(QStringLiteral("save failed: %1").arg(stashErrorText(failure)));
  // An unfinished park leaves nothing behind: "tmp" goes with its marker and whatever had been
  // moved into it.
  if (!parked) stashDeleteDir(tmp);
  co_return parked;
}

// The order matters: setAside must save the target's catalogue from the slot before park replaces
// the slot. Exceptions end here, and incomingSetAside keeps its value if the park throws
// afterwards.
platform::Task<StashSwapResult> CatalogStash::swapOut(std::optional<QString> outgoing, QString incoming,
                                                      std::optional<QString> keptFor) {
  StashSwapResult result;
  std::exception_ptr failure;
  try {
    const QString stash = stashDir();
    if (QFileInfo(stash).isSymLink()) stashDeleteDir(stash);
    stashDeleteDir(QDir(stash).filePath(QStringLiteral("incoming")));
    // A marker prepareOut wrote for this park stays; anything else in "tmp" is a leftover.
    if (!(_preparedOwner && _preparedOwner == outgoing)) {
      _preparedOwner.reset();
      stashDeleteDir(QDir(stash).filePath(QStringLiteral("tmp")));
    }
    result.incomingSetAside = co_await setAside(incoming);
    if (outgoing && !outgoing->isEmpty() && *outgoing != incoming) {
      // A park that fails does not fail the switch; the outgoing catalogue is then simply not
      // there to come back to.
      const bool parked = co_await park(*outgoing, keptFor);
      Q_UNUSED(parked);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) stashLog(QStringLiteral("swapOut failed: %1").arg(stashErrorText(failure)));
  co_return result;
}

// Works per section, movies or series: if one file of a section cannot be moved, the whole section
// is removed from the live directory, while the other section is still moved.
void CatalogStash::movePreparedIn(const QString& sourceDir) {
  if (!isPlainDir(sourceDir)) return;
  const QString preparedDir = _ports.preparedDir();
  QDir().mkpath(preparedDir);
  QStringList files = preparedFilesIn(sourceDir);
  // Puts the ".meta" files after all others: movies.x, movies.x.meta, series.x become movies.x,
  // series.x, movies.x.meta. A move cut short has then not yet brought in the metas of files still
  // waiting.
  std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
    const bool am = a.endsWith(QLatin1String(".meta"));
    const bool bm = b.endsWith(QLatin1String(".meta"));
    if (am != bm) return bm;
    return a < b;
  });
  QStringList failed;
  for (const QString& name : files) {
    // The part before the first dot: "movies.x.meta" gives "movies".
    const QString section = name.section(QLatin1Char('.'), 0, 0);
    if (failed.contains(section)) continue;
    const QString target = QDir(preparedDir).filePath(name);
    // The rename does not overwrite, so an older file of that name has to go first.
    QFile::remove(target);
    if (!QDir().rename(QDir(sourceDir).filePath(name), target)) {
      stashLog(QStringLiteral("move in failed (%1): rename failed").arg(section));
      failed.append(section);
    }
  }
  for (const QString& section : failed) {
    // Lists everything in the directory, so files moved before the failure, older ones and ".part"
    // files of the section go too.
    for (const QString& name : QDir(preparedDir).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
      if (name.startsWith(section + QLatin1Char('.'))) QFile::remove(QDir(preparedDir).filePath(name));
    }
  }
}

// Needs a valid marker and a plain catalog.db in "incoming"; without them nothing live is touched
// and the directory is just deleted.
platform::Task<StashRestoreResult> CatalogStash::restoreIncoming() {
  StashRestoreResult result;
  const QString incoming = QDir(stashDir()).filePath(QStringLiteral("incoming"));
  std::exception_ptr failure;
  try {
    const std::optional<Marker> marker = isPlainDir(incoming) ? readMarker(incoming) : std::nullopt;
    if (marker) {
      const QString db = QDir(incoming).filePath(QStringLiteral("catalog.db"));
      if (isPlainFile(db)) {
        co_await _ports.releasePrepared();
        const bool moved = co_await moveWithLimit(false, db);
        if (moved) {
          // Prepared files follow only after the database is in place. Trouble with them is logged
          // and does not change restored, which speaks for the database.
          movePreparedIn(QDir(incoming).filePath(QStringLiteral("prepared")));
          result.restored = true;
          result.catalogMs = marker->catalogMs;
        }
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    stashLog(QStringLiteral("restore failed: %1").arg(stashErrorText(failure)));
    // Returns before the deletion below, so after an exception "incoming" stays on disk, where
    // keptDir can find it again.
    co_return StashRestoreResult{};
  }
  // Reached after a success, but also after a missing marker or a move that returned false:
  // "incoming" gets one try.
  stashDeleteDir(incoming);
  co_return result;
}

QString CatalogStash::parkedDir(const QString& owner) const {
  if (owner.isEmpty() || QFileInfo(stashDir()).isSymLink()) return {};
  for (const char* name : {"slot", "tmp"}) {
    const QString dir = QDir(stashDir()).filePath(QString::fromLatin1(name));
    if (!isPlainDir(dir)) continue;
    const std::optional<Marker> marker = readMarker(dir);
    if (marker && marker->owner == owner && isPlainFile(QDir(dir).filePath(QStringLiteral("catalog.db")))) return dir;
  }
  return {};
}

bool CatalogStash::holdsParked(const QString& owner) const {
  try {
    return !parkedDir(owner).isEmpty();
  } catch (const std::exception& e) {
    stashLog(QStringLiteral("holdsParked failed: %1").arg(QString::fromUtf8(e.what())));
    return false;
  }
}

platform::Task<StashRestoreResult> CatalogStash::restoreParked(QString owner) {
  const QString stash = stashDir();
  const QString incoming = QDir(stash).filePath(QStringLiteral("incoming"));
  bool ready = false;
  try {
    if (QFileInfo(stash).isSymLink()) stashDeleteDir(stash);
    // Cleared before the lookup, which does not consider "incoming", because the rename needs the
    // name free.
    stashDeleteDir(incoming);
    const QString parked = parkedDir(owner);
    ready = !parked.isEmpty() && QDir().rename(parked, incoming);
  } catch (const std::exception& e) {
    stashLog(QStringLiteral("restore failed: %1").arg(QString::fromUtf8(e.what())));
  }
  if (!ready) co_return StashRestoreResult{};
  StashRestoreResult result = co_await restoreIncoming();
  co_return result;
}

QString CatalogStash::keptDir(const QString& playlistId) const {
  if (playlistId.isEmpty() || QFileInfo(stashDir()).isSymLink()) return {};
  // A restore cut short has moved the slot to "incoming"; a park cut short is still in "tmp".
  for (const char* name : {"slot", "incoming", "tmp"}) {
    const QString dir = QDir(stashDir()).filePath(QString::fromLatin1(name));
    if (!isPlainDir(dir)) continue;
    const std::optional<Marker> marker = readMarker(dir);
    // A marker without keptFor compares unequal to every id, so an ordinary parked catalogue is
    // not taken for a kept one.
    if (marker && marker->keptFor == playlistId && isPlainFile(QDir(dir).filePath(QStringLiteral("catalog.db")))) {
      return dir;
    }
  }
  return {};
}

std::optional<CatalogStash::Marker> CatalogStash::keptFor(const QString& playlistId) const {
  try {
    const QString dir = keptDir(playlistId);
    if (dir.isEmpty()) return std::nullopt;
    return readMarker(dir);
  } catch (const std::exception& e) {
    stashLog(QStringLiteral("keptFor failed: %1").arg(QString::fromUtf8(e.what())));
    return std::nullopt;
  }
}

platform::Task<StashRestoreResult> CatalogStash::restoreKept(QString playlistId) {
  const QString incoming = QDir(stashDir()).filePath(QStringLiteral("incoming"));
  bool ready = false;
  try {
    const QString dir = keptDir(playlistId);
    // "incoming" may itself be the directory found. It must then be neither deleted nor renamed,
    // and goes straight to restoreIncoming; a find in "slot" or "tmp" first replaces whatever
    // "incoming" held.
    if (!dir.isEmpty() && dir != incoming) {
      stashDeleteDir(incoming);
      ready = QDir().rename(dir, incoming);
    } else {
      ready = !dir.isEmpty();
    }
  } catch (const std::exception& e) {
    stashLog(QStringLiteral("restore failed: %1").arg(QString::fromUtf8(e.what())));
  }
  if (!ready) co_return StashRestoreResult{};
  StashRestoreResult result = co_await restoreIncoming();
  co_return result;
}

// Looks at the slot alone, and leaves a catalogue parked for another playlist or for none.
bool CatalogStash::dropKept(const QString& playlistId) {
  try {
    const QString slot = QDir(stashDir()).filePath(QStringLiteral("slot"));
    const std::optional<Marker> marker = isPlainDir(slot) ? readMarker(slot) : std::nullopt;
    if (!marker || marker->keptFor != playlistId) return false;
    stashDeleteDir(slot);
    return true;
  } catch (const std::exception& e) {
    stashLog(QStringLiteral("dropKept failed: %1").arg(QString::fromUtf8(e.what())));
    return false;
  }
}

bool CatalogStash::dropUnless(const QStringList& owners, const QStringList& keptForIds) {
  try {
    const QString slot = QDir(stashDir()).filePath(QStringLiteral("slot"));
    // exists() is false for a dangling link, so the link is tested by itself. A link reads as
    // having no marker and is deleted below.
    if (!QFileInfo(slot).exists() && !QFileInfo(slot).isSymLink()) return false;
    const std::optional<Marker> marker = isPlainDir(slot) ? readMarker(slot) : std::nullopt;
    // Both exceptions need a readable marker; a slot without one is deleted whatever the lists
    // say.
    if (marker && owners.contains(marker->owner)) return false;
    // Waiting for its playlist's new source to load (a quit or a kill came first).
    if (marker && marker->keptFor && keptForIds.contains(*marker->keptFor)) return false;
    stashDeleteDir(slot);
    return true;
  } catch (const std::exception& e) {
    stashLog(QStringLiteral("dropUnless failed: %1").arg(QString::fromUtf8(e.what())));
    return false;
  }
}

// Takes "tmp" and "incoming" along with the slot. _preparedOwner may stay set, but park also looks
// for the marker on disk and writes a new one.
void CatalogStash::deleteAll() {
  try {
    stashDeleteDir(stashDir());
  } catch (const std::exception& e) {
    stashLog(QStringLiteral("deleteAll failed: %1").arg(QString::fromUtf8(e.what())));
  }
}

}  // namespace ombrix
