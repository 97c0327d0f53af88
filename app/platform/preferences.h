#pragma once
// Key-value preferences. Values keep their type (an int read back is an int). The durable
// store is a SQLite table in WAL mode in a 0600 file; every write is committed before it
// returns, so a crash loses nothing that was written. MemoryPreferences serves tests.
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

  // The process-wide store (opened on first use in AppDirs::config()/"preferences.db").
  static Preferences& instance();
  // Replaces the process-wide store (tests); nullptr restores the default.
  static void setInstanceForTests(std::shared_ptr<Preferences> prefs);
};

class SqlitePreferences final : public Preferences {
public:
  explicit SqlitePreferences(const QString& filePath);
  ~SqlitePreferences() override;
  bool isOpen() const;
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
