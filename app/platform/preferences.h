#pragma once
// Key-value preferences. Values keep their type (an int read back is an int). The durable
// store is a SQLite table in WAL mode in a 0600 file; every write is committed before it
// returns, so a crash loses nothing that was written. MemoryPreferences serves tests.
//
// Damage never costs more than it must. Soon after each write (well within a second) a worker
// thread folds the log into the file, so a lost or damaged log costs no recent write. The same
// worker refreshes a copy of the whole store ("<file>.bak") at start, every 64 writes or five
// minutes; writers never wait for a fold or a copy. Keys removed since the copy and how many
// keys of each kind the store holds are kept beside it ("<file>.ledger"), so that a recovery
// brings back nothing that was removed and can tell what was lost (only the person's keys are
// counted: what the player keeps for itself comes back by itself). A store that does not read
// (cut, overwritten) is moved aside as "<file>.damaged-<time>"; a new one is made of the rows
// that still read, completed from the copy. A store found empty (deleted, zero length) is
// refilled from the copy. Guarded keys (the parental lock's) are also kept in a small record
// of their own ("<file>.guard") and put back whenever the store lacks them, so a lost store
// never turns the lock off. recovery() tells what happened, for the user to be told.
//
// A store that cannot be written at start (a full disk, a read-only folder) is read as it
// stands (its log's last writes too, read in memory: nothing is written while it is read),
// never taken for an empty one: its rows are served and changes are held in memory.
// unwritable() tells why, for the user to be told once. As soon as the storage takes writes
// again (seen at the next change, every few seconds by the worker while changes are held, and
// at close) the store is opened for writing, made with its folder where a full disk had kept
// the folder from being made at start, and every held change is written; until then each held
// change is told to the held listener.
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace ombrix::platform {

using PrefValue = std::variant<QString, qint64, double, bool, QStringList>;

// What opening the store had to mend.
struct PrefsRecovery {
  enum class Kind {
    recovered,  // the file was damaged: its readable rows were kept, the rest came from the copy
    restored,   // the file was missing or empty (or lacked guarded keys): refilled from the copy
  };
  Kind kind = Kind::restored;
  int keptRows = 0;      // rows read from the damaged file
  int restoredRows = 0;  // rows taken from the copy or the guard record
  QString damagedCopy;   // where the damaged file was kept (recovered only)
  // Kinds of keys (Preferences::kindOf) the store held before and lacks now: neither the
  // file nor its copy had them any more. Empty when nothing is known to be lost.
  QStringList lostKinds;
  bool lossUnknown = false;  // no record of what the store held: some keys may be lost
};

// Why a store could not be written at start.
enum class PrefsUnwritable {
  diskFull,  // its volume has no room left
  readOnly,  // its file or folder cannot be written (a read-only volume, another owner)
};

class Preferences {
public:
  virtual ~Preferences() = default;

  virtual std::optional<PrefValue> value(const QString& key) const = 0;
  virtual bool setValue(const QString& key, const PrefValue& value) = 0;  // false on I/O error
  virtual bool remove(const QString& key) = 0;
  virtual bool contains(const QString& key) const = 0;
  virtual QStringList keys() const = 0;
  virtual bool clear() = 0;

  // Typed helpers: nullopt when missing or of another type.
  std::optional<QString> getString(const QString& key) const;
  std::optional<qint64> getInt(const QString& key) const;
  std::optional<double> getDouble(const QString& key) const;
  std::optional<bool> getBool(const QString& key) const;
  std::optional<QStringList> getStringList(const QString& key) const;
  bool setString(const QString& key, const QString& v) { return setValue(key, v); }
  bool setInt(const QString& key, qint64 v) { return setValue(key, v); }
  bool setDouble(const QString& key, double v) { return setValue(key, v); }
  bool setBool(const QString& key, bool v) { return setValue(key, v); }
  bool setStringList(const QString& key, const QStringList& v) { return setValue(key, v); }

  // What opening the store mended, if anything.
  virtual std::optional<PrefsRecovery> recovery() const { return std::nullopt; }
  // Set while the store cannot be written (it could not be at start, and has not taken
  // writes since): changes are held in memory until it can, and lost if the run ends first.
  virtual std::optional<PrefsUnwritable> unwritable() const { return std::nullopt; }

  // The process-wide store (opened on first use in AppDirs::config()/"preferences.db"), with
  // the parental lock's keys guarded.
  static Preferences& instance();
  static const QStringList& guardedKeys();
  // What a key holds, for telling the user what a lost store cost: "favorites", "history",
  // "positions", "pin", "playlists" or "settings".
  static QString kindOf(const QString& key);
  // Keys the player keeps for itself rather than the person's own (their favourites, history,
  // positions, PIN and chosen settings): what it fetches again from the maker's backend (the
  // playlists, the account, the branding, device profiles, the sync group), what it caches or
  // learns (the guide's and the catch-up caches, the engine ledger, the sync queue and cursors)
  // and its stamps and markers. A person is told only of their own keys (a write that failed or
  // is held), and a lost store counts only those.
  static bool isOwnKey(const QString& key);
  // Replaces the process-wide store (tests); nullptr restores the default.
  static void setInstanceForTests(std::shared_ptr<Preferences> prefs);
  // Closes the process-wide store before the program ends, while logging still works: its
  // last checkpoint and copy run now; later writes fail, reads still answer.
  static void closeInstance();

  // Told of every write of the person's keys (not isOwnKey) a store could not keep (on the
  // writer's thread, outside the store's lock): the key and whether the disk was full. One
  // listener for the process.
  using WriteFailureListener = std::function<void(const QString& key, bool diskFull)>;
  static void setWriteFailureListener(WriteFailureListener listener);
  // Told of the first write a store kept again for a kind (kindOf) whose last write failed:
  // that kind's failing streak is over. Same thread rules as the failure listener.
  using WriteRecoveredListener = std::function<void(const QString& key)>;
  static void setWriteRecoveredListener(WriteRecoveredListener listener);
  // Told of each change of the person's keys (not isOwnKey) a store that cannot be written
  // holds in memory: the key and why the storage refuses writes. A write that changes nothing
  // (the value it holds, the removal of a key it lacks) is no change.
  // Same thread rules as the failure listener.
  using WriteHeldListener = std::function<void(const QString& key, PrefsUnwritable why)>;
  static void setWriteHeldListener(WriteHeldListener listener);
  // Told once the changes held in memory were written after all (the storage took writes
  // again); on the thread that wrote them, outside the store's lock.
  using HeldWrittenListener = std::function<void()>;
  static void setHeldWrittenListener(HeldWrittenListener listener);

protected:
  static void tellWriteFailure(const QString& key, bool diskFull);
  static void tellWriteRecovered(const QString& key);
  static void tellWriteHeld(const QString& key, PrefsUnwritable why);
  static void tellHeldWritten();
};

class SqlitePreferences final : public Preferences {
public:
  static constexpr int kCheckpointEveryWrites = 64;
  static constexpr qint64 kCheckpointEveryMs = 5 * 60 * 1000;
  // While changes are held, how often the worker looks whether the storage takes writes again.
  static constexpr int kResumeCheckMs = 2000;

  explicit SqlitePreferences(const QString& filePath, QStringList guardedKeys = {});
  ~SqlitePreferences() override;
  bool isOpen() const;
  // The last checkpoint and copy (or, while changes are held, a last try to write them),
  // then the file closes: later writes fail, reads still answer.
  void close();
  std::optional<PrefsRecovery> recovery() const override;
  std::optional<PrefsUnwritable> unwritable() const override;
  // Checkpoints the log into the file and refreshes the copy now (tests; writes do it in turn).
  bool checkpoint();
  // Waits until every write made so far is folded into the file (tests; the worker does it
  // on its own soon after each write). False when that did not happen within maxMs.
  bool waitUntilDurable(int maxMs);
  // Called at the start of each copy on the thread that makes it (tests).
  static void setCopyHookForTests(std::function<void()> hook);
  std::optional<PrefValue> value(const QString& key) const override;
  bool setValue(const QString& key, const PrefValue& value) override;
  bool remove(const QString& key) override;
  bool contains(const QString& key) const override;
  QStringList keys() const override;
  bool clear() override;

private:
  bool holdOrResume(std::unique_lock<std::mutex>& lock, const std::function<void()>& keep, const QString& key);
  struct Impl;
  std::unique_ptr<Impl> _d;
};

class MemoryPreferences final : public Preferences {
public:
  std::optional<PrefValue> value(const QString& key) const override;
  bool setValue(const QString& key, const PrefValue& value) override;
  bool remove(const QString& key) override;
  bool contains(const QString& key) const override;
  QStringList keys() const override;
  bool clear() override;

private:
  mutable std::mutex _mutex;
  std::map<QString, PrefValue> _values;
};

}  // namespace ombrix::platform
