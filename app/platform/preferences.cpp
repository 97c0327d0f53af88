#include "platform/preferences.h"
#include "platform/log.h"

#include "platform/app_dirs.h"
#include "platform/sqlite_worker.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QtDebug>

#include <sqlite3.h>

#include <limits>

namespace ombrix::platform {

// ---- typed helpers -------------------------------------------------------------------

namespace {
template <typename T>
std::optional<T> typed(const Preferences& prefs, const QString& key) {
  auto v = prefs.value(key);
  if (!v) return std::nullopt;
  if (const T* p = std::get_if<T>(&*v)) return *p;
  return std::nullopt;
}
}  // namespace

std::optional<QString> Preferences::getString(const QString& key) const { return typed<QString>(*this, key); }
std::optional<qint64> Preferences::getInt(const QString& key) const { return typed<qint64>(*this, key); }
std::optional<double> Preferences::getDouble(const QString& key) const { return typed<double>(*this, key); }
std::optional<bool> Preferences::getBool(const QString& key) const { return typed<bool>(*this, key); }
std::optional<QStringList> Preferences::getStringList(const QString& key) const {
  return typed<QStringList>(*this, key);
}

// ---- process-wide instance -----------------------------------------------------------

namespace {
std::mutex gInstanceMutex;
std::shared_ptr<Preferences> gInstance;
}  // namespace

Preferences& Preferences::instance() {
  std::lock_guard lock(gInstanceMutex);
  if (!gInstance) {
    auto prefs = std::make_shared<SqlitePreferences>(AppDirs::config() + QStringLiteral("/preferences.db"));
    if (!prefs->isOpen()) logLine("Preferences", QStringLiteral("store unavailable; settings will not be kept"), LogLevel::Warning);
    gInstance = std::move(prefs);
  }
  return *gInstance;
}

void Preferences::setInstanceForTests(std::shared_ptr<Preferences> prefs) {
  std::lock_guard lock(gInstanceMutex);
  gInstance = std::move(prefs);
}

// ---- SQLite store --------------------------------------------------------------------

namespace {

// Stored type tags; the numbers are part of the file format.
enum TypeTag : int { kString = 1, kInt = 2, kDouble = 3, kBool = 4, kStringList = 5 };

struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) s = nullptr;
  }
  ~Stmt() { sqlite3_finalize(s); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  explicit operator bool() const { return s != nullptr; }
};

void bindText(sqlite3_stmt* s, int idx, const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  sqlite3_bind_text(s, idx, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

QString columnText(sqlite3_stmt* s, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  return QString::fromUtf8(p, sqlite3_column_bytes(s, col));
}

std::optional<PrefValue> readValue(sqlite3_stmt* s, int typeCol, int valueCol) {
  switch (sqlite3_column_int(s, typeCol)) {
    case kString: return PrefValue(columnText(s, valueCol));
    case kInt: return PrefValue(qint64(sqlite3_column_int64(s, valueCol)));
    case kDouble:
      // SQLite keeps NaN as NULL.
      if (sqlite3_column_type(s, valueCol) == SQLITE_NULL) return PrefValue(std::numeric_limits<double>::quiet_NaN());
      return PrefValue(sqlite3_column_double(s, valueCol));
    case kBool: return PrefValue(sqlite3_column_int(s, valueCol) != 0);
    case kStringList: {
      const QJsonDocument doc = QJsonDocument::fromJson(columnText(s, valueCol).toUtf8());
      if (!doc.isArray()) return std::nullopt;
      QStringList list;
      for (const QJsonValue& v : doc.array()) list << v.toString();
      return PrefValue(list);
    }
    default: return std::nullopt;  // written by a newer version; leave it alone
  }
}

void bindValue(sqlite3_stmt* s, int typeIdx, int valueIdx, const PrefValue& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, QString>) {
          sqlite3_bind_int(s, typeIdx, kString);
          bindText(s, valueIdx, v);
        } else if constexpr (std::is_same_v<T, qint64>) {
          sqlite3_bind_int(s, typeIdx, kInt);
          sqlite3_bind_int64(s, valueIdx, v);
        } else if constexpr (std::is_same_v<T, double>) {
          sqlite3_bind_int(s, typeIdx, kDouble);
          sqlite3_bind_double(s, valueIdx, v);
        } else if constexpr (std::is_same_v<T, bool>) {
          sqlite3_bind_int(s, typeIdx, kBool);
          sqlite3_bind_int(s, valueIdx, v ? 1 : 0);
        } else {
          sqlite3_bind_int(s, typeIdx, kStringList);
          const QJsonArray arr = QJsonArray::fromStringList(v);
          bindText(s, valueIdx, QString::fromUtf8(QJsonDocument(arr).toJson(QJsonDocument::Compact)));
        }
      },
      value);
}

}  // namespace

struct SqlitePreferences::Impl {
  mutable std::mutex mutex;
  sqlite3* db = nullptr;
  std::map<QString, PrefValue> cache;  // mirrors the table; every read is served from here

  bool exec(const char* sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
    sqlite3_free(err);
    return rc == SQLITE_OK;
  }

  void logFailure(const char* what) const {
    logLine("Preferences", QStringLiteral("%1 failed: %2 (%3)").arg(QString::fromUtf8(what), QString::fromUtf8(sqlite3_errmsg(db))).arg(sqlite3_extended_errcode(db)), LogLevel::Warning);
  }
};

SqlitePreferences::SqlitePreferences(const QString& filePath) : _d(std::make_unique<Impl>()) {
  // SQLite gives the -wal and -shm files the mode of the database file.
  if (!SqliteWorker::ensurePrivateFile(filePath)) {
    logLine("Preferences", QStringLiteral("cannot create the preferences file"), LogLevel::Warning);
    return;
  }
  const QByteArray native = filePath.toUtf8();
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(native.constData(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    logLine("Preferences", QStringLiteral("open failed (%1)").arg(rc), LogLevel::Warning);
    sqlite3_close_v2(db);
    return;
  }
  _d->db = db;
  sqlite3_busy_timeout(db, 5000);
  // FULL in WAL mode syncs the log on every commit: a committed value survives a crash
  // or a power cut, and preference writes are small and rare.
  if (!_d->exec("PRAGMA journal_mode=WAL") || !_d->exec("PRAGMA synchronous=FULL") ||
      !_d->exec("CREATE TABLE IF NOT EXISTS prefs (key TEXT PRIMARY KEY NOT NULL, type INTEGER NOT NULL, value)")) {
    _d->logFailure("setup");
    sqlite3_close_v2(db);
    _d->db = nullptr;
    return;
  }
  Stmt st(db, "SELECT key, type, value FROM prefs");
  if (!st) {
    _d->logFailure("load");
    sqlite3_close_v2(db);
    _d->db = nullptr;
    return;
  }
  while (sqlite3_step(st.s) == SQLITE_ROW) {
    if (auto v = readValue(st.s, 1, 2)) _d->cache.emplace(columnText(st.s, 0), std::move(*v));
  }
}

SqlitePreferences::~SqlitePreferences() {
  if (_d->db) sqlite3_close_v2(_d->db);
}

bool SqlitePreferences::isOpen() const {
  std::lock_guard lock(_d->mutex);
  return _d->db != nullptr;
}

std::optional<PrefValue> SqlitePreferences::value(const QString& key) const {
  std::lock_guard lock(_d->mutex);
  auto it = _d->cache.find(key);
  if (it == _d->cache.end()) return std::nullopt;
  return it->second;
}

bool SqlitePreferences::setValue(const QString& key, const PrefValue& value) {
  std::lock_guard lock(_d->mutex);
  if (!_d->db) return false;
  Stmt st(_d->db, "INSERT INTO prefs(key, type, value) VALUES(?1, ?2, ?3) "
                  "ON CONFLICT(key) DO UPDATE SET type = excluded.type, value = excluded.value");
  if (!st) {
    _d->logFailure("write");
    return false;
  }
  bindText(st.s, 1, key);
  bindValue(st.s, 2, 3, value);
  if (sqlite3_step(st.s) != SQLITE_DONE) {
    _d->logFailure("write");
    return false;
  }
  _d->cache.insert_or_assign(key, value);
  return true;
}

bool SqlitePreferences::remove(const QString& key) {
  std::lock_guard lock(_d->mutex);
  if (!_d->db) return false;
  Stmt st(_d->db, "DELETE FROM prefs WHERE key = ?1");
  if (!st) return false;
  bindText(st.s, 1, key);
  if (sqlite3_step(st.s) != SQLITE_DONE) {
    _d->logFailure("remove");
    return false;
  }
  _d->cache.erase(key);
  return true;
}

bool SqlitePreferences::contains(const QString& key) const {
  std::lock_guard lock(_d->mutex);
  return _d->cache.count(key) != 0;
}

QStringList SqlitePreferences::keys() const {
  std::lock_guard lock(_d->mutex);
  QStringList out;
  out.reserve(qsizetype(_d->cache.size()));
  for (const auto& [k, v] : _d->cache) out << k;
  return out;
}

bool SqlitePreferences::clear() {
  std::lock_guard lock(_d->mutex);
  if (!_d->db) return false;
  if (!_d->exec("DELETE FROM prefs")) {
    _d->logFailure("clear");
    return false;
  }
  _d->cache.clear();
  return true;
}

// ---- in-memory store -----------------------------------------------------------------

std::optional<PrefValue> MemoryPreferences::value(const QString& key) const {
  std::lock_guard lock(_mutex);
  auto it = _values.find(key);
  if (it == _values.end()) return std::nullopt;
  return it->second;
}

bool MemoryPreferences::setValue(const QString& key, const PrefValue& value) {
  std::lock_guard lock(_mutex);
  _values.insert_or_assign(key, value);
  return true;
}

bool MemoryPreferences::remove(const QString& key) {
  std::lock_guard lock(_mutex);
  _values.erase(key);
  return true;
}

bool MemoryPreferences::contains(const QString& key) const {
  std::lock_guard lock(_mutex);
  return _values.count(key) != 0;
}

QStringList MemoryPreferences::keys() const {
  std::lock_guard lock(_mutex);
  QStringList out;
  for (const auto& [k, v] : _values) out << k;
  return out;
}

bool MemoryPreferences::clear() {
  std::lock_guard lock(_mutex);
  _values.clear();
  return true;
}

}  // namespace ombrix::platform
