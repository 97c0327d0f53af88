#include "platform/preferences.h"
#include "platform/log.h"

#include "platform/app_dirs.h"
#include "platform/sqlite_worker.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <QUrl>
#include <QJsonDocument>
#include <QJsonValue>
#include <QtDebug>

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>
#include <thread>

#include <sys/statvfs.h>
#include <unistd.h>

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
    auto prefs = std::make_shared<SqlitePreferences>(AppDirs::config() + QStringLiteral("/preferences.db"), guardedKeys());
    if (!prefs->isOpen() && !prefs->unwritable()) logLine("Preferences", QStringLiteral("store unavailable; settings will not be kept"), LogLevel::Warning);
    gInstance = std::move(prefs);
  }
  return *gInstance;
}

const QStringList& Preferences::guardedKeys() {
  // The parental lock's keys (ParentalService): a lost store must never turn the lock off.
  static const QStringList keys{QStringLiteral("parental_pin_v2"), QStringLiteral("parental_pin_hash"),
                                QStringLiteral("parental_locked_groups")};
  return keys;
}

QString Preferences::kindOf(const QString& key) {
  // The favourites' list and the link store's records of them ("tovra_fav_...").
  if (key == QLatin1String("favorites") || key.startsWith(QLatin1String("tovra_fav_"))) return QStringLiteral("favorites");
  if (key.startsWith(QLatin1String("continue_watching")) || key.startsWith(QLatin1String("recently_watched")))
    return QStringLiteral("history");
  if (key.startsWith(QLatin1String("vod_position_"))) return QStringLiteral("positions");
  if (guardedKeys().contains(key)) return QStringLiteral("pin");
  if (key == QLatin1String("tovra_playlists_v1")) return QStringLiteral("playlists");
  return QStringLiteral("settings");
}

bool Preferences::isOwnKey(const QString& key) {
  static const QSet<QString> exact{
      // The device's playlists and their bookkeeping: the backend's list and default playlist.
      QStringLiteral("tovra_playlists_v1"), QStringLiteral("tovra_active_playlist_v1"),
      QStringLiteral("tovra_catalog_owner_v1"), QStringLiteral("tovra_legacy_scope_owner_v1"),
      QStringLiteral("tovra_playlists_checked_at_ms"), QStringLiteral("tovra_catalog_stale_v1"),
      // The account the backend answers with, the catalogue cache's notes and the accounts seen.
      QStringLiteral("tovra_persisted_auth_v1"), QStringLiteral("tovra_auth_checked_at_ms"),
      QStringLiteral("playlist_config"), QStringLiteral("playlist_cache"), QStringLiteral("playlist_cache_time"),
      QStringLiteral("playlist_cache_config"), QStringLiteral("playlist_meta"), QStringLiteral("tovra_seen_accounts_v1"),
      // Device facts, profiles, reports sent and stamps.
      QStringLiteral("mac_address"), QStringLiteral("device_profiles_v1"), QStringLiteral("device_profiles_v1_at"),
      QStringLiteral("device_info_sent_once_v1"), QStringLiteral("device_diag_sent_v1"), QStringLiteral("nobackup_dir_v1"),
      QStringLiteral("home_last_updated"), QStringLiteral("image_cache_sweep_last_ms"),
      // The guide's old cache, dropped at every start.
      QStringLiteral("epg_cache_v6"), QStringLiteral("epg_ts_v6"),
      // What the player learns: engines that failed, channels it moved to the other engine,
      // the VOD engine seeded once from the live one.
      QStringLiteral("engine_ledger_v1"), QStringLiteral("live_engine_auto_mpv"), QStringLiteral("vod_engine_seeded"),
      // The PIN pad's back-off after wrong PINs (the PIN and the locked groups are the person's).
      QStringLiteral("parental_fail_count"), QStringLiteral("parental_lock_until_ms"),
      // The continue-watching wire form kept for cloud sync.
      QStringLiteral("tovra_cw_wire_v1")};
  // Cloud sync's queue, cursors and group (the backend's); the person's acknowledgement of its
  // privacy note is theirs.
  if (key.startsWith(QLatin1String("cloudsync_"))) return key != QLatin1String("cloudsync_privacy_ack_v1");
  return exact.contains(key) || key.startsWith(QLatin1String("brand_")) || key.startsWith(QLatin1String("catchup_"));
}

namespace {
std::mutex gFailureMutex;
Preferences::WriteFailureListener gFailureListener;
Preferences::WriteRecoveredListener gRecoveredListener;
Preferences::WriteHeldListener gHeldListener;
Preferences::HeldWrittenListener gHeldWrittenListener;

template <typename Listener>
void storeListener(Listener& slot, Listener listener) {
  std::lock_guard lock(gFailureMutex);
  slot = std::move(listener);
}

// A copy taken under the lock, so a listener replaced meanwhile is never called half-moved.
template <typename Listener>
Listener loadListener(const Listener& slot) {
  std::lock_guard lock(gFailureMutex);
  Listener copy = slot;
  return copy;
}
}  // namespace

void Preferences::setWriteFailureListener(WriteFailureListener listener) {
  storeListener(gFailureListener, std::move(listener));
}

void Preferences::tellWriteFailure(const QString& key, bool diskFull) {
  if (isOwnKey(key)) return;  // the person changed nothing: nothing to tell
  if (const auto listener = loadListener(gFailureListener)) listener(key, diskFull);
}

void Preferences::setWriteRecoveredListener(WriteRecoveredListener listener) {
  storeListener(gRecoveredListener, std::move(listener));
}

void Preferences::tellWriteRecovered(const QString& key) {
  if (const auto listener = loadListener(gRecoveredListener)) listener(key);
}

void Preferences::setWriteHeldListener(WriteHeldListener listener) {
  storeListener(gHeldListener, std::move(listener));
}

void Preferences::tellWriteHeld(const QString& key, PrefsUnwritable why) {
  if (isOwnKey(key)) return;  // the person changed nothing: nothing to tell
  if (const auto listener = loadListener(gHeldListener)) listener(key, why);
}

void Preferences::setHeldWrittenListener(HeldWrittenListener listener) {
  storeListener(gHeldWrittenListener, std::move(listener));
}

void Preferences::tellHeldWritten() {
  if (const auto listener = loadListener(gHeldWrittenListener)) listener();
}

void Preferences::setInstanceForTests(std::shared_ptr<Preferences> prefs) {
  std::lock_guard lock(gInstanceMutex);
  gInstance = std::move(prefs);
}

void Preferences::closeInstance() {
  std::shared_ptr<Preferences> store;
  {
    std::lock_guard lock(gInstanceMutex);
    store = gInstance;
  }
  if (auto* sqlite = dynamic_cast<SqlitePreferences*>(store.get())) sqlite->close();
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

// Moves from over to in one step, so that to is always either the old or the new file.
bool replacePrefsFile(const QString& from, const QString& to) {
  std::error_code ec;
  std::filesystem::rename(std::filesystem::path(from.toStdU16String()), std::filesystem::path(to.toStdU16String()), ec);
  return !ec;
}

// Rows as read from a store file: key to value.
using PrefRows = std::map<QString, PrefValue>;

enum class PrefsLoad { ok, damaged, unavailable };

bool isPrefsDamageCode(int rc) {
  const int primary = rc & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || rc == SQLITE_IOERR_SHORT_READ;
}

void removePrefsFiles(const QString& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) QFile::remove(path + QLatin1String(suffix));
}

// A cut file: SQLite believes the page count in its header and refuses the whole file when
// pages are missing. Zero pages in their place make the cut pages merely damaged ones.
void padCutFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite)) return;
  const QByteArray head = file.read(100);
  if (head.size() < 100 || !head.startsWith("SQLite format 3")) return;
  const auto be = [&head](int at, int n) {
    quint64 v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | quint8(head[at + i]);
    return v;
  };
  const quint64 pageSize = be(16, 2) == 1 ? 65536 : be(16, 2);
  if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) return;
  const quint64 pages = std::min<quint64>(be(28, 4), 1u << 20);
  const quint64 size = quint64(file.size());
  const quint64 wanted = std::max((size + pageSize - 1) / pageSize * pageSize, pages * pageSize);
  if (wanted > size) file.resize(qint64(wanted));
}

// The readable rows of a store file, walked by rowid: a damaged page ends one run of rows, and
// the walk skips ahead in growing steps to the rows behind it. Opened read-write so that its
// log is replayed; callers hand it a scratch copy.
PrefRows salvagePrefRows(const QString& path) {
  PrefRows rows;
  padCutFile(path);
  sqlite3* db = nullptr;
  const QByteArray native = path.toUtf8();
  if (sqlite3_open_v2(native.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
    Stmt st(db, "SELECT rowid, key, type, value FROM prefs WHERE rowid > ?1 ORDER BY rowid");
    qint64 after = std::numeric_limits<qint64>::min();
    qint64 step = 1;
    for (int misses = 0; st && misses < 64;) {
      sqlite3_reset(st.s);
      sqlite3_bind_int64(st.s, 1, after);
      int rc = SQLITE_ROW;
      bool any = false;
      while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        any = true;
        after = sqlite3_column_int64(st.s, 0);
        if (sqlite3_column_type(st.s, 1) != SQLITE_TEXT) continue;
        if (auto v = readValue(st.s, 2, 3)) rows.emplace(columnText(st.s, 1), std::move(*v));
      }
      if (rc == SQLITE_DONE) break;
      if (any) {
        step = 1;
        continue;
      }
      ++misses;
      if (after > std::numeric_limits<qint64>::max() - step) break;
      after = after == std::numeric_limits<qint64>::min() ? 0 : after + step;
      step = std::min<qint64>(step * 2, qint64(1) << 40);
    }
  }
  sqlite3_close_v2(db);
  return rows;
}

// The guard record: the guarded keys' values as JSON, {"<key>": [<type tag>, <value>]}.
QByteArray encodePrefsGuard(const PrefRows& rows) {
  QJsonObject out;
  for (const auto& row : rows) {
    const QString& key = row.first;
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, QString>) out.insert(key, QJsonArray{kString, v});
          else if constexpr (std::is_same_v<T, qint64>) out.insert(key, QJsonArray{kInt, QString::number(v)});
          else if constexpr (std::is_same_v<T, double>) out.insert(key, QJsonArray{kDouble, v});
          else if constexpr (std::is_same_v<T, bool>) out.insert(key, QJsonArray{kBool, v});
          else out.insert(key, QJsonArray{kStringList, QJsonArray::fromStringList(v)});
        },
        row.second);
  }
  return QJsonDocument(out).toJson(QJsonDocument::Compact);
}

std::optional<PrefRows> decodePrefsGuard(const QByteArray& bytes) {
  const QJsonDocument doc = QJsonDocument::fromJson(bytes);
  if (!doc.isObject()) return std::nullopt;
  PrefRows rows;
  const QJsonObject object = doc.object();
  for (auto it = object.begin(); it != object.end(); ++it) {
    const QJsonArray pair = it.value().toArray();
    if (pair.size() != 2) return std::nullopt;
    const QJsonValue v = pair.at(1);
    switch (pair.at(0).toInt()) {
      case kString:
        if (!v.isString()) return std::nullopt;
        rows.emplace(it.key(), v.toString());
        break;
      case kInt: {
        bool ok = false;
        const qint64 n = v.toString().toLongLong(&ok);
        if (!ok) return std::nullopt;
        rows.emplace(it.key(), n);
        break;
      }
      case kDouble: rows.emplace(it.key(), v.toDouble()); break;
      case kBool: rows.emplace(it.key(), v.toBool()); break;
      case kStringList: {
        QStringList list;
        for (const QJsonValue& item : v.toArray()) list << item.toString();
        rows.emplace(it.key(), list);
        break;
      }
      default: return std::nullopt;
    }
  }
  return rows;
}

// The ledger: keys removed since the copy was made, and how many keys of each kind the store
// held, as JSON {"removed": [<key>...], "kinds": {"<kind>": <count>}}.
struct PrefsLedger {
  std::set<QString> removed;
  std::map<QString, int> kinds;
};

QByteArray encodePrefsLedger(const PrefsLedger& ledger) {
  QJsonArray removed;
  for (const QString& key : ledger.removed) removed.append(key);
  QJsonObject kinds;
  for (const auto& [kind, n] : ledger.kinds) {
    if (n > 0) kinds.insert(kind, n);
  }
  return QJsonDocument(QJsonObject{{QStringLiteral("removed"), removed}, {QStringLiteral("kinds"), kinds}})
      .toJson(QJsonDocument::Compact);
}

std::optional<PrefsLedger> readPrefsLedger(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QJsonDocument doc = QJsonDocument::fromJson(file.read(64 * 1024 * 1024));
  if (!doc.isObject()) return std::nullopt;
  PrefsLedger ledger;
  for (const QJsonValue& v : doc.object().value(QStringLiteral("removed")).toArray()) {
    if (v.isString()) ledger.removed.insert(v.toString());
  }
  const QJsonObject kinds = doc.object().value(QStringLiteral("kinds")).toObject();
  for (auto it = kinds.begin(); it != kinds.end(); ++it) ledger.kinds[it.key()] = std::max(0, it.value().toInt());
  return ledger;
}

// Writes a small record aside, syncs it and moves it over the old one.
bool writeRecordFile(const QString& path, const QByteArray& bytes) {
  const QString next = path + QStringLiteral(".next");
  QFile::remove(next);
  bool ok = SqliteWorker::ensurePrivateFile(next);
  if (ok) {
    QFile file(next);
    ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush() &&
         ::fsync(file.handle()) == 0;
  }
  if (!ok || !replacePrefsFile(next, path)) {
    QFile::remove(next);
    return false;
  }
  return true;
}

// Every row of an open store, read in one pass; nullopt when it does not read whole.
std::optional<PrefRows> readPrefRowsFrom(sqlite3* db) {
  Stmt st(db, "SELECT key, type, value FROM prefs");
  if (!st) return std::nullopt;
  PrefRows read;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(st.s)) == SQLITE_ROW) {
    if (auto v = readValue(st.s, 1, 2)) read.emplace(columnText(st.s, 0), std::move(*v));
  }
  if (step != SQLITE_DONE) return std::nullopt;
  return read;
}

// The rows of the store file at uri (an SQLite URI), read in one pass; nullopt when it does not
// open or read whole.
std::optional<PrefRows> readPrefRowsAt(const QString& uri, int flags) {
  std::optional<PrefRows> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(uri.toUtf8().constData(), &db, flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
    rows = readPrefRowsFrom(db);
  }
  sqlite3_close_v2(db);
  return rows;
}

quint32 bigEndian32(const char* p) {
  return (quint32(quint8(p[0])) << 24) | (quint32(quint8(p[1])) << 16) | (quint32(quint8(p[2])) << 8) | quint32(quint8(p[3]));
}

// SQLite's log checksum over n bytes (a multiple of 8), continuing from s.
void logChecksum(const char* p, qint64 n, bool bigEndianWords, quint32 s[2]) {
  const auto word = [bigEndianWords](const char* at) {
    const quint32 be = bigEndian32(at);
    return bigEndianWords ? be : ((be >> 24) | ((be >> 8) & 0xFF00u) | ((be << 8) & 0xFF0000u) | (be << 24));
  };
  for (qint64 i = 0; i + 8 <= n; i += 8) {
    s[0] += word(p + i) + s[1];
    s[1] += word(p + i + 4) + s[0];
  }
}

// Applies the committed frames of a store's log to the image of its file, as a reader of the
// store would see them: frames count up to the first whose salt or checksum does not match,
// and only up to the last commit among them.
void applyLogFrames(QByteArray& image, const QByteArray& log) {
  constexpr qint64 kHeader = 32;
  constexpr qint64 kFrameHeader = 24;
  if (log.size() < kHeader) return;
  const char* h = log.constData();
  const quint32 magic = bigEndian32(h);
  if ((magic & ~1u) != 0x377f0682u) return;
  const bool bigEndianWords = (magic & 1u) != 0;
  const quint32 pageSize = bigEndian32(h + 8);
  if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) return;
  quint32 sum[2] = {0, 0};
  logChecksum(h, 24, bigEndianWords, sum);
  if (sum[0] != bigEndian32(h + 24) || sum[1] != bigEndian32(h + 28)) return;
  const qint64 frameSize = kFrameHeader + pageSize;
  qint64 committedEnd = -1;
  quint32 committedPages = 0;
  for (qint64 at = kHeader; at + frameSize <= log.size(); at += frameSize) {
    const char* f = h + at;
    if (std::memcmp(f + 8, h + 16, 8) != 0 || bigEndian32(f) == 0) break;
    logChecksum(f, 8, bigEndianWords, sum);
    logChecksum(f + kFrameHeader, pageSize, bigEndianWords, sum);
    if (sum[0] != bigEndian32(f + 16) || sum[1] != bigEndian32(f + 20)) break;
    if (const quint32 pages = bigEndian32(f + 4); pages != 0) {
      committedEnd = at + frameSize;
      committedPages = pages;
    }
  }
  if (committedEnd < 0) return;
  const qint64 imageSize = qint64(committedPages) * pageSize;
  for (qint64 at = kHeader; at < committedEnd; at += frameSize) {
    const qint64 offset = qint64(bigEndian32(h + at) - 1) * pageSize;
    if (offset + pageSize > imageSize) continue;  // a page the commit cut off
    if (image.size() < offset + pageSize) {
      const qint64 was = image.size();
      image.resize(offset + pageSize);
      std::memset(image.data() + was, 0, size_t(offset + pageSize - was));
    }
    std::memcpy(image.data() + offset, h + at + kFrameHeader, pageSize);
  }
  const qint64 was = image.size();
  image.resize(imageSize);
  if (imageSize > was) std::memset(image.data() + was, 0, size_t(imageSize - was));
}

// The rows of a store file with its log applied, read in memory: nothing is written, neither
// beside the store (a log index) nor anywhere else (a copy on the same full disk would fail).
std::optional<PrefRows> readPrefRowsInMemory(const QString& path) {
  constexpr qint64 kLargest = 256 * 1024 * 1024;  // far beyond any store; memory is not the disk
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > kLargest) return std::nullopt;
  QByteArray image = file.readAll();
  QFile log(path + QStringLiteral("-wal"));
  if (log.open(QIODevice::ReadOnly) && log.size() <= kLargest) applyLogFrames(image, log.readAll());
  if (image.size() < 100 || !image.startsWith("SQLite format 3")) return std::nullopt;
  // A memory database keeps no log: the header says the file has none.
  image[18] = 1;
  image[19] = 1;
  sqlite3* db = nullptr;
  std::optional<PrefRows> rows;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
    auto* bytes = static_cast<unsigned char*>(sqlite3_malloc64(sqlite3_uint64(image.size())));
    if (bytes) {
      std::memcpy(bytes, image.constData(), size_t(image.size()));
      // SQLite frees the bytes, also when this fails.
      if (sqlite3_deserialize(db, "main", bytes, image.size(), image.size(),
                              SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY) == SQLITE_OK) {
        rows = readPrefRowsFrom(db);
      }
    }
  }
  sqlite3_close_v2(db);
  return rows;
}

// The file's path as an SQLite URI; every byte that could end or change the path is escaped.
QString prefsFileUri(const QString& path) {
  return QStringLiteral("file:") + QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
}

// The rows of a store that cannot be written, without writing a byte of it. A WAL store is
// read with its log where SQLite can keep its index beside it; a log that cannot be read in
// place (its index cannot be made) is applied in memory; last, the file alone.
std::optional<PrefRows> readPrefRowsInPlace(const QString& path) {
  if (!QFileInfo(path).isFile()) return std::nullopt;
  const QString uri = prefsFileUri(path);
  if (auto rows = readPrefRowsAt(uri + QStringLiteral("?mode=ro"), SQLITE_OPEN_READONLY)) return rows;
  if (auto rows = readPrefRowsInMemory(path)) return rows;
  return readPrefRowsAt(uri + QStringLiteral("?immutable=1"), SQLITE_OPEN_READONLY);
}

// The store's folder (or, when it could not be made, the nearest folder above it) takes no
// writes: on a read-only volume or one with no room left (less than a few pages, which a
// store's log and its index would need), or not writable by this user.
std::optional<PrefsUnwritable> folderRefusesWrites(const QString& path) {
  QFileInfo folder(QFileInfo(path).absolutePath());
  while (!folder.exists()) folder = QFileInfo(folder.absolutePath());
  if (!folder.isDir()) return std::nullopt;  // a file where a folder should be: no store at all
  struct statvfs vfs {};
  const QByteArray dir = QFile::encodeName(folder.absoluteFilePath());
  if (::statvfs(dir.constData(), &vfs) != 0) return std::nullopt;
  if ((vfs.f_flag & ST_RDONLY) != 0) return PrefsUnwritable::readOnly;
  if (quint64(vfs.f_bavail) * quint64(vfs.f_frsize) < 64 * 1024) return PrefsUnwritable::diskFull;
  if (::access(dir.constData(), W_OK) != 0) return PrefsUnwritable::readOnly;
  return std::nullopt;
}

// The store's folder: made when a full disk kept it from being made at start (on ext4 a folder
// takes a block), private as the application's folders are.
bool makeStoreFolder(const QString& path) {
  const QString folder = QFileInfo(path).absolutePath();
  if (QFileInfo(folder).isDir()) return true;
  if (!QDir().mkpath(folder)) return false;
  QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return true;
}

std::mutex gCopyHookMutex;
std::function<void()> gCopyHook;

}  // namespace

struct SqlitePreferences::Impl {
  mutable std::mutex mutex;
  sqlite3* db = nullptr;
  std::map<QString, PrefValue> cache;  // mirrors the table; every read is served from here
  QString path;
  QStringList guarded;
  std::optional<PrefsRecovery> recovery;
  // Set while the file cannot be written (since start): db stays closed, cache holds its rows
  // and this run's changes.
  std::optional<PrefsUnwritable> unwritable;
  // The changes made while unwritable, to be written when the storage takes writes again:
  // a clear (which drops every change made before it), then the last value of each key
  // changed since (nullopt: removed). Written in one transaction, this ends where the
  // changes, made one by one in order, would have.
  bool closed = false;  // close() ran: the store is not opened again
  bool rowsKnown = false;  // while unwritable: cache holds every row the file has (and the held)
  bool heldClear = false;
  std::map<QString, std::optional<PrefValue>> held;
  int writesSinceCheckpoint = 0;
  QElapsedTimer sinceCheckpoint;
  // What the ledger holds (under mutex): a removed key maps to the write that removed it.
  std::map<QString, quint64> removedSince;
  std::map<QString, int> kindCounts;
  quint64 writeCount = 0;
  bool ledgerDirty = true;
  std::optional<PrefsLedger> priorLedger;  // as found at open

  // The worker: folds the log into the file and refreshes the copy on its own connection.
  std::mutex workMutex;
  std::condition_variable workWake;
  std::condition_variable workFolded;
  bool workStop = false;
  bool waitingForStorage = false;  // the worker looks for the storage to take writes again
  bool copyWanted = false;
  quint64 foldWanted = 0;  // writes to be folded into the file
  quint64 foldDone = 0;    // writes known to be in the file
  std::thread worker;
  sqlite3* workDb = nullptr;  // used on the worker thread only
  bool foldFailing = false;
  std::set<QString> failingKinds;  // kinds whose last write failed (under mutex)
  std::mutex copyMutex;  // one copy at a time; mutex is never taken while it is held

  QString backupPath() const { return path + QStringLiteral(".bak"); }
  QString guardPath() const { return path + QStringLiteral(".guard"); }
  QString ledgerPath() const { return path + QStringLiteral(".ledger"); }

  bool exec(const char* sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
    sqlite3_free(err);
    return rc == SQLITE_OK;
  }

  void logFailure(const char* what) const {
    logLine("Preferences", QStringLiteral("%1 failed: %2 (%3)").arg(QString::fromUtf8(what), QString::fromUtf8(sqlite3_errmsg(db))).arg(sqlite3_extended_errcode(db)), LogLevel::Warning);
  }

  void closeDb() {
    if (db) sqlite3_close_v2(db);
    db = nullptr;
    cache.clear();
  }

  void recount() {
    kindCounts.clear();
    for (const auto& row : cache) countKey(row.first, 1);
    ledgerDirty = true;
  }

  // The ledger's count of the key's kind; only the person's keys are counted.
  void countKey(const QString& key, int by) {
    if (!Preferences::isOwnKey(key)) kindCounts[Preferences::kindOf(key)] += by;
  }

  // The ledger as it stands (under mutex).
  PrefsLedger ledgerNow() const {
    PrefsLedger ledger;
    for (const auto& row : removedSince) ledger.removed.insert(row.first);
    ledger.kinds = kindCounts;
    return ledger;
  }

  // Removals a copy that began after write upTo no longer holds (under mutex).
  void pruneRemoved(quint64 upTo) {
    for (auto it = removedSince.begin(); it != removedSince.end();) {
      if (it->second <= upTo) {
        it = removedSince.erase(it);
        ledgerDirty = true;
      } else {
        ++it;
      }
    }
  }

  // Rows of the copy the store should get back: those removed since the copy stay removed.
  PrefRows copyRowsToRestore() const {
    PrefRows rows = backupRows();
    if (priorLedger) {
      for (const QString& key : priorLedger->removed) rows.erase(key);
    }
    return rows;
  }

  // After a recovery or a restore: the kinds of keys the ledger counted and the store lacks.
  void noteLoss() {
    if (!recovery) return;
    if (!priorLedger) {
      recovery->lossUnknown = recovery->kind == PrefsRecovery::Kind::recovered && recovery->restoredRows == 0;
      return;
    }
    for (const auto& [kind, n] : priorLedger->kinds) {
      const auto it = kindCounts.find(kind);
      if (n > (it == kindCounts.end() ? 0 : it->second)) recovery->lostKinds << kind;
    }
  }

  // Opens the file, sets the store up and reads every row into the cache. A file that does
  // not read whole, or fails the quick check, is damaged; the store is then closed.
  PrefsLoad openAndLoad() {
    const QByteArray native = path.toUtf8();
    const int rc = sqlite3_open_v2(native.constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      logLine("Preferences", QStringLiteral("open failed (%1)").arg(rc), LogLevel::Warning);
      const PrefsLoad result = isPrefsDamageCode(db ? sqlite3_extended_errcode(db) : rc) ? PrefsLoad::damaged : PrefsLoad::unavailable;
      closeDb();
      return result;
    }
    sqlite3_busy_timeout(db, 5000);
    const auto fail = [this](const char* what) {
      logFailure(what);
      const PrefsLoad result = isPrefsDamageCode(sqlite3_extended_errcode(db)) ? PrefsLoad::damaged : PrefsLoad::unavailable;
      closeDb();
      return result;
    };
    // FULL in WAL mode syncs the log on every commit: a committed value survives a crash
    // or a power cut, and preference writes are small and rare.
    if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=FULL") ||
        !exec("CREATE TABLE IF NOT EXISTS prefs (key TEXT PRIMARY KEY NOT NULL, type INTEGER NOT NULL, value)")) {
      return fail("setup");
    }
    {
      Stmt st(db, "SELECT key, type, value FROM prefs");
      if (!st) return fail("load");
      int step = SQLITE_ROW;
      while ((step = sqlite3_step(st.s)) == SQLITE_ROW) {
        if (auto v = readValue(st.s, 1, 2)) cache.emplace(columnText(st.s, 0), std::move(*v));
      }
      if (step != SQLITE_DONE) return fail("load");
    }
    Stmt check(db, "PRAGMA quick_check(1)");
    if (!check || sqlite3_step(check.s) != SQLITE_ROW || columnText(check.s, 0) != QLatin1String("ok")) {
      logLine("Preferences", QStringLiteral("quick check failed"), LogLevel::Warning);
      closeDb();
      return PrefsLoad::damaged;
    }
    return PrefsLoad::ok;
  }

  bool insertRows(const PrefRows& rows) {
    if (!exec("BEGIN IMMEDIATE")) return false;
    Stmt st(db, "INSERT OR REPLACE INTO prefs(key, type, value) VALUES(?1, ?2, ?3)");
    bool ok = bool(st);
    for (auto it = rows.begin(); ok && it != rows.end(); ++it) {
      sqlite3_reset(st.s);
      bindText(st.s, 1, it->first);
      bindValue(st.s, 2, 3, it->second);
      ok = sqlite3_step(st.s) == SQLITE_DONE;
    }
    if (!ok || !exec("COMMIT")) {
      logFailure("restore");
      exec("ROLLBACK");
      return false;
    }
    for (const auto& [key, value] : rows) cache.insert_or_assign(key, value);
    return true;
  }

  // The rows of the last copy; none when there is no copy.
  PrefRows backupRows() const {
    if (!QFileInfo(backupPath()).isFile()) return {};
    return salvagePrefRows(backupPath());
  }

  // A damaged file: keep it aside, make a new store of what still reads (the damaged file's
  // rows winning over the older copy's) and say so. Without a kept copy nothing is touched.
  void recoverDamaged() {
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString damaged = path + QStringLiteral(".damaged-") + stamp;
    const QString scratch = path + QStringLiteral(".salvage");
    removePrefsFiles(damaged);
    removePrefsFiles(scratch);
    bool kept = QFile::copy(path, damaged) && QFile::copy(path, scratch);
    if (kept && QFileInfo(path + QStringLiteral("-wal")).size() > 0) {
      kept = QFile::copy(path + QStringLiteral("-wal"), damaged + QStringLiteral("-wal")) &&
             QFile::copy(path + QStringLiteral("-wal"), scratch + QStringLiteral("-wal"));
    }
    for (const QString& copy : {damaged, damaged + QStringLiteral("-wal"), scratch, scratch + QStringLiteral("-wal")}) {
      if (QFileInfo::exists(copy)) QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    if (!kept) {
      logLine("Preferences", QStringLiteral("the store is damaged and no copy of it could be kept; left as it is"), LogLevel::Warning);
      removePrefsFiles(damaged);
      removePrefsFiles(scratch);
      return;
    }
    const PrefRows salvaged = salvagePrefRows(scratch);
    removePrefsFiles(scratch);
    PrefRows merged = salvaged;
    const PrefRows older = copyRowsToRestore();
    int fromCopy = 0;
    for (const auto& [key, value] : older) fromCopy += merged.emplace(key, value).second ? 1 : 0;

    removePrefsFiles(path);
    if (!SqliteWorker::ensurePrivateFile(path) || openAndLoad() != PrefsLoad::ok || !insertRows(merged)) {
      logLine("Preferences", QStringLiteral("a new store could not be made; the damaged one is kept as %1").arg(damaged), LogLevel::Warning);
      closeDb();
      return;
    }
    PrefsRecovery r;
    r.kind = PrefsRecovery::Kind::recovered;
    r.keptRows = int(salvaged.size());
    r.restoredRows = fromCopy;
    r.damagedCopy = damaged;
    recovery = r;
    logLine("Preferences", QStringLiteral("the store was damaged: %1 rows read from it, %2 from the last copy; the damaged file is kept as %3")
                               .arg(r.keptRows).arg(r.restoredRows).arg(damaged), LogLevel::Warning);
  }

  // An empty store where the copy holds rows: the file was deleted or emptied.
  void restoreEmpty() {
    const PrefRows older = copyRowsToRestore();
    if (older.empty()) {
      // No copy either: say so when the ledger knew of rows.
      if (priorLedger && std::any_of(priorLedger->kinds.begin(), priorLedger->kinds.end(),
                                     [](const auto& kind) { return kind.second > 0; })) {
        recovery = PrefsRecovery{};
        logLine("Preferences", QStringLiteral("the store and its copy are both gone"), LogLevel::Warning);
      }
      return;
    }
    if (!insertRows(older)) return;
    PrefsRecovery r;
    r.kind = PrefsRecovery::Kind::restored;
    r.restoredRows = int(older.size());
    recovery = r;
    logLine("Preferences", QStringLiteral("the store was empty: %1 rows restored from the last copy").arg(r.restoredRows), LogLevel::Warning);
  }

  // Guarded keys the store lacks but the guard record holds: a store lost with its copy must
  // still not drop the parental lock.
  void restoreGuarded() {
    if (guarded.isEmpty()) return;
    QFile file(guardPath());
    if (!file.open(QIODevice::ReadOnly)) return;
    const std::optional<PrefRows> rows = decodePrefsGuard(file.read(64 * 1024));
    if (!rows) {
      logLine("Preferences", QStringLiteral("the guard record does not read; written again from the store"), LogLevel::Warning);
      return;
    }
    PrefRows missing;
    for (const auto& [key, value] : *rows) {
      if (guarded.contains(key) && cache.count(key) == 0) missing.emplace(key, value);
    }
    if (missing.empty() || !insertRows(missing)) return;
    if (!recovery) recovery = PrefsRecovery{};
    recovery->restoredRows += int(missing.size());
    logLine("Preferences", QStringLiteral("%1 guarded keys restored from the guard record").arg(missing.size()), LogLevel::Warning);
  }

  bool writeGuard() const {
    if (guarded.isEmpty()) return true;
    PrefRows rows;
    for (const QString& key : guarded) {
      if (const auto it = cache.find(key); it != cache.end()) rows.emplace(key, it->second);
    }
    if (!writeRecordFile(guardPath(), encodePrefsGuard(rows))) {
      logLine("Preferences", QStringLiteral("cannot write the guard record"), LogLevel::Warning);
      return false;
    }
    return true;
  }

  // A fresh copy of the whole store through the given connection (written aside and moved in,
  // so a copy is always whole).
  bool makeCopy(sqlite3* conn) {
    std::lock_guard copying(copyMutex);
    {
      std::lock_guard hookLock(gCopyHookMutex);
      if (gCopyHook) gCopyHook();
    }
    const QString next = backupPath() + QStringLiteral(".next");
    removePrefsFiles(next);
    if (!SqliteWorker::ensurePrivateFile(next)) return false;
    Stmt st(conn, "VACUUM INTO ?1");
    bool ok = bool(st);
    if (ok) {
      bindText(st.s, 1, next);
      ok = sqlite3_step(st.s) == SQLITE_DONE;
    }
    if (!ok) {
      logLine("Preferences", QStringLiteral("copy failed: %1").arg(QString::fromUtf8(sqlite3_errmsg(conn))), LogLevel::Warning);
      removePrefsFiles(next);
      return false;
    }
    if (!replacePrefsFile(next, backupPath())) {
      removePrefsFiles(next);
      return false;
    }
    return true;
  }

  // On the caller's thread, under mutex: the log into the file, a fresh copy and the ledger.
  bool checkpointAndCopy() {
    writesSinceCheckpoint = 0;
    sinceCheckpoint.restart();
    if (!db) return false;
    if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_OK) {
      logFailure("checkpoint");
    }
    const quint64 startedAt = writeCount;
    const bool copied = makeCopy(db);
    if (copied) pruneRemoved(startedAt);
    if (writeRecordFile(ledgerPath(), encodePrefsLedger(ledgerNow()))) ledgerDirty = false;
    return copied;
  }

  // The store could not be opened for writing: its rows (or, when it holds none, its copy's,
  // and the guard record's guarded keys) are read without writing, and served from memory.
  void openReadOnly(PrefsUnwritable why) {
    unwritable = why;
    std::optional<PrefRows> rows = readPrefRowsInPlace(path);
    const bool fromCopy = !rows || rows->empty();
    if (fromCopy) {
      rows = readPrefRowsInPlace(backupPath());
      if (rows && priorLedger) {
        for (const QString& key : priorLedger->removed) rows->erase(key);
      }
    }
    rowsKnown = rows.has_value() || !QFileInfo::exists(path);
    if (rows) cache = std::move(*rows);
    QFile guard(guardPath());
    if (!guarded.isEmpty() && guard.open(QIODevice::ReadOnly)) {
      if (const std::optional<PrefRows> kept = decodePrefsGuard(guard.read(64 * 1024))) {
        for (const auto& [key, value] : *kept) {
          if (guarded.contains(key)) cache.emplace(key, value);
        }
      }
    }
    recount();
    logLine("Preferences", QStringLiteral("the store cannot be written (%1): %2 keys read%3; changes are held until it can be written")
                               .arg(*unwritable == PrefsUnwritable::diskFull ? QStringLiteral("the disk is full") : QStringLiteral("read-only"))
                               .arg(cache.size())
                               .arg(fromCopy && !cache.empty() ? QStringLiteral(" from its copy") : QString()),
            LogLevel::Warning);
  }

  // A change while the store cannot be written: this run sees it, and it is held to be
  // written once the storage takes writes (under mutex).
  void keepInMemory(const QString& key, const std::optional<PrefValue>& value) {
    if (value) {
      if (cache.insert_or_assign(key, *value).second) countKey(key, 1);
    } else if (cache.erase(key) != 0) {
      countKey(key, -1);
    }
    held.insert_or_assign(key, value);
  }

  bool holdsChanges() const { return heldClear || !held.empty(); }

  // The held changes into the just opened store, in one transaction (under mutex).
  bool writeHeld() {
    if (!holdsChanges()) return true;
    if (!exec("BEGIN IMMEDIATE")) {
      logFailure("writing the held changes");
      return false;
    }
    Stmt put(db, "INSERT INTO prefs(key, type, value) VALUES(?1, ?2, ?3) "
                 "ON CONFLICT(key) DO UPDATE SET type = excluded.type, value = excluded.value");
    Stmt drop(db, "DELETE FROM prefs WHERE key = ?1");
    bool ok = put && drop && (!heldClear || exec("DELETE FROM prefs"));
    for (auto it = held.begin(); ok && it != held.end(); ++it) {
      sqlite3_stmt* st = it->second ? put.s : drop.s;
      sqlite3_reset(st);
      bindText(st, 1, it->first);
      if (it->second) bindValue(st, 2, 3, *it->second);
      ok = sqlite3_step(st) == SQLITE_DONE;
    }
    if (!ok || !exec("COMMIT")) {
      logFailure("writing the held changes");
      exec("ROLLBACK");
      return false;
    }
    // What is removed stays removed, also when the store is later rebuilt from its copy.
    ++writeCount;
    if (heldClear) {
      for (const auto& row : cache) removedSince[row.first] = writeCount;
      cache.clear();
    }
    for (const auto& [key, value] : held) {
      if (value) {
        cache.insert_or_assign(key, *value);
        removedSince.erase(key);
      } else if (cache.erase(key) != 0) {
        removedSince[key] = writeCount;
      }
    }
    ledgerDirty = true;
    return true;
  }

  // Under mutex, while unwritable: when the storage takes writes now (what the system says
  // now, not what it said at start), the store is opened for writing as at start and the held
  // changes are written. Anything short of that leaves the run as it was: the rows and
  // changes stay in memory, held.
  bool resumeWriting() {
    if (db || !unwritable || closed) return false;
    if (const auto refused = folderRefusesWrites(path)) {
      unwritable = *refused;  // it may have changed its reason
      return false;
    }
    if (!makeStoreFolder(path) || !SqliteWorker::ensurePrivateFile(path)) return false;
    std::map<QString, PrefValue> inMemory = std::move(cache);
    cache.clear();
    const bool hadRecovery = recovery.has_value();
    switch (openAndLoad()) {
      case PrefsLoad::ok:
        if (cache.empty()) restoreEmpty();
        break;
      case PrefsLoad::damaged: recoverDamaged(); break;
      case PrefsLoad::unavailable: break;
    }
    if (db) {
      restoreGuarded();
      if (!hadRecovery && recovery) {
        recount();
        noteLoss();
      }
    }
    if (!db || !writeHeld()) {
      closeDb();
      cache = std::move(inMemory);
      recount();
      logLine("Preferences", QStringLiteral("the storage seemed to take writes again, but the store could not be written; changes stay held"),
              LogLevel::Warning);
      return false;
    }
    held.clear();
    heldClear = false;
    unwritable.reset();
    writeGuard();
    recount();
    sinceCheckpoint.restart();
    writesSinceCheckpoint = 0;
    {
      std::lock_guard work(workMutex);
      waitingForStorage = false;
      copyWanted = true;
      ++foldWanted;
    }
    workWake.notify_one();
    logLine("Preferences", QStringLiteral("the storage takes writes again: the store is open for writing and this run's changes are written"),
            LogLevel::Warning);
    return true;
  }

  // ---- the worker ----

  void startWorker() {
    {
      std::lock_guard work(workMutex);
      if (db) {
        copyWanted = true;
        ++foldWanted;
      } else {
        waitingForStorage = true;
      }
    }
    worker = std::thread([this] { workLoop(); });
  }

  void stopWorker() {
    {
      std::lock_guard work(workMutex);
      workStop = true;
    }
    workWake.notify_all();
    workFolded.notify_all();
    if (worker.joinable()) worker.join();
    if (workDb) sqlite3_close_v2(workDb);
    workDb = nullptr;
  }

  // Under mutex, after a write: the worker folds it into the file soon.
  void askFold(bool copy) {
    {
      std::lock_guard work(workMutex);
      ++foldWanted;
      copyWanted = copyWanted || copy;
    }
    workWake.notify_one();
  }

  // On the worker while changes are held: a cheap look whether the storage takes writes, and
  // when it does, the held changes are written. A store that still does not open is looked
  // at less often, up to once a minute.
  void lookForStorage(std::unique_lock<std::mutex>& work) {
    int waitMs = kResumeCheckMs;
    while (!workStop && waitingForStorage) {
      workWake.wait_for(work, std::chrono::milliseconds(waitMs), [this] { return workStop || !waitingForStorage; });
      if (workStop || !waitingForStorage) return;
      work.unlock();
      bool resumed = false;
      bool tried = false;
      {
        std::lock_guard lock(mutex);
        if (!db && unwritable && holdsChanges()) {
          tried = !folderRefusesWrites(path).has_value();
          resumed = resumeWriting();
        }
      }
      if (resumed) tellHeldWritten();
      work.lock();
      waitMs = tried && !resumed ? std::min(waitMs * 2, 60'000) : kResumeCheckMs;
    }
  }

  void workLoop() {
    std::unique_lock work(workMutex);
    for (;;) {
      lookForStorage(work);
      if (workStop) return;
      workWake.wait(work, [this] { return workStop || foldWanted > foldDone || copyWanted; });
      if (workStop) return;
      const quint64 target = foldWanted;
      const bool copy = std::exchange(copyWanted, false);
      work.unlock();
      const bool folded = foldPass(copy);
      work.lock();
      if (folded) {
        foldDone = std::max(foldDone, target);
        workFolded.notify_all();
      } else {
        // A fold that could not finish (a write in between, a full disk) is tried again.
        workWake.wait_for(work, std::chrono::milliseconds(200), [this] { return workStop; });
      }
    }
  }

  bool openWorkDb() {
    if (workDb) return true;
    const QByteArray native = path.toUtf8();
    if (sqlite3_open_v2(native.constData(), &workDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      sqlite3_close_v2(workDb);
      workDb = nullptr;
      return false;
    }
    sqlite3_busy_timeout(workDb, 5000);
    // The checkpoint syncs the file before it counts as folded.
    sqlite3_exec(workDb, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    return true;
  }

  // On the worker: the ledger, the log into the file, and the copy when one is due. The ledger
  // goes first, so that a removal in the file is always in the ledger too.
  bool foldPass(bool copy) {
    std::optional<QByteArray> ledger;
    quint64 copyFrom = 0;
    {
      std::lock_guard lock(mutex);
      if (ledgerDirty) {
        ledger = encodePrefsLedger(ledgerNow());
        ledgerDirty = false;
      }
      copyFrom = writeCount;
    }
    if (ledger && !writeRecordFile(ledgerPath(), *ledger)) {
      std::lock_guard lock(mutex);
      ledgerDirty = true;
    }
    if (!openWorkDb()) return false;
    // The pages are copied without holding writers up; the truncate then only empties the log
    // (a writer waits for that alone). An emptied log matters: a log left whole and later cut
    // would replay pages older than the file's.
    sqlite3_wal_checkpoint_v2(workDb, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    int logFrames = -1;
    int folded = -1;
    const int rc = sqlite3_wal_checkpoint_v2(workDb, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &folded);
    const bool ok = rc == SQLITE_OK && logFrames == folded;
    if (rc != SQLITE_OK && rc != SQLITE_BUSY && !foldFailing) {
      logLine("Preferences", QStringLiteral("folding the log failed: %1").arg(QString::fromUtf8(sqlite3_errmsg(workDb))), LogLevel::Warning);
    }
    foldFailing = rc != SQLITE_OK;
    if (copy && makeCopy(workDb)) {
      std::lock_guard lock(mutex);
      pruneRemoved(copyFrom);
    }
    return ok;
  }

  bool waitFolded(int maxMs) {
    std::unique_lock work(workMutex);
    const quint64 target = foldWanted;
    return workFolded.wait_for(work, std::chrono::milliseconds(maxMs), [&] { return workStop || foldDone >= target; }) &&
           foldDone >= target;
  }

  // Under mutex, after a write that changed the store.
  void wrote(const QString& key) {
    if (guarded.contains(key)) writeGuard();
    ++writesSinceCheckpoint;
    bool copy = false;
    if (writesSinceCheckpoint >= kCheckpointEveryWrites || sinceCheckpoint.elapsed() >= kCheckpointEveryMs) {
      writesSinceCheckpoint = 0;
      sinceCheckpoint.restart();
      copy = true;
    }
    askFold(copy);
  }
};

SqlitePreferences::SqlitePreferences(const QString& filePath, QStringList guardedKeys) : _d(std::make_unique<Impl>()) {
  _d->path = filePath;
  _d->guarded = std::move(guardedKeys);
  _d->sinceCheckpoint.start();
  _d->priorLedger = readPrefsLedger(_d->ledgerPath());
  // A volume that takes no writes is not written to at all: opening a store for writing there
  // would leave a log or its index half made.
  const std::optional<PrefsUnwritable> refused = folderRefusesWrites(filePath);
  // SQLite gives the -wal and -shm files the mode of the database file.
  if (!refused && SqliteWorker::ensurePrivateFile(filePath)) {
    switch (_d->openAndLoad()) {
      case PrefsLoad::ok:
        if (_d->cache.empty()) _d->restoreEmpty();
        break;
      case PrefsLoad::damaged: _d->recoverDamaged(); break;
      case PrefsLoad::unavailable: break;
    }
  }
  if (!_d->db) {
    // Read-only only where a store is, or where its folder refuses it: a path that cannot hold
    // one at all (a folder in its place, no folder) stays unavailable.
    if (!QFileInfo(filePath).isFile() && !refused) return;
    // What cannot be written is still read: the user's data stays in view.
    {
      std::lock_guard lock(_d->mutex);
      _d->openReadOnly(refused.value_or(PrefsUnwritable::readOnly));
    }
    _d->startWorker();  // it looks for the storage to take writes again
    return;
  }
  _d->restoreGuarded();
  _d->writeGuard();
  _d->recount();
  _d->noteLoss();
  _d->startWorker();
}

SqlitePreferences::~SqlitePreferences() { close(); }

void SqlitePreferences::close() {
  _d->stopWorker();
  std::unique_lock lock(_d->mutex);
  // A last look: held changes are written when the storage takes writes now.
  if (!_d->db && _d->unwritable && _d->holdsChanges() && _d->resumeWriting()) {
    lock.unlock();
    tellHeldWritten();
    lock.lock();
  }
  _d->closed = true;
  if (!_d->db) return;
  _d->checkpointAndCopy();
  sqlite3_close_v2(_d->db);
  _d->db = nullptr;
}

std::optional<PrefsRecovery> SqlitePreferences::recovery() const {
  std::lock_guard lock(_d->mutex);
  return _d->recovery;
}

std::optional<PrefsUnwritable> SqlitePreferences::unwritable() const {
  std::lock_guard lock(_d->mutex);
  return _d->unwritable;
}

bool SqlitePreferences::checkpoint() {
  std::lock_guard lock(_d->mutex);
  return _d->checkpointAndCopy();
}

bool SqlitePreferences::waitUntilDurable(int maxMs) { return _d->db && _d->waitFolded(maxMs); }

void SqlitePreferences::setCopyHookForTests(std::function<void()> hook) {
  std::lock_guard lock(gCopyHookMutex);
  gCopyHook = std::move(hook);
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

// While the store cannot be written: the storage is looked at now, and the change is either
// written with those held before it, or held too and told (under the lock, which it lets go).
// True when the store took writes again and the change is to be written as usual.
bool SqlitePreferences::holdOrResume(std::unique_lock<std::mutex>& lock, const std::function<void()>& keep,
                                     const QString& key) {
  if (_d->resumeWriting()) {
    lock.unlock();
    tellHeldWritten();
    lock.lock();
    if (_d->db) return true;
  }
  keep();
  const PrefsUnwritable why = _d->unwritable.value_or(PrefsUnwritable::readOnly);
  lock.unlock();
  tellWriteHeld(key, why);
  return false;
}

bool SqlitePreferences::setValue(const QString& key, const PrefValue& value) {
  std::unique_lock lock(_d->mutex);
  // The value it holds already (stored, or held): no change, nothing to write, hold or tell.
  if (const auto it = _d->cache.find(key); it != _d->cache.end() && it->second == value) return true;
  if (!_d->db) {
    if (!_d->unwritable) return false;
    if (!holdOrResume(lock, [&] { _d->keepInMemory(key, value); }, key)) return true;
  }
  Stmt st(_d->db, "INSERT INTO prefs(key, type, value) VALUES(?1, ?2, ?3) "
                  "ON CONFLICT(key) DO UPDATE SET type = excluded.type, value = excluded.value");
  if (st) {
    bindText(st.s, 1, key);
    bindValue(st.s, 2, 3, value);
  }
  if (!st || sqlite3_step(st.s) != SQLITE_DONE) {
    _d->logFailure("write");
    const bool full = (sqlite3_extended_errcode(_d->db) & 0xFF) == SQLITE_FULL;
    sqlite3_finalize(std::exchange(st.s, nullptr));  // not after the lock is let go
    _d->failingKinds.insert(kindOf(key));
    lock.unlock();
    tellWriteFailure(key, full);
    return false;
  }
  if (_d->cache.insert_or_assign(key, value).second) {
    _d->countKey(key, 1);
    _d->ledgerDirty = true;
  }
  ++_d->writeCount;
  if (_d->removedSince.erase(key) != 0) _d->ledgerDirty = true;
  _d->wrote(key);
  const bool recovered = !_d->failingKinds.empty() && _d->failingKinds.erase(kindOf(key)) != 0;
  sqlite3_finalize(std::exchange(st.s, nullptr));
  lock.unlock();
  if (recovered) tellWriteRecovered(key);
  return true;
}

bool SqlitePreferences::remove(const QString& key) {
  std::unique_lock lock(_d->mutex);
  // A key the store lacks (an old cache dropped at every start): no change.
  if (_d->cache.count(key) == 0 && (_d->db || (_d->unwritable && _d->rowsKnown))) return true;
  if (!_d->db) {
    if (!_d->unwritable) return false;
    if (!holdOrResume(lock, [&] { _d->keepInMemory(key, std::nullopt); }, key)) return true;
  }
  Stmt st(_d->db, "DELETE FROM prefs WHERE key = ?1");
  if (st) bindText(st.s, 1, key);
  if (!st || sqlite3_step(st.s) != SQLITE_DONE) {
    _d->logFailure("remove");
    const bool full = (sqlite3_extended_errcode(_d->db) & 0xFF) == SQLITE_FULL;
    sqlite3_finalize(std::exchange(st.s, nullptr));  // not after the lock is let go
    _d->failingKinds.insert(kindOf(key));
    lock.unlock();
    tellWriteFailure(key, full);
    return false;
  }
  ++_d->writeCount;
  if (_d->cache.erase(key) != 0) {
    _d->countKey(key, -1);
    _d->removedSince[key] = _d->writeCount;
    _d->ledgerDirty = true;
  }
  _d->wrote(key);
  const bool recovered = !_d->failingKinds.empty() && _d->failingKinds.erase(kindOf(key)) != 0;
  sqlite3_finalize(std::exchange(st.s, nullptr));
  lock.unlock();
  if (recovered) tellWriteRecovered(key);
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
  std::unique_lock lock(_d->mutex);
  if (!_d->db) {
    if (!_d->unwritable) return false;
    const auto keep = [&] {
      _d->cache.clear();
      _d->recount();
      _d->held.clear();
      _d->heldClear = true;
    };
    if (!holdOrResume(lock, keep, QStringLiteral("settings"))) return true;
  }
  if (!_d->exec("DELETE FROM prefs")) {
    _d->logFailure("clear");
    return false;
  }
  // A deliberate reset: the guard, the copy and the ledger must not bring anything back.
  ++_d->writeCount;
  for (const auto& row : _d->cache) _d->removedSince[row.first] = _d->writeCount;
  _d->cache.clear();
  _d->recount();
  _d->writeGuard();
  _d->writesSinceCheckpoint = 0;
  _d->sinceCheckpoint.restart();
  _d->askFold(true);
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
