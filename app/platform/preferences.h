#pragma once
// Key-value preferences. Values keep their type (an int read back is an int). The durable
// store is a SQLite table in WAL mode in a 0600 file; every write is committed before it
// returns, so a crash loses nothing that was written. MemoryPreferences serves tests.
//
// Damage never costs more than it must. The log is checkpointed at start, every 64 writes or
// five minutes, and at close, and a copy of the whole store ("<file>.bak") is refreshed at the
// same moments. A store that does not read (cut, overwritten) is moved aside as
// "<file>.damaged-<time>"; a new one is made of the rows that still read, completed from the
// copy. A store found empty (deleted, zero length) is refilled from the copy. Guarded keys
// (the parental lock's) are also kept in a small record of their own ("<file>.guard") and put
// back whenever the store lacks them, so a lost store never turns the lock off. recovery()
// tells what happened, for the user to be told.
#include <QString>
#include <QStringList>
#include <QtGlobal>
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

  // The process-wide store (opened on first use in AppDirs::config()/"preferences.db"), with
  // the parental lock's keys guarded.
  static Preferences& instance();
  static const QStringList& guardedKeys();
  // Replaces the process-wide store (tests); nullptr restores the default.
  static void setInstanceForTests(std::shared_ptr<Preferences> prefs);
  // Closes the process-wide store before the program ends, while logging still works: its
  // last checkpoint and copy run now; later writes fail, reads still answer.
  static void closeInstance();
};

class SqlitePreferences final : public Preferences {
public:
  static constexpr int kCheckpointEveryWrites = 64;
  static constexpr qint64 kCheckpointEveryMs = 5 * 60 * 1000;

  explicit SqlitePreferences(const QString& filePath, QStringList guardedKeys = {});
  ~SqlitePreferences() override;
  bool isOpen() const;
  // The last checkpoint and copy, then the file closes: later writes fail, reads still answer.
  void close();
  std::optional<PrefsRecovery> recovery() const override;
  // Checkpoints the log into the file and refreshes the copy now (tests; writes do it in turn).
  bool checkpoint();
  std::optional<PrefValue> value(const QString& key) const override;
  bool setValue(const QString& key, const PrefValue& value) override;
  bool remove(const QString& key) override;
  bool contains(const QString& key) const override;
  QStringList keys() const override;
  bool clear() override;

private:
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
