#pragma once
// One parked catalogue: on a playlist switch the catalogue being left (catalog.db and the
// prepared movies/series files) is moved into "<no-backup>/stash/slot", labelled with its
// playlist's identity; switching back within 24 h moves it into place again instead of
// loading it. Every move is a rename inside the no-backup directory; links are never
// followed. No operation throws: failures are logged and give the negative result.
//
// A catalogue parked for a reload of the same playlist from a changed address carries that
// playlist's id ("keptFor" in its marker): it stays until the new source has loaded, also
// across a quit or a kill, so that the next start can put it back.
//
// UI loop only. The database moves run through the database's own queue and file gate.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "platform/async.h"

namespace ombrix {

class CatalogDatabase;
class PreparedCatalogService;

struct CatalogStashPorts {
  using CancelTest = std::function<bool()>;
  std::function<QString()> noBackupDir;
  std::function<QString()> preparedDir;
  std::function<platform::Task<bool>(QString target, CancelTest)> moveDbOut;
  std::function<platform::Task<bool>(QString source, CancelTest)> moveDbIn;
  std::function<platform::Task<void>()> releasePrepared;
  std::function<qint64()> now;

  static CatalogStashPorts production(CatalogDatabase& db, PreparedCatalogService& prepared);
};

struct CatalogStashMarker {
  QString owner;
  qint64 catalogMs = 0;
  std::optional<QString> keptFor;
};

struct StashSwapResult {
  bool incomingSetAside = false;
};

struct StashRestoreResult {
  bool restored = false;
  std::optional<qint64> catalogMs;
};

class CatalogStash {
public:
  static constexpr qint64 kMaxAgeMs = 86400000;
  static constexpr qint64 kMaxBytes = 314572800;
  static constexpr int kMoveLimitMs = 120000;

  explicit CatalogStash(CatalogStashPorts ports, qint64 maxAgeMs = kMaxAgeMs, qint64 maxBytes = kMaxBytes,
                        int moveLimitMs = kMoveLimitMs);

  // Before a switch clears anything: writes everything parking the current catalogue under
  // `outgoing` needs (the stash directory and its marker), so that the park itself only moves
  // files. The failure's text when the storage refused (a full disk); none when it is written
  // or nothing is to be parked (no catalogue, one too large, outgoing empty or incoming).
  std::optional<QString> prepareOut(std::optional<QString> outgoing, QString incoming,
                                    std::optional<QString> keptFor = std::nullopt);
  // Sets aside a fresh parked catalogue of `incoming`, then parks the current catalogue under
  // `outgoing` (nothing parked when outgoing is empty or equals incoming), marked as kept for
  // the playlist `keptFor` when given.
  platform::Task<StashSwapResult> swapOut(std::optional<QString> outgoing, QString incoming,
                                          std::optional<QString> keptFor = std::nullopt);
  // Whether a parked catalogue of `owner` (whatever its age) is there for restoreParked.
  bool holdsParked(const QString& owner) const;
  // Whether the slot holds a catalogue of `owner` fresh enough for swapOut to set it aside (a
  // switch to it then loads nothing).
  bool holdsFresh(const QString& owner) const;
  // Moves the set-aside catalogue into place.
  platform::Task<StashRestoreResult> restoreIncoming();
  // Moves the parked catalogue of `owner` back into place, whatever its age: the way back
  // after the catalogue that replaced it failed to load, or after a quit or a kill cut a switch
  // short before it made its target the playlist in use (a park cut short is still in "tmp").
  platform::Task<StashRestoreResult> restoreParked(QString owner);
  // The catalogue kept for `playlistId`: in the slot, or left half moved by a park or a
  // restore that a quit or a kill cut short.
  std::optional<CatalogStashMarker> keptFor(const QString& playlistId) const;
  // Moves the catalogue kept for `playlistId` back into place, whatever its age.
  platform::Task<StashRestoreResult> restoreKept(QString playlistId);
  // The new source of `playlistId` loaded: its kept catalogue is not coming back.
  bool dropKept(const QString& playlistId);
  // Deletes the parked catalogue unless its owner is one of `owners` or it is kept for one of
  // `keptForIds`; true when deleted.
  bool dropUnless(const QStringList& owners, const QStringList& keptForIds = {});
  void deleteAll();

  QString stashDir() const;
  // The valid marker's owner and catalogue time of a directory, or none.
  using Marker = CatalogStashMarker;
  static std::optional<Marker> readMarker(const QString& dir);
  // "movies.<kind>" / "series.<kind>" plain files.
  static bool isPreparedFileName(const QString& name);

private:
  platform::Task<bool> setAside(QString incoming);
  // What parking `owner` would take: the prepared files and the total size; none when there is
  // nothing to park or it is too large.
  struct ParkPlan {
    QString dbFile;
    QString preparedDir;
    QStringList prepared;
    qint64 total = 0;
    qint64 catalogMs = 0;
  };
  std::optional<ParkPlan> planPark() const;
  // Writes the marker into the stash's "tmp" directory (made here); throws on failure.
  void writeParkMarker(const ParkPlan& plan, const QString& owner, const std::optional<QString>& keptFor);
  platform::Task<bool> park(QString owner, std::optional<QString> keptFor);
  QString keptDir(const QString& playlistId) const;
  QString parkedDir(const QString& owner) const;
  platform::Task<bool> moveWithLimit(bool out, QString path);
  void movePreparedIn(const QString& sourceDir);

  CatalogStashPorts _ports;
  // The owner whose marker prepareOut wrote into "tmp" (kept there for the park).
  std::optional<QString> _preparedOwner;
  qint64 _maxAgeMs;
  qint64 _maxBytes;
  int _moveLimitMs;
};

}  // namespace ombrix
