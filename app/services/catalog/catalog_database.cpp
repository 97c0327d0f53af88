/*
 * Keeps the catalogue's sections in one SQLite table, with sync state and metadata in two more,
 * and runs the SQL on a worker thread while callers await the result. handle() comes before the
 * statements: it opens the file on demand and waits while the file gate is up. Section
 * replacements, clears and file moves also take a turn in a queue, so they follow one another;
 * reads do not queue, and a hard reset relies on the gate alone. A digest and a row count per
 * section let an unchanged section skip its rewrite.
 */
#include "services/catalog/catalog_database.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFutureWatcher>
#include <QHash>
#include <QRegularExpression>

#include <array>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/app_dirs.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timer.h"
#include "platform/worker.h"
#include "utils/search_keys.h"

namespace ombrix {

using platform::OJson;
using platform::SqlParams;
using platform::SqliteConnection;
using platform::SqliteError;
using platform::SqlRow;
using platform::SqlRows;
using platform::SqliteWorker;

namespace {

constexpr const char* kTag = "CatalogDB";

const QString kLive = QStringLiteral("live");
const QString kRadios = QStringLiteral("radios");

// The page columns of page, search and lookup queries (no tvg_id).
const QString kPageColumns = QStringLiteral(
    "substr(id,1,512) AS id, substr(name,1,2048) AS name, substr(stream_url,1,4096) AS stream_url, "
    "substr(logo_url,1,2048) AS logo_url, substr(group_title,1,1024) AS group_title, substr(type,1,32) AS type ");

// Decides both whether tvg_id is stored and whether it enters the section digest. The two must
// agree: a digest made with another choice would not match the stored one, and the section would
// be written again.
bool carriesTvgId(const QString& section) { return section == kLive || section == kRadios; }

QString clampText(const QString& s, int limit) { return s.size() > limit ? s.left(limit) : s; }

// An absent value stays NULL, so the column can tell it from a text.
QVariant clampOpt(const std::optional<QString>& s, int limit) {
  if (!s) return QVariant();
  return clampText(*s, limit);
}

QVariant safeLogo(const std::optional<QString>& logo) {
  if (!logo) return QVariant();
  if (logo->startsWith(QLatin1String("data:")) || logo->size() > 2048) return QVariant();
  return *logo;
}

// ORs all bytes together: the top bit is set in the result exactly when some byte has it, so there
// is no branch per character. Empty text counts as ASCII.
bool isAscii(std::string_view s) {
  unsigned char any = 0;
  for (const char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// Folds each text's UTF-16 units, as the stored hashes were made; ASCII texts (nearly all ids
// and URLs) are folded from their bytes without converting.
struct FnvAccumulator {
  // Starting value of the 32-bit FNV-1a fold. It carries on from field to field and item to item,
  // so both the content and the order of the items shape the digest.
  quint32 state = 0x811C9DC5u;

  void fold(std::string_view utf8) {
    if (isAscii(utf8)) {
      for (const char c : utf8) state = (state ^ quint32(static_cast<unsigned char>(c))) * 16777619u;
    } else {
      const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
      for (QChar c : text) state = (state ^ c.unicode()) * 16777619u;
    }
    // A closing "|" after each text marks where the field ends. Without it the pairs "ab","c" and
    // "a","bc" would fold the same characters and give the same digest.
    state = (state ^ 0x7Cu) * 16777619u;
  }
  // An absent value folds like an empty one. The bulk insert stores both as NULL, so the two
  // cannot be told apart in the table either.
  void fold(const std::optional<std::string_view>& value) { fold(value.value_or(std::string_view())); }
  // The field order and the tvg_id choice are part of the stored digest format. Changing either
  // makes the digests already in sync_state mismatch, and each such section is then written once
  // more even though its items are the same.
  void foldChannel(const Channel& item, bool includeTvgId) {
    const ChannelUtf8 u = item.utf8();
    fold(u.id);
    fold(u.name);
    fold(u.streamUrl);
    fold(u.logoUrl);
    fold(u.groupTitle);
    if (includeTvgId) fold(u.tvgId);
  }
  // Puts the item count before the hash in hexadecimal. An empty list folds nothing and gives
  // "0:811c9dc5", the starting value itself.
  QString digest(qsizetype count) const {
    return QString::number(count) + QLatin1Char(':') + QString::number(state, 16);
  }
};

// The bytes a text column stores for `utf8` cut to `limit` UTF-16 units, as binding the QString
// would store them: the bytes themselves when they are valid and too short to be cut, else
// converted in `scratch`. Empty means NULL (an empty QString binds as NULL).
std::string_view storedText(std::string_view utf8, int limit, QByteArray& scratch) {
  if (utf8.empty()) return {};
  // UTF-8 never takes fewer bytes than the text has UTF-16 units, so a byte length within the
  // limit proves that no cut is needed. The reverse does not hold: 300 Cyrillic letters are 600
  // bytes, which exceeds a limit of 512, so they go through the conversion and come back uncut.
  if (utf8.size() <= size_t(limit) && platform::isValidUtf8(utf8)) return utf8;
  scratch = clampText(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())), limit).toUtf8();
  return {scratch.constData(), size_t(scratch.size())};
}

// A logo as `safeLogo` keeps it: none for inline data or more than 2048 UTF-16 units.
std::string_view storedLogo(const std::optional<std::string_view>& utf8, QByteArray& scratch) {
  if (!utf8 || utf8->starts_with("data:")) return {};
  // The same byte test as in storedText, but a logo over the limit is dropped and not cut, since a
  // shortened URL would point nowhere. The returned view may lie in scratch, so scratch must live
  // until the row has been stepped.
  if (utf8->size() <= 2048 && platform::isValidUtf8(*utf8)) return *utf8;
  const QString text = QString::fromUtf8(utf8->data(), qsizetype(utf8->size()));
  if (text.size() > 2048) return {};
  scratch = text.toUtf8();
  return {scratch.constData(), size_t(scratch.size())};
}

// The URL lookup's index key: 64-bit FNV-1a of the stored URL bytes. Integer keys insert into
// the index several times faster than the URLs, which share long prefixes and come in no
// order; the lookup compares the URLs themselves.
qint64 urlKeyOf(std::string_view utf8) {
  // The unsigned product wraps at 64 bits, and the final cast keeps the bit pattern, so about half
  // the keys are negative integers in the table. Rows written, rows keyed later by ensureUrlKey
  // and lookups must all use this same function, or a lookup misses its rows.
  quint64 h = 0xCBF29CE484222325ull;
  for (const char c : utf8) h = (h ^ quint64(static_cast<unsigned char>(c))) * 0x100000001B3ull;
  return qint64(h);
}

// The empty view stands for NULL throughout the insert. The bound bytes are not copied here, so
// the caller keeps them alive until the step.
void bindStored(platform::SqliteStatement& st, int index, std::string_view stored) {
  if (stored.empty()) {
    st.bindNull(index);
  } else {
    st.bindUtf8(index, stored);
  }
}

QString textOf(const QVariant& v) { return v.isNull() ? QString() : v.toString(); }
std::optional<QString> optTextOf(const QVariant& v) {
  if (v.isNull()) return std::nullopt;
  return v.toString();
}
qint64 intOf(const QVariant& v) { return v.isNull() ? 0 : v.toLongLong(); }

// Columns from `base`: id, name, stream_url, logo_url, group_title, type[, tvg_id].
Channel rowToChannel(const SqlRow& r, size_t base, bool hasTvgId) {
  // Reads by position, so each SELECT that feeds it must list the page columns in this order from
  // base on. A NULL id, name or URL becomes an empty text, a NULL logo or group stays absent, and
  // a NULL type reads as "live".
  ChannelFields f;
  f.id = textOf(r[base]);
  f.name = textOf(r[base + 1]);
  f.streamUrl = textOf(r[base + 2]);
  f.logoUrl = optTextOf(r[base + 3]);
  if (f.logoUrl && f.logoUrl->startsWith(QLatin1String("data:"))) f.logoUrl.reset();
  f.groupTitle = optTextOf(r[base + 4]);
  f.type = r[base + 5].isNull() ? QStringLiteral("live") : r[base + 5].toString();
  // The size test lets the same function read rows whose query did not ask for tvg_id.
  if (hasTvgId && r.size() > base + 6) f.tvgId = optTextOf(r[base + 6]);
  return Channel(std::move(f));
}

// Matches a name that starts with "#" and has no ASCII letter or digit right after it. "### Sports
// ###" and a lone "#" count as separators, while "#1 Hits" is a channel.
bool isLiveSeparator(const QString& name) {
  static const QRegularExpression re(QStringLiteral("^#(?![A-Za-z0-9])"));
  return re.match(name).hasMatch();
}

// Items whose title is tagged or written in Arabic script are left out; a NULL name stays.
const QString& hideArabicClause() {
  // Built once and then shared. A name is left out when it holds two characters from the ranges,
  // or when, after leading blanks, brackets and bars are trimmed, it starts with ar, arab or
  // arabic followed by a character that cannot continue a word. "[AR] News" becomes "ar] news" and
  // is hidden; "Argo" stays because "g" follows. The doubled quote in the pattern is SQL's way to
  // write one quote. COALESCE turns the NULL result for a NULL name into 0, which keeps the row.
  static const QString clause = [] {
    const char32_t ranges[][2] = {{0x0600, 0x063F}, {0x0641, 0x064A}, {0x066E, 0x06D3},
                                  {0x06D5, 0x06EF}, {0x06FA, 0x06FF}, {0x0750, 0x077F},
                                  {0x08A0, 0x08FF}, {0xFB50, 0xFDFF}, {0xFE70, 0xFEFF}};
    QString r;
    for (const auto& range : ranges) {
      r += QChar(char16_t(range[0]));
      r += QLatin1Char('-');
      r += QChar(char16_t(range[1]));
    }
    QStringList alts;
    alts << QStringLiteral("name GLOB '*[") + r + QStringLiteral("]*[") + r + QStringLiteral("]*'");
    const QString tail = QStringLiteral("[^a-z0-9''") + QChar(0x00C0) + QLatin1Char('-') + QChar(0xFFFF) +
                         QStringLiteral("]*'");
    for (const char* p : {"ar", "arab", "arabic"}) {
      alts << QStringLiteral("lower(ltrim(name, ' [(|')) GLOB '") + QLatin1String(p) + tail;
    }
    alts << QStringLiteral("lower(trim(name)) IN ('ar', 'arab', 'arabic')");
    return QStringLiteral(" AND NOT COALESCE((") + alts.join(QStringLiteral(" OR ")) + QStringLiteral("), 0)");
  }();
  return clause;
}

// The backslash has to go first. Done last, it would double the backslashes just added, and the
// "%" after them would be a wildcard again. "50%_a" becomes "50\%\_a", which matches only that
// literal text under ESCAPE '\'.
QString escapeLike(QString token) {
  token.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  token.replace(QLatin1Char('%'), QStringLiteral("\\%"));
  token.replace(QLatin1Char('_'), QStringLiteral("\\_"));
  return token;
}

// Removes the files SQLite keeps beside the database. A journal left from another database file
// could be replayed into the file that now has this path, so callers run it around retries, moves
// and deletions, with the handle closed.
void deleteSidecars(const QString& path) {
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const QString file = path + QLatin1String(suffix);
    if (QFile::exists(file)) QFile::remove(file);
  }
}

QString errorText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return QString::fromUtf8(ex.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

// Waits for a statement at most timeoutMs (through the platform timer).
platform::Task<bool> finishedWithin(QFuture<void> future, int timeoutMs) {
  // One event serves both outcomes: the statement's end and the timer each set it, and timedOut
  // tells which came first. The flag is shared because the callbacks can run after this frame has
  // gone. Running out of time ends only the wait; the statement itself goes on in the worker, and
  // the watcher deletes itself when it finishes.
  auto done = std::make_shared<AsyncEvent>();
  auto timedOut = std::make_shared<bool>(false);
  auto* watcher = new QFutureWatcher<void>();
  QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [done, watcher] {
    done->set();
    watcher->deleteLater();
  });
  watcher->setFuture(future);
  // The time-out goes with this frame: no timer outlives the wait.
  QObject guard;
  platform::Timer::singleShot(timeoutMs, &guard, [done, timedOut] {
    // Both callbacks can be due in the same loop turn. If the statement has already ended, its
    // success must not be turned into a time-out.
    if (done->isSet()) return;
    *timedOut = true;
    done->set();
  });
  co_await done->wait();
  co_return !*timedOut;
}

}  // namespace

// ---- state ----------------------------------------------------------------------------

struct CatalogDatabase::OpenState {
  // Callers that wait for an opening keep their own pointer to this state, so they can still read
  // the error after _opening has been reset or replaced.
  AsyncEvent done;
  std::exception_ptr error;
};

struct CatalogDatabase::HardResetState {
  AsyncEvent done;
  std::exception_ptr error;
};

// Holds a turn in the operation queue; the next operation starts when every copy is gone.
class CatalogDatabase::QueueTurn {
  // Built in place and never copied: its destructor hands the turn on.
  class Release {
  public:
    // Setting the event in the destructor covers each way out: a normal return, an exception, or a
    // frame destroyed while it is suspended.
    explicit Release(AsyncEventPtr event) : _event(std::move(event)) {}
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;
    ~Release() { _event->set(); }

  private:
    AsyncEventPtr _event;
  };

public:
  QueueTurn() = default;
  // Copies of a turn share one Release, so the event is set once, when the last copy goes. A
  // default-made turn holds nothing and releases nothing.
  explicit QueueTurn(AsyncEventPtr event) : _release(std::make_shared<Release>(std::move(event))) {}

private:
  std::shared_ptr<Release> _release;
};

CatalogDatabase& CatalogDatabase::instance() {
  static CatalogDatabase db(QString{});
  return db;
}

CatalogDatabase::CatalogDatabase(QString directory)
    : _worker(std::make_unique<SqliteWorker>(QStringLiteral("catalog-db"))),
      _directory(std::move(directory)),
      _serialTail(std::make_shared<AsyncEvent>()) {
  // The queue starts with an event that is already set, so the first operation finds no
  // predecessor to wait for.
  _serialTail->set();
}

CatalogDatabase::~CatalogDatabase() = default;

QString CatalogDatabase::filePath() const {
  const QString dir = _directory.isEmpty() ? platform::AppDirs::noBackup() : _directory;
  return dir + QStringLiteral("/catalog.db");
}

// ---- handle, opening and recovery ---------------------------------------------------------

platform::Task<void> CatalogDatabase::handle() {
  // Loops because the state can change during each wait. After a gate opens or another caller's
  // opening ends, a reset or a move may already have put up a new gate or closed the file, so the
  // conditions are tested from the top.
  for (;;) {
    while (_fileGate) {
      auto gate = _fileGate;
      co_await gate->wait();
    }
    if (_isOpen) co_return;
    if (_opening) {
      auto op = _opening;
      co_await op->done.wait();
      // Callers that arrive during an opening share its outcome, failure included. The next call
      // after that starts a fresh attempt.
      if (op->error) std::rethrow_exception(op->error);
      continue;
    }
    auto op = std::make_shared<OpenState>();
    _opening = op;
    try {
      co_await openWithRecovery();
    } catch (...) {
      op->error = std::current_exception();
    }
    // _opening is reset and _isOpen set before the event is raised. Waiters that wake then find
    // either an open file or no opening in progress, never the finished one. The identity test
    // leaves a newer opening in place.
    if (_opening == op) _opening.reset();
    if (!op->error) _isOpen = true;
    op->done.set();
    if (op->error) std::rethrow_exception(op->error);
    co_return;
  }
}

// Tries up to three times: as the file stands, then without its side files, and last with a newly
// created database. The final step runs only when the second error shows corruption, because it
// discards the stored catalogue.
platform::Task<void> CatalogDatabase::openWithRecovery() {
  const QString path = filePath();
  QString firstError;
  try {
    co_await openAt(path);
    co_return;
  } catch (const std::exception& e) {
    firstError = QString::fromUtf8(e.what());
  }
  platform::logLine(kTag, QStringLiteral("open failed (%1): %2 \u2014 retrying").arg(path, firstError));
  deleteSidecars(path);

  std::exception_ptr second;
  try {
    co_await openAt(path);
    co_return;
  } catch (...) {
    second = std::current_exception();
  }
  const QString text = errorText(second);
  const QString lower = text.toLower();
  // Corruption is recognised from SQLite's message text. Other failures, such as a locked file or
  // a full disk, are passed on, so the data stays for a later attempt.
  const bool corrupt = lower.contains(QLatin1String("not a database")) || lower.contains(QLatin1String("malformed")) ||
                       lower.contains(QLatin1String("file is encrypted")) ||
                       lower.contains(QLatin1String("disk image is malformed"));
  if (!corrupt) std::rethrow_exception(second);
  platform::logLine(kTag, QStringLiteral("corrupt db, recreating: ") + text);
  try {
    co_await _worker->close();
  } catch (...) {
  }
  SqliteWorker::deleteDatabase(path);
  co_await openAt(path);
}

namespace {

bool hasColumn(SqliteConnection& c, const char* name) {
  const SqlRows rows = c.query(QStringLiteral("PRAGMA table_info(channels)"));
  for (const SqlRow& r : rows) {
    // table_info: cid, name, type, notnull, dflt_value, pk
    if (r.size() > 1 && r[1].toString() == QLatin1String(name)) return true;
  }
  return false;
}

// Adds the url_key column and its index, keys the rows written before it, and drops the index
// over the URL text it replaces. False when the column cannot be had (the URL index stays).
bool ensureUrlKey(SqliteConnection& c) {
  // All of it is one transaction: the column, the keys and the exchange of indexes take effect
  // together or not at all. Once done, later openings find the column, no rows to key and the
  // index in place, so little is left to do.
  try {
    platform::SqliteTransaction tx(c);
    if (!hasColumn(c, "url_key")) c.exec(QStringLiteral("ALTER TABLE channels ADD COLUMN url_key INTEGER"));
    {
      platform::SqliteStatement select = c.prepare(
          QStringLiteral("SELECT rowid, stream_url FROM channels WHERE url_key IS NULL AND stream_url IS NOT NULL"));
      platform::SqliteStatement update = c.prepare(QStringLiteral("UPDATE channels SET url_key = ? WHERE rowid = ?"));
      // The keys are collected first and written afterwards, so the scan does not run over rows
      // that are being updated. The enclosing block ends both statements before the indexes
      // change, since SQLite refuses to drop an index while a statement is still reading.
      std::vector<std::pair<qint64, qint64>> keys;
      while (select.step()) {
        const QByteArray url = select.columnText(1).toUtf8();
        keys.emplace_back(select.columnInt64(0), urlKeyOf(std::string_view(url.constData(), size_t(url.size()))));
      }
      for (const auto& [rowid, key] : keys) {
        update.bindInt64(1, key);
        update.bindInt64(2, rowid);
        update.runBound();
      }
    }
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_channels_url_key ON channels(url_key)"));
    c.exec(QStringLiteral("DROP INDEX IF EXISTS idx_channels_stream_url"));
    tx.commit();
    return true;
  } catch (const std::exception& e) {
    platform::logLine(kTag, QStringLiteral("url_key ensure: ") + QString::fromUtf8(e.what()), platform::LogLevel::Debug);
  }
  // Without the key column, lookups go by the URL text, so the index over it is made sure of here.
  // A read-only file can refuse this too; the lookups then still work, only slower.
  try {
    c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_channels_stream_url ON channels(stream_url)"));
  } catch (const SqliteError&) {
  }
  return false;
}

// Section writes touch four indexes over up to a million rows: a large page cache keeps them
// from spilling to the file mid-transaction. Outside a write the cache stays small, so the
// pages of a written catalogue do not stay resident beside the next refresh's parse.
const QString kWriteCacheSize = QStringLiteral("PRAGMA cache_size=-32768");
// SQLite reads a negative cache_size as KiB, so a write may use 32 MiB and everything else 2 MiB.
const QString kReadCacheSize = QStringLiteral("PRAGMA cache_size=-2048");

// Worker thread: configure, create schema v1 when the file has none, ensure the later
// indexes and the tvg_id and url_key columns.
CatalogDatabase::SchemaColumns setUpSchema(SqliteConnection& c) {
  try {
    c.query(QStringLiteral("PRAGMA journal_mode=DELETE"));
    c.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    c.exec(kReadCacheSize);
  } catch (const SqliteError&) {
    // configuration is best effort
  }
  if (c.isReadOnly()) {
    platform::logLine(kTag, QStringLiteral("the catalogue cannot be written; it is read as it stands"), platform::LogLevel::Warning);
  }
  const SqlRows version = c.query(QStringLiteral("PRAGMA user_version"));
  // A new file reports user_version 0. The version is set inside the transaction that creates the
  // tables, so an interrupted creation leaves 0 behind and the next opening starts it again from
  // nothing.
  if (version.empty() || version[0].empty() || intOf(version[0][0]) == 0) {
    platform::SqliteTransaction tx(c);
    c.exec(QStringLiteral(
        "CREATE TABLE channels(section TEXT NOT NULL, ord INTEGER NOT NULL, id TEXT, name TEXT, stream_url TEXT, "
        "logo_url TEXT, group_title TEXT, type TEXT)"));
    c.exec(QStringLiteral("CREATE INDEX idx_channels_section_ord ON channels(section, ord)"));
    c.exec(QStringLiteral("CREATE TABLE meta(k TEXT PRIMARY KEY, v TEXT)"));
    c.exec(QStringLiteral(
        "CREATE TABLE sync_state(section TEXT PRIMARY KEY, last_sync_ms INTEGER, content_hash TEXT, count INTEGER)"));
    c.exec(QStringLiteral("PRAGMA user_version = 1"));
    tx.commit();
  }
  // A failure here is only logged: the index speeds up category queries but does not change their
  // results.
  try {
    c.exec(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS idx_channels_section_group_ord ON channels(section, group_title, ord)"));
    // (section, group_title) is a prefix of the index above: no query plan uses it, and every
    // section write paid for keeping it.
    c.exec(QStringLiteral("DROP INDEX IF EXISTS idx_channels_section_group"));
  } catch (const SqliteError& e) {
    platform::logLine(kTag, QStringLiteral("index ensure failed: ") + e.message(), platform::LogLevel::Debug);
  }
  CatalogDatabase::SchemaColumns columns;
  columns.tvgId = CatalogDatabase::ensureTvgIdColumn(c);
  columns.urlKey = ensureUrlKey(c);
  return columns;
}

bool hasTvgIdColumn(SqliteConnection& c) { return hasColumn(c, "tvg_id"); }

}  // namespace

// Answers whether the column is there now, whatever happened to the ALTER. The second look at the
// table decides, so an ALTER that failed because the column already existed still answers true.
bool CatalogDatabase::ensureTvgIdColumn(SqliteConnection& c) {
  try {
    if (hasTvgIdColumn(c)) return true;
    c.exec(QStringLiteral("ALTER TABLE channels ADD COLUMN tvg_id TEXT"));
  } catch (const std::exception& e) {
    platform::logLine(kTag, QStringLiteral("tvg_id column ensure: ") + QString::fromUtf8(e.what()),
                      platform::LogLevel::Debug);
  }
  try {
    return hasTvgIdColumn(c);
  } catch (const std::exception&) {
    return false;
  }
}

platform::Task<void> CatalogDatabase::openAt(QString path) {
  // Closing first lets a retry start from a clean worker, whatever the attempt before it left
  // open.
  co_await _worker->close();
  std::exception_ptr failure;
  SchemaColumns columns;
  try {
    platform::SqliteOpenOptions options;
    options.wal = false;
    QFuture<void> opened = _worker->open(path, options);
    co_await opened;
    QFuture<SchemaColumns> setUp = _worker->run(&setUpSchema);
    columns = co_await setUp;
  } catch (...) {
    // C++ does not allow co_await inside a catch handler. The exception is therefore kept, the
    // handle closed below, and the error thrown again after that.
    failure = std::current_exception();
  }
  if (failure) {
    QFuture<void> closed = _worker->close();
    co_await closed;
    std::rethrow_exception(failure);
  }
  // The column flags are published only after a successful setup, so a failed opening never leaves
  // flags that belong to another file.
  _tvgIdPresent = columns.tvgId;
  _urlKeyPresent = columns.urlKey;
}

// Expects the caller to have put up the file gate, as the moves and the hard reset do; otherwise a
// new handle() call could open the file again while it closes. An opening that began before the
// gate does not look at it, so it is awaited first. A close that fails is logged and the caller
// goes on.
platform::Task<void> CatalogDatabase::closeHandle(const char* failureLog) {
  if (!_isOpen && _opening) {
    auto op = _opening;
    co_await op->done.wait();
  }
  _isOpen = false;
  _opening.reset();
  _tvgIdPresent = false;
  _urlKeyPresent = false;
  try {
    QFuture<void> closed = _worker->close();
    co_await closed;
  } catch (const std::exception& e) {
    platform::logLine(kTag, QLatin1String(failureLog) + QString::fromUtf8(e.what()), platform::LogLevel::Debug);
  }
}

platform::Task<CatalogDatabase::QueueTurn> CatalogDatabase::enterQueue(QString operation) {
  // Each caller takes the current tail as its predecessor and leaves its own event as the new
  // tail, with no suspension in between, so turns form a chain. With A running, B waits for A's
  // event and C for B's; when A's turn goes out of scope, B goes on and C still waits.
  auto previous = _serialTail;
  auto mine = std::make_shared<AsyncEvent>();
  _serialTail = mine;
  QueueTurn turn(mine);  // released even when the waiting frame is destroyed
  co_await previous->wait();
  if (_turnHook) {
    const QueueTurnHook hook = _turnHook;
    co_await hook(std::move(operation));
  }
  co_return turn;
}

// Shared route for queries: it opens the file if needed and counts the statement. It takes no
// queue turn, so a read can fall between two queued operations, but not inside a write's
// transaction, because both run on the one worker.
platform::Task<SqlRows> CatalogDatabase::read(QString sql, SqlParams args) {
  co_await handle();
  ++_readStatements;
  QFuture<SqlRows> rows = _worker->query(sql, args);
  co_return co_await rows;
}

// ---- rows and hashes ----------------------------------------------------------------------

SqlParams CatalogDatabase::channelRow(const QString& section, qint64 ord, const Channel& item, bool includeTvgId) {
  SqlParams row;
  row.reserve(includeTvgId ? 9 : 8);
  row.emplace_back(section);
  row.emplace_back(ord);
  row.emplace_back(clampText(item.id(), 512));
  row.emplace_back(clampText(item.name(), 2048));
  row.emplace_back(clampText(item.streamUrl(), 4096));
  row.push_back(safeLogo(item.logoUrl()));
  row.push_back(clampOpt(item.groupTitle(), 1024));
  row.emplace_back(clampText(item.type(), 32));
  if (includeTvgId) row.push_back(clampOpt(item.tvgId(), 256));
  return row;
}

QString CatalogDatabase::sectionHash(const ChannelList& items, bool includeTvgId) {
  FnvAccumulator acc;
  for (const Channel& item : items) acc.foldChannel(item, includeTvgId);
  return acc.digest(items.size());
}

platform::Task<QString> CatalogDatabase::sectionHashInWorker(ChannelList items, bool includeTvgId) {
  // The worker reads the caller's shared, immutable list; folding a million entries took about
  // a second of the loop even in 8 ms slices.
  struct Job {
    ChannelList items;
    bool includeTvgId = false;
  };
  auto hashing = platform::runInWorker([](Job& job) { return sectionHash(job.items, job.includeTvgId); },
                                       Job{std::move(items), includeTvgId});
  const QString hash = co_await hashing;
  co_return hash;
}

// ---- writing ------------------------------------------------------------------------------

namespace {

// A bulk write builds the table's indexes again once after its inserts: SQLite's sorted build costs
// about half of keeping the same indexes row by row, but it runs over every row of the table,
// so it pays only when the rows written are at least as many as the rows kept.
constexpr qint64 kBulkWriteRows = 20000;

// The default plan means row-by-row index upkeep and one DELETE for each section.
struct WritePlan {
  bool bulk = false;
  bool replacesAll = false;  // no row of another section stays
};

// Compares the rows to write with the rows that stay. With 50,000 rows stored, 25,000 of them in
// the sections written, and 30,000 coming in, 25,000 stay and the write is bulk. If 40,000 stayed,
// building the indexes over all of them would cost more than it saves. Below the threshold it
// returns without counting. Each section should appear once in writes, or its rows are subtracted
// twice.
WritePlan planWrite(SqliteConnection& c, const std::vector<CatalogDatabase::SectionWrite>& writes) {
  qint64 incoming = 0;
  for (const auto& w : writes) incoming += w.items.size();
  if (incoming < kBulkWriteRows) return {};
  const SqlRows total = c.query(QStringLiteral("SELECT COUNT(*) FROM channels"));
  qint64 kept = total.empty() || total[0].empty() ? 0 : intOf(total[0][0]);
  for (const auto& w : writes) {
    const SqlRows replaced = c.query(QStringLiteral("SELECT COUNT(*) FROM channels WHERE section = ?"), {w.section});
    kept -= replaced.empty() || replaced[0].empty() ? 0 : intOf(replaced[0][0]);
  }
  return WritePlan{incoming >= kept, kept == 0};
}

// Drops the table's own indexes and answers the statements that make them again.
QStringList dropChannelIndexes(SqliteConnection& c) {
  // Indexes that SQLite makes for its own constraints have no sql text and cannot be dropped, so
  // the query leaves them out. The statements come from the file itself, so whichever indexes this
  // database has are made again. Run it inside the write's transaction, so that a rollback brings
  // the indexes back.
  QStringList statements;
  const SqlRows rows = c.query(QStringLiteral(
      "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'channels' AND sql IS NOT NULL"));
  for (const SqlRow& r : rows) {
    const QString name = textOf(r[0]);
    statements << textOf(r[1]);
    c.exec(QStringLiteral("DROP INDEX \"") + QString(name).replace(u'"', QStringLiteral("\"\"")) + u'"');
  }
  return statements;
}

}  // namespace

platform::Task<void> CatalogDatabase::commitSection(QString section, ChannelList items, QString hash) {
  std::vector<SectionWrite> writes;
  writes.push_back(SectionWrite{std::move(section), std::move(items), std::move(hash)});
  co_await commitSections(std::move(writes));
}

// Writes all given sections in one transaction: readers see either the old catalogue or the new
// one, and a failure changes nothing. Callers hold a queue turn, and for each section they either
// supply the digest or set hashBeside to have it worked out here.
platform::Task<void> CatalogDatabase::commitSections(std::vector<SectionWrite> writes) {
  co_await handle();
  // The flags are copied on the loop because the lambda runs on the worker thread, where the
  // members must not be read.
  const bool tvgIdPresent = _tvgIdPresent;
  const bool withUrlKey = _urlKeyPresent;
  const qint64 now = platform::Clock::nowMs();
  // The worker binds each row straight from the shared, immutable items' UTF-8 while it inserts
  // them, inside the one transaction: nothing proportional to the sections is built on the UI
  // loop or held in memory at once.
  QFuture<bool> committed = _worker->transaction([writes = std::move(writes), now, tvgIdPresent,
                                                  withUrlKey](SqliteConnection& c) {
    c.exec(kWriteCacheSize);
    // The digests of sections written whatever their content, each on a thread beside the
    // inserts; joined before the section's sync state is stored.
    std::vector<QString> digests(writes.size());
    // Declared after digests on purpose. If an insert throws, the threads are destroyed first, and
    // a jthread joins in its destructor, so none of them writes into a digest that is already
    // gone.
    std::vector<std::jthread> hashing(writes.size());
    for (size_t w = 0; w < writes.size(); ++w) {
      if (!writes[w].hashBeside) continue;
      const SectionWrite* write = &writes[w];
      QString* digest = &digests[w];
      const auto work = [write, digest] { *digest = sectionHash(write->items, carriesTvgId(write->section)); };
      try {
        hashing[w] = std::jthread(work);
      } catch (const std::system_error&) {
        work();  // no thread to be had: here, before the rows
      }
    }
    QElapsedTimer took;
    took.start();
    const WritePlan plan = planWrite(c, writes);
    // Dropping comes after planning, since the counts per section in planWrite use the index that
    // starts with section.
    const QStringList indexes = plan.bulk ? dropChannelIndexes(c) : QStringList();
    if (plan.replacesAll) {
      c.exec(QStringLiteral("DELETE FROM channels"));  // SQLite frees the pages without a scan
    } else if (plan.bulk) {
      // Without its indexes the table is scanned once for all the sections, not once for each.
      SqlParams sections;
      QStringList marks;
      for (const SectionWrite& write : writes) {
        sections.emplace_back(write.section);
        marks << QStringLiteral("?");
      }
      c.exec(QStringLiteral("DELETE FROM channels WHERE section IN (") + marks.join(u',') + u')', sections);
    }
    for (size_t w = 0; w < writes.size(); ++w) {
      const SectionWrite& write = writes[w];
      const bool withTvg = tvgIdPresent && carriesTvgId(write.section);
      QString insertSql =
          QStringLiteral("INSERT INTO channels(section, ord, id, name, stream_url, logo_url, group_title, type");
      if (withTvg) insertSql += QStringLiteral(", tvg_id");
      if (withUrlKey) insertSql += QStringLiteral(", url_key");
      insertSql += QStringLiteral(") VALUES(?, ?, ?, ?, ?, ?, ?, ?") + (withTvg ? QStringLiteral(", ?") : QString()) +
                   (withUrlKey ? QStringLiteral(", ?") : QString()) + QStringLiteral(")");
      // For a small write the section index finds the old rows. In a bulk write they are already
      // gone by this point.
      if (!plan.bulk) {
        const SqlParams key{write.section};
        c.exec(QStringLiteral("DELETE FROM channels WHERE section = ?"), key);
      }
      {
        platform::SqliteStatement insert = c.prepare(insertSql);
        const QByteArray sectionUtf8 = write.section.toUtf8();
        const std::string_view sectionText(sectionUtf8.constData(), size_t(sectionUtf8.size()));
        // SQLite reads the bound texts in place: each column that may need a cleaned copy has
        // its own, alive until the row is stepped.
        QByteArray idCopy, nameCopy, urlCopy, logoCopy, groupCopy, typeCopy, tvgCopy;
        const ChannelList& list = write.items;
        for (qsizetype i = 0; i < list.size(); ++i) {
          const ChannelUtf8 u = list[i].utf8();
          bindStored(insert, 1, sectionText);
          // ord is the item's place in the list, counted from 0. Reading back in ord order
          // therefore gives the same sequence, and paging and position queries rest on it.
          insert.bindInt64(2, i);
          bindStored(insert, 3, storedText(u.id, 512, idCopy));
          bindStored(insert, 4, storedText(u.name, 2048, nameCopy));
          const std::string_view url = storedText(u.streamUrl, 4096, urlCopy);
          bindStored(insert, 5, url);
          int next = 6;
          // url_key is the last parameter while stream_url is the fifth, so its number is worked
          // out here: 10 when tvg_id takes 9, else 9. The key comes from the stored, possibly cut,
          // URL and so always fits the column beside it. A row without a URL gets a NULL key.
          if (withUrlKey) {
            if (url.empty()) {
              insert.bindNull(withTvg ? 10 : 9);
            } else {
              insert.bindInt64(withTvg ? 10 : 9, urlKeyOf(url));
            }
          }
          bindStored(insert, next++, storedLogo(u.logoUrl, logoCopy));
          bindStored(insert, next++, storedText(u.groupTitle.value_or(std::string_view()), 1024, groupCopy));
          bindStored(insert, next++, storedText(u.type, 32, typeCopy));
          if (withTvg) bindStored(insert, next++, storedText(u.tvgId.value_or(std::string_view()), 256, tvgCopy));
          insert.runBound();
        }
      }
      // A thread exists only for a section with hashBeside set, and not when the digest had to be
      // worked out on the spot.
      if (hashing[w].joinable()) hashing[w].join();
      // Stored in the same transaction as the rows, so the digest and count never describe rows
      // that were not committed. The next changedSection call compares against them.
      const SqlParams state{write.section, now, write.hashBeside ? digests[w] : write.hash, qint64(write.items.size())};
      c.exec(QStringLiteral(
                 "INSERT OR REPLACE INTO sync_state(section, last_sync_ms, content_hash, count) VALUES(?, ?, ?, ?)"),
             state);
    }
    const qint64 rowsMs = took.elapsed();
    // The indexes come back before the commit, so no reader meets the table without them.
    for (const QString& sql : indexes) c.exec(sql);
    if (plan.bulk) {
      qint64 rows = 0;
      for (const SectionWrite& write : writes) rows += write.items.size();
      platform::logLine(kTag, QStringLiteral("%1 rows written in %2 ms, indexes in %3 ms")
                                  .arg(rows)
                                  .arg(rowsMs)
                                  .arg(took.elapsed() - rowsMs));
    }
    return true;
  });
  // The failure is held back so that the cache is made small again after a failed write too. It is
  // thrown on at the end.
  std::exception_ptr failure;
  try {
    co_await committed;
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    QFuture<void> small = _worker->run([](SqliteConnection& c) {
      c.exec(kReadCacheSize);
      c.exec(QStringLiteral("PRAGMA shrink_memory"));
    });
    co_await small;
  } catch (const std::exception&) {
    // the cache size is best effort
  }
  if (failure) std::rethrow_exception(failure);
}

// Writes the section whether or not it changed. The turn is a local of the coroutine, so it is
// held through hashing and commit and no other queued operation gets in between.
platform::Task<void> CatalogDatabase::replaceSection(QString section, ChannelList items) {
  const QString operation = QStringLiteral("replaceSection ") + section;
  QueueTurn turn = co_await enterQueue(operation);
  co_await handle();
  const QString hash = co_await sectionHashInWorker(items, carriesTvgId(section));
  co_await commitSection(section, items, hash);
}

// Answers true when rows were written and false when the stored section was already the same.
platform::Task<bool> CatalogDatabase::replaceSectionIfChanged(QString section, ChannelList items) {
  const QString operation = QStringLiteral("replaceSectionIfChanged ") + section;
  QueueTurn turn = co_await enterQueue(operation);
  co_await handle();
  const QString hash = co_await sectionHashInWorker(items, carriesTvgId(section));
  std::optional<SectionWrite> write = co_await changedSection(section, items, hash);
  if (!write) co_return false;
  std::vector<SectionWrite> writes;
  writes.push_back(std::move(*write));
  co_await commitSections(std::move(writes));
  co_return true;
}

platform::Task<std::optional<CatalogDatabase::SectionWrite>> CatalogDatabase::changedSection(QString section,
                                                                                            ChannelList items,
                                                                                            QString hash) {
  co_await handle();
  const std::optional<CatalogSyncState> state = co_await getSyncState(section);
  const qint64 stored = co_await sectionCount(section);
  const qint64 n = items.size();
  // Three things must agree: the digest, the count in sync_state and the rows really in the table.
  // If the state says 500 but the table holds 480, the section is written again although its
  // digest matches.
  if (state && state->contentHash == hash && state->count == n && stored == n) {
    co_await handle();
    // An unchanged section still gets a new sync time, so it counts as freshly synchronised
    // without its rows being touched.
    const SqlParams args{platform::Clock::nowMs(), section};
    QFuture<void> touched =
        _worker->exec(QStringLiteral("UPDATE sync_state SET last_sync_ms = ? WHERE section = ?"), args);
    co_await touched;
    co_return std::nullopt;
  }
  std::optional<SectionWrite> write = SectionWrite{section, items, hash};
  co_return write;
}

// Each replaceSection takes its own turn, so other operations can run between the sections, and a
// failure leaves the earlier ones written. Do not hold a turn around these calls: the inner call
// would wait for a turn that the outer one releases only after it.
platform::Task<void> CatalogDatabase::replaceCatalog(PlaylistData data) {
  co_await replaceSection(kLive, data.liveTv);
  co_await replaceSection(QStringLiteral("movies"), data.movies);
  co_await replaceSection(QStringLiteral("series"), data.series);
  co_await replaceSection(kRadios, data.radios);
  co_await setMetadata(data.metadata);
}

platform::Task<void> CatalogDatabase::upsertCatalogIncremental(PlaylistData data) {
  // Held in a local, not the parameter: the frame outlives co_return until the caller lets go
  // of the task, and the lists must not be released with it on the loop.
  const PlaylistData catalogue = std::move(data);
  {
    // The changed sections go in one transaction, so a whole catalogue is one bulk write.
    QueueTurn turn = co_await enterQueue(QStringLiteral("upsertCatalogIncremental"));
    co_await handle();
    const QString sections[] = {kLive, QStringLiteral("movies"), QStringLiteral("series"), kRadios};
    const ChannelList lists[] = {catalogue.liveTv, catalogue.movies, catalogue.series, catalogue.radios};
    // A section whose stored rows cannot be the same (none kept, another count) is written
    // whatever its digest: its digest is worked out beside the inserts, not before them.
    std::array<bool, 4> compare{};
    // With 900 rows stored and 905 in the new list the section must have changed, so compare is
    // false and no time goes into a digest before the write. With equal counts only the digest can
    // tell, so it is worked out first.
    for (size_t i = 0; i < compare.size(); ++i) {
      platform::Task<std::optional<CatalogSyncState>> reading = getSyncState(sections[i]);
      const std::optional<CatalogSyncState> state = co_await reading;
      platform::Task<qint64> counting = sectionCount(sections[i]);
      const qint64 stored = co_await counting;
      const qint64 n = lists[i].size();
      compare[i] = state && state->count == n && stored == n;
    }
    // The digests to compare at once: the movies of a big playlist alone take a quarter of a
    // second.
    struct Hashing {
      std::array<ChannelList, 4> items;
      std::array<bool, 4> wanted{};
    };
    auto hashing = platform::runInWorker(
        [](const Hashing& job) {
          std::array<QString, 4> out;
          std::array<std::thread, 4> threads;
          for (size_t i = 0; i < job.items.size(); ++i) {
            // The literals mean live and radios, by their places in sections, and must give the
            // same answer as carriesTvgId. The threads refer to out and job, which stay alive
            // because all of them are joined before the return.
            if (job.wanted[i])
              threads[i] = std::thread([&out, &job, i] { out[i] = sectionHash(job.items[i], i == 0 || i == 3); });
          }
          for (std::thread& t : threads)
            if (t.joinable()) t.join();
          return out;
        },
        Hashing{{compare[0] ? lists[0] : ChannelList(), compare[1] ? lists[1] : ChannelList(),
                 compare[2] ? lists[2] : ChannelList(), compare[3] ? lists[3] : ChannelList()},
                compare});
    const std::array<QString, 4> hashes = co_await hashing;
    std::vector<SectionWrite> writes;
    for (size_t i = 0; i < hashes.size(); ++i) {
      if (!compare[i]) {
        // The empty digest is a placeholder: with the last field true, commitSections works out
        // the real one beside the inserts.
        writes.push_back(SectionWrite{sections[i], lists[i], QString(), true});
        continue;
      }
      std::optional<SectionWrite> write = co_await changedSection(sections[i], lists[i], hashes[i]);
      if (write) writes.push_back(std::move(*write));
    }
    // When no section changed, nothing is committed and only the sync times have moved.
    if (!writes.empty()) co_await commitSections(std::move(writes));
  }
  // Runs after the block has given the turn back. Metadata is thus a separate statement, and if it
  // fails the sections stay written.
  co_await setMetadata(catalogue.metadata);
}

platform::Task<void> CatalogDatabase::setMetadata(OJson metadata) {
  if (!metadata.is_object()) metadata = OJson::object();
  QString text = QString::fromStdString(platform::dumpJson(metadata));
  // Shrinks in two steps: first the film and series category lists go, and if the text is still
  // too long an empty object is stored. What is stored is thus always whole JSON, never a cut
  // text. The length is counted in UTF-16 units.
  if (text.size() > kMetadataCap) {
    OJson trimmed = metadata;
    trimmed.erase("vodCategories");
    trimmed.erase("seriesCategories");
    text = QString::fromStdString(platform::dumpJson(trimmed));
    if (text.size() > kMetadataCap) text = QStringLiteral("{}");
  }
  co_await setMeta(QStringLiteral("metadata"), text);
}

platform::Task<void> CatalogDatabase::setMeta(QString key, QString value) {
  co_await handle();
  const SqlParams args{key, value};
  QFuture<void> done = _worker->exec(QStringLiteral("INSERT OR REPLACE INTO meta(k, v) VALUES(?, ?)"), args);
  co_await done;
}

// A missing key and a stored NULL both answer nullopt.
platform::Task<std::optional<QString>> CatalogDatabase::getMeta(QString key) {
  const SqlParams args{key};
  const SqlRows rows = co_await read(QStringLiteral("SELECT v FROM meta WHERE k = ? LIMIT 1"), args);
  if (rows.empty() || rows[0].empty() || rows[0][0].isNull()) co_return std::nullopt;
  co_return rows[0][0].toString();
}

// Never fails for want of data: a read error, a missing row, text that does not parse or a value
// that is not an object all give an empty object. The substr bounds how much one row can bring
// into memory.
platform::Task<OJson> CatalogDatabase::readMetadata() {
  SqlRows rows;
  try {
    const SqlParams none;
    rows = co_await read(QStringLiteral("SELECT substr(v,1,1000000) AS v FROM meta WHERE k = 'metadata' LIMIT 1"),
                         none);
  } catch (const std::exception&) {
    co_return OJson::object();
  }
  if (rows.empty() || rows[0].empty() || rows[0][0].isNull()) co_return OJson::object();
  const QByteArray text = rows[0][0].toString().toUtf8();
  if (text.isEmpty()) co_return OJson::object();
  std::optional<OJson> parsed = platform::parseJson(text);
  if (!parsed || !parsed->is_object()) co_return OJson::object();
  co_return std::move(*parsed);
}

platform::Task<std::optional<CatalogSyncState>> CatalogDatabase::getSyncState(QString section) {
  const SqlParams args{section};
  const SqlRows rows = co_await read(
      QStringLiteral("SELECT section, last_sync_ms, content_hash, count FROM sync_state WHERE section = ? LIMIT 1"),
      args);
  if (rows.empty() || rows[0].size() < 4) co_return std::nullopt;
  CatalogSyncState s;
  s.section = textOf(rows[0][0]);
  s.lastSyncMs = intOf(rows[0][1]);
  s.contentHash = textOf(rows[0][2]);
  s.count = intOf(rows[0][3]);
  co_return s;
}

platform::Task<qint64> CatalogDatabase::sectionCount(QString section) {
  const SqlParams args{section};
  const SqlRows rows = co_await read(QStringLiteral("SELECT COUNT(*) AS c FROM channels WHERE section = ?"), args);
  co_return rows.empty() || rows[0].empty() ? 0 : intOf(rows[0][0]);
}

platform::Task<bool> CatalogDatabase::isEmpty() {
  const SqlParams none;
  // EXISTS stops at the first row, so the cost does not grow with the catalogue as a COUNT would.
  const SqlRows rows = co_await read(QStringLiteral("SELECT EXISTS(SELECT 1 FROM channels LIMIT 1) AS has_rows"), none);
  co_return rows.empty() || rows[0].empty() || intOf(rows[0][0]) == 0;
}

// ---- file moves ---------------------------------------------------------------------------

platform::Task<bool> CatalogDatabase::moveFileIn(QString sourcePath, CancelTest cancelled) {
  // The test runs before queueing and again once the turn and the gate are held, since the caller
  // may have given up during the wait. Once the file work has begun, it is not asked any more.
  if (cancelled && cancelled()) co_return false;
  QueueTurn turn = co_await enterQueue(QStringLiteral("moveFileIn"));
  // A hard reset puts up a gate without taking a queue turn, so holding the turn is not enough.
  // The loop looks again after each wait, in case another gate has appeared meanwhile.
  while (_fileGate) {
    auto other = _fileGate;
    co_await other->wait();
  }
  auto gate = std::make_shared<AsyncEvent>();
  _fileGate = gate;
  std::exception_ptr failure;
  bool moved = false;
  try {
    if (!(cancelled && cancelled()) && QFile::exists(sourcePath)) {
      co_await closeHandle("close failed: ");
      const QString path = filePath();
      // The order matters: the old side files go first, so they cannot be applied to the incoming
      // file, then the old database, and only then the rename. The file work runs on the worker,
      // which keeps it off the loop and behind statements already sent there.
      QFuture<void> done = _worker->run([path, sourcePath](SqliteConnection&) {
        deleteSidecars(path);
        if (QFile::exists(path) && !QFile::remove(path)) throw std::runtime_error("cannot remove the database file");
        if (!QFile::rename(sourcePath, path)) throw std::runtime_error("cannot move the file in");
      });
      co_await done;
      moved = true;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The gate is taken away before its event is raised, so callers that wake up in handle() find it
  // gone and open the file now in place. This also happens after a failure; otherwise they would
  // wait for ever.
  if (_fileGate == gate) _fileGate.reset();
  gate->set();
  if (failure) std::rethrow_exception(failure);
  co_return moved;
}

// The counterpart of moveFileIn, with the same turn and gate. It answers false when cancelled or
// when there is no database file. Afterwards the path is empty, and the next handle() call creates
// a new database there.
platform::Task<bool> CatalogDatabase::moveFileOut(QString destinationPath, CancelTest cancelled) {
  if (cancelled && cancelled()) co_return false;
  QueueTurn turn = co_await enterQueue(QStringLiteral("moveFileOut"));
  while (_fileGate) {
    auto other = _fileGate;
    co_await other->wait();
  }
  auto gate = std::make_shared<AsyncEvent>();
  _fileGate = gate;
  std::exception_ptr failure;
  bool moved = false;
  try {
    if (!(cancelled && cancelled())) {
      co_await closeHandle("close failed: ");
      const QString path = filePath();
      QFuture<bool> done = _worker->run([path, destinationPath](SqliteConnection&) {
        deleteSidecars(path);
        if (!QFile::exists(path)) return false;
        // An earlier file at the destination has to go first, because QFile::rename does not
        // overwrite.
        if (QFile::exists(destinationPath)) QFile::remove(destinationPath);
        if (!QFile::rename(path, destinationPath)) throw std::runtime_error("cannot move the file out");
        return true;
      });
      moved = co_await done;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (_fileGate == gate) _fileGate.reset();
  gate->set();
  if (failure) std::rethrow_exception(failure);
  co_return moved;
}

// ---- reading ------------------------------------------------------------------------------

platform::Task<ChannelList> CatalogDatabase::readSection(QString section) {
  // The file must be open before the flag below is read; a closed handle has it set to false, and
  // tvg_id would be left out.
  co_await handle();
  const bool withTvg = _tvgIdPresent;
  QString columns = kPageColumns.trimmed();
  if (withTvg) columns += QStringLiteral(", substr(tvg_id,1,256) AS tvg_id");
  const QString sql = QStringLiteral("SELECT section, ord, ") + columns +
                      QStringLiteral(" FROM channels WHERE section = ? ORDER BY ord ASC LIMIT ? OFFSET ?");
  const bool live = section == kLive;
  ChannelList out;
  qint64 offset = 0;
  for (;;) {
    const SqlParams args{section, kReadPageRows, offset};
    const SqlRows rows = co_await read(sql, args);
    if (rows.empty()) break;
    for (const SqlRow& r : rows) {
      // Columns 0 and 1 are section and ord, so the name is column 3 and the channel starts at
      // column 2.
      if (live && isLiveSeparator(textOf(r[3]))) continue;
      out.append(rowToChannel(r, 2, withTvg));
    }
    if (rows.size() < size_t(kReadPageRows)) break;
    co_await yieldToLoop();
    // Moves on by the rows read, not by the items kept. If two separators were skipped in a page,
    // counting items would make the next page begin two rows early and repeat them.
    offset += qint64(rows.size());
  }
  co_return out;
}

// Answers nullopt for an empty table. The parts are read one after another with no common
// transaction, so a write that falls in between can show in the later sections.
platform::Task<std::optional<PlaylistData>> CatalogDatabase::readCatalog() {
  if (co_await isEmpty()) co_return std::nullopt;
  PlaylistData data;
  data.name = QStringLiteral("Playlist");
  data.liveTv = co_await readSection(kLive);
  data.movies = co_await readSection(QStringLiteral("movies"));
  data.series = co_await readSection(QStringLiteral("series"));
  data.radios = co_await readSection(kRadios);
  data.metadata = co_await readMetadata();
  co_return data;
}

// Builds the shared WHERE text for pages, counts, positions and searches. Each "?" is added
// together with its argument, so the two orders stay in step; callers append theirs after these.
// Only fixed text goes into the SQL, and values are bound.
SqlText CatalogDatabase::buildViewWhere(const QString& section, bool hideArabic, const std::optional<QString>& category,
                                        const QStringList& excludeCategories, const QStringList& tokens) {
  SqlText w;
  w.sql = QStringLiteral("section = ?");
  w.args.emplace_back(section);
  if (category) {
    if (*category == kUncategorized) {
      // NULL, empty and the literal name all count as uncategorised, in line with the way
      // sectionCategories folds them into one entry.
      w.sql += QStringLiteral(" AND (group_title IS NULL OR group_title = '' OR group_title = ?)");
      w.args.emplace_back(kUncategorized);
    } else {
      w.sql += QStringLiteral(" AND group_title = ?");
      w.args.emplace_back(*category);
    }
  }
  for (const QString& token : tokens) {
    if (token.isEmpty()) continue;
    // All tokens must occur in the name, in any order. SQLite's LIKE ignores case for ASCII
    // letters only.
    w.sql += QStringLiteral(" AND name LIKE ? ESCAPE '\\'");
    w.args.emplace_back(QLatin1Char('%') + escapeLike(token) + QLatin1Char('%'));
  }
  if (!excludeCategories.isEmpty()) {
    if (excludeCategories.contains(kUncategorized)) {
      w.sql += QStringLiteral(" AND (group_title IS NOT NULL AND trim(group_title) <> '' AND trim(group_title) <> ?)");
      w.args.emplace_back(kUncategorized);
    }
    QStringList names;
    for (const QString& n : excludeCategories) {
      if (n != kUncategorized) names << n;
    }
    // Sorted and without repeats, the same set of names gives the same bound text whatever order
    // the caller used.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a < b; });
    names.erase(std::unique(names.begin(), names.end()), names.end());
    if (!names.isEmpty()) {
      // Any number of names travels as one bound JSON array.
      OJson array = OJson::array();
      for (const QString& n : names) array.push_back(n.toStdString());
      // The NULL test is needed because NULL NOT IN (...) is NULL, which WHERE treats as false;
      // items without a group would vanish as soon as any category was excluded.
      w.sql += QStringLiteral(
          " AND (group_title IS NULL OR trim(group_title) NOT IN (SELECT value FROM json_each(?)))");
      w.args.emplace_back(QString::fromStdString(platform::dumpJson(array)));
    }
  }
  if (hideArabic) w.sql += hideArabicClause();
  return w;
}

platform::Task<ChannelList> CatalogDatabase::sectionPage(QString section, std::optional<QString> category,
                                                         bool descending, bool hideArabic, int limit, int offset) {
  if (limit < 1) co_return ChannelList{};  // SQLite reads a negative LIMIT as "no limit"
  SqlText w = buildViewWhere(section, hideArabic, category);
  const QString sql = QStringLiteral("SELECT ") + kPageColumns + QStringLiteral("FROM channels WHERE ") + w.sql +
                      QStringLiteral(" ORDER BY ord ") + (descending ? QStringLiteral("DESC") : QStringLiteral("ASC")) +
                      QStringLiteral(" LIMIT ? OFFSET ?");
  // The two arguments follow those of the WHERE text, as their marks do in the statement.
  w.args.emplace_back(limit);
  w.args.emplace_back(offset);
  const SqlRows rows = co_await read(sql, w.args);
  ChannelList out;
  out.reserve(qsizetype(rows.size()));
  for (const SqlRow& r : rows) out.append(rowToChannel(r, 0, false));
  co_return out;
}

platform::Task<qint64> CatalogDatabase::sectionViewCount(QString section, std::optional<QString> category,
                                                         bool hideArabic) {
  const SqlText w = buildViewWhere(section, hideArabic, category);
  const SqlRows rows = co_await read(QStringLiteral("SELECT COUNT(*) AS c FROM channels WHERE ") + w.sql, w.args);
  co_return rows.empty() || rows[0].empty() ? 0 : intOf(rows[0][0]);
}

SqlText CatalogDatabase::buildPositionSql(const QString& section, const std::optional<QString>& category, qint64 ord,
                                          bool hideArabic) {
  // Counts the visible rows that come before ord, which is the zero-based place in an ascending
  // view with the same filters. If the matching rows have ord 4, 9 and 15, the row with 15 is at
  // place 2.
  SqlText w = buildViewWhere(section, hideArabic, category);
  w.sql = QStringLiteral("SELECT COUNT(*) AS c FROM channels WHERE ") + w.sql + QStringLiteral(" AND ord < ?");
  w.args.emplace_back(ord);
  return w;
}

// Answers -1 when the place cannot be found out. Callers must pass the same category and
// hideArabic as the page they show, or the place belongs to another view.
platform::Task<qint64> CatalogDatabase::sectionPositionInCategory(QString section, std::optional<QString> category,
                                                                  qint64 ord, bool hideArabic) {
  const SqlText s = buildPositionSql(section, category, ord, hideArabic);
  try {
    const SqlRows rows = co_await read(s.sql, s.args);
    if (rows.empty() || rows[0].empty() || rows[0][0].isNull()) co_return -1;
    co_return rows[0][0].toLongLong();
  } catch (...) {
  }
  co_return -1;
}

platform::Task<QList<CatalogCategoryEntry>> CatalogDatabase::sectionCategories(QString section, bool hideArabic) {
  QString sql = QStringLiteral("SELECT group_title, MIN(ord) AS first_ord, COUNT(*) AS cnt FROM channels WHERE section = ?");
  if (hideArabic) sql += hideArabicClause();
  sql += QStringLiteral(" GROUP BY group_title ORDER BY first_ord ASC");
  const SqlParams args{section};
  const SqlRows rows = co_await read(sql, args);
  QList<CatalogCategoryEntry> out;
  QHash<QString, qsizetype> index;
  for (const SqlRow& r : rows) {
    QString name = textOf(r[0]).trimmed();
    if (name.isEmpty()) name = kUncategorized;
    const qint64 count = intOf(r[2]);
    auto it = index.constFind(name);
    // SQL groups by the raw text, but names are trimmed here, so several groups can fall together.
    // " News" with 3 items and "News" with 5 become one entry of 8, at the place of the one that
    // comes first. NULL and blank titles meet in the uncategorised entry the same way.
    if (it != index.constEnd()) {
      out[*it].count += count;
      continue;
    }
    index.insert(name, out.size());
    out.append(CatalogCategoryEntry{count, name});
  }
  co_return out;
}

SqlText CatalogDatabase::buildSearchPageSql(const QString& section, const QStringList& tokens,
                                            const QStringList& excludeCategories, bool hideArabic, int limit,
                                            int offset) {
  SqlText w = buildViewWhere(section, hideArabic, std::nullopt, excludeCategories, tokens);
  w.sql = QStringLiteral("SELECT ord, ") + kPageColumns + QStringLiteral("FROM channels WHERE ") + w.sql +
          QStringLiteral(" ORDER BY ord ASC LIMIT ? OFFSET ?");
  // Asks for one row more than the page holds, which tells whether another page follows without a
  // second COUNT query.
  w.args.emplace_back(limit + 1);
  w.args.emplace_back(qMax(0, offset));
  return w;
}

platform::Task<CatalogSearchPage> CatalogDatabase::sectionSearchPage(QString section, QStringList tokens,
                                                                     QStringList excludeCategories, bool hideArabic,
                                                                     int limit, int offset) {
  // With no usable token the WHERE text would have no name condition and match the whole section,
  // so an empty page is returned instead.
  const bool anyToken = std::any_of(tokens.cbegin(), tokens.cend(), [](const QString& t) { return !t.isEmpty(); });
  if (!anyToken || limit < 1) co_return CatalogSearchPage{};
  const SqlText s = buildSearchPageSql(section, tokens, excludeCategories, hideArabic, limit, qMax(0, offset));
  const SqlRows rows = co_await read(s.sql, s.args);
  CatalogSearchPage page;
  // With a limit of 50, a result of 51 rows sets hasMore and the extra row is dropped; 50 or fewer
  // mean the end.
  page.hasMore = rows.size() > size_t(limit);
  const size_t n = qMin(rows.size(), size_t(limit));
  for (size_t i = 0; i < n; ++i) {
    const SqlRow& r = rows[i];
    CatalogSearchRow row;
    row.channel = rowToChannel(r, 1, false);
    row.ord = intOf(r[0]);
    const QString group = row.channel.groupTitle().value_or(QString()).trimmed();
    row.categoryName = group.isEmpty() ? kUncategorized : group;
    page.rows.append(row);
  }
  co_return page;
}

// Answers in the order of urls: a URL asked for twice appears twice, and one that is not stored is
// left out. The result can therefore be shorter than the request, so do not pair the two lists by
// index.
platform::Task<ChannelList> CatalogDatabase::channelsByStreamUrls(QStringList urls) {
  ChannelList out;
  if (urls.isEmpty()) co_return out;
  co_await handle();  // the file's columns are known once it is open
  QHash<QString, Channel> found;
  // Goes in chunks because SQLite limits the number of bound parameters in a statement.
  for (qsizetype start = 0; start < urls.size(); start += kUrlChunk) {
    const QStringList chunk = urls.mid(start, kUrlChunk);
    QStringList marks;
    SqlParams args;
    args.reserve(size_t(chunk.size()));
    // Rows come in index order either way, so the first stored row of a URL is found first; a
    // key shared by another URL only brings a row that the match below skips.
    const bool byKey = _urlKeyPresent;
    for (const QString& u : chunk) {
      marks << QStringLiteral("?");
      if (byKey) {
        const QByteArray utf8 = u.toUtf8();
        args.emplace_back(urlKeyOf(std::string_view(utf8.constData(), size_t(utf8.size()))));
      } else {
        args.emplace_back(u);
      }
    }
    const QString sql = QStringLiteral("SELECT ") + kPageColumns + QStringLiteral("FROM channels WHERE ") +
                        (byKey ? QStringLiteral("url_key IN (") : QStringLiteral("stream_url IN (")) +
                        marks.join(QLatin1Char(',')) + QStringLiteral(")");
    const SqlRows rows = co_await read(sql, args);
    for (const SqlRow& r : rows) {
      const QString url = textOf(r[2]);
      // Keyed by the URL read from the row, not by the one asked for. A row brought in by a key
      // collision is stored under its own URL, which the final loop never looks up unless it was
      // requested too.
      if (!found.contains(url)) found.insert(url, rowToChannel(r, 0, false));
    }
  }
  for (const QString& u : urls) {
    auto it = found.constFind(u);
    if (it != found.constEnd()) out.append(*it);
  }
  co_return out;
}

// ---- clearing -----------------------------------------------------------------------------

platform::Task<void> CatalogDatabase::clearTables() {
  // Empties the three tables in one transaction, so no sync state survives that describes deleted
  // rows. It takes no turn itself; clear() and clearAll() hold one around it.
  co_await handle();
  QFuture<bool> done = _worker->transaction([](SqliteConnection& c) {
    c.exec(QStringLiteral("DELETE FROM channels"));
    c.exec(QStringLiteral("DELETE FROM sync_state"));
    c.exec(QStringLiteral("DELETE FROM meta"));
    return true;
  });
  co_await done;
}

platform::Task<void> CatalogDatabase::clear() {
  QueueTurn turn = co_await enterQueue(QStringLiteral("clear"));
  co_await clearTables();
}

platform::Task<void> CatalogDatabase::clearAll() {
  QueueTurn turn = co_await enterQueue(QStringLiteral("clearAll"));
  co_await clearTables();
  QString skipped;
  // VACUUM gives the freed pages back to the file system. SQLite refuses it inside a transaction,
  // so it follows the committed clear. The tables are empty by then, so a failure or time-out is
  // only logged and the clear still succeeds.
  try {
    co_await handle();
    QFuture<void> vacuum = _worker->exec(QStringLiteral("VACUUM"));
    const bool finished = co_await finishedWithin(vacuum, _vacuumTimeoutMs);
    if (!finished) {
      skipped = QStringLiteral("timed out after %1 ms").arg(_vacuumTimeoutMs);
    } else {
      vacuum.waitForFinished();  // rethrows the statement's failure
    }
  } catch (const std::exception& e) {
    skipped = QString::fromUtf8(e.what());
  }
  if (!skipped.isEmpty()) platform::logLine(kTag, QStringLiteral("VACUUM skipped: ") + skipped);
}

// Deletes the database files; callers that arrive during a reset wait for it and share its result
// or its error. It takes no queue turn, so it does not wait for queued operations to end; they
// meet the gate at their next handle() call.
platform::Task<void> CatalogDatabase::hardReset() {
  if (_hardReset) {
    auto running = _hardReset;
    co_await running->done.wait();
    if (running->error) std::rethrow_exception(running->error);
    co_return;
  }
  auto state = std::make_shared<HardResetState>();
  _hardReset = state;
  try {
    // Calls made in the same loop turn share this reset even when each step below finds its
    // work already done and never suspends (a loaded machine's database thread can be that quick).
    co_await yieldToLoop();
    co_await runHardReset();
  } catch (...) {
    state->error = std::current_exception();
  }
  // Reset before the event is raised, so a call made by a woken waiter starts a new reset and does
  // not join the finished one.
  if (_hardReset == state) _hardReset.reset();
  state->done.set();
  if (state->error) std::rethrow_exception(state->error);
}

platform::Task<void> CatalogDatabase::runHardReset() {
  ++_hardResets;
  while (_fileGate) {
    auto other = _fileGate;
    co_await other->wait();
  }
  auto gate = std::make_shared<AsyncEvent>();
  // With the gate up, no handle() call gets through until the files are gone. Without it, a read
  // could open the database between the close and the deletion.
  _fileGate = gate;
  std::exception_ptr failure;
  try {
    co_await closeHandle("close during reset failed: ");
    co_await deleteDatabaseFiles();
  } catch (...) {
    failure = std::current_exception();
  }
  if (_fileGate == gate) _fileGate.reset();
  gate->set();
  if (failure) std::rethrow_exception(failure);
}

platform::Task<void> CatalogDatabase::deleteDatabaseFiles() {
  const QString path = filePath();
  QFuture<void> done = _worker->run([path](SqliteConnection&) {
    if (!SqliteWorker::deleteDatabase(path)) {
      platform::logLine(kTag, QStringLiteral("deleteDatabase failed: some files could not be removed"),
                        platform::LogLevel::Debug);
    }
    deleteSidecars(path);
    // Only a main file that is still there counts as failure, since the old catalogue would come
    // back with it. Side files left behind do not stop the reset; openWithRecovery removes them if
    // they make an opening fail.
    if (QFile::exists(path) && !QFile::remove(path)) throw std::runtime_error("cannot delete the catalog database file");
  });
  co_await done;
}

// ---- title search backend -----------------------------------------------------------------

namespace {

platform::Task<std::optional<MasterSearchPage>> runSqlSearch(CatalogDatabase* db, QString section, QStringList tokens,
                                                             QStringList excluded, bool hideArabic, int limit,
                                                             int offset, std::function<bool()> superseded,
                                                             std::function<bool()> isStale) {
  // Checked just before the query, since a newer search may have arrived while this one waited its
  // turn. nullopt means "no answer wanted" and differs from an empty page.
  if (superseded() || (isStale && isStale())) co_return std::nullopt;
  const CatalogSearchPage found = co_await db->sectionSearchPage(section, tokens, excluded, hideArabic, limit, offset);
  MasterSearchPage page;
  page.offset = offset;
  for (const CatalogSearchRow& r : found.rows) page.rows.append(MasterSearchRow{r.channel, r.categoryName, r.ord});
  // end is the offset for the next page: offset 40 with 20 rows gives 60. A total of -1 says that
  // the matches were not counted, so callers go by hasMore.
  page.end = offset + int(page.rows.size());
  page.total = -1;
  page.hasMore = found.hasMore;
  page.capped = false;
  page.state = MasterSearchState::ok;
  co_return page;
}

}  // namespace

SqliteMasterSearchBackend::SqliteMasterSearchBackend(QString section, CatalogDatabase& database)
    : _section(std::move(section)), _db(&database) {}

// Turns a query into tokens, runs it through the latest-wins runner and maps the outcome: a page,
// an empty page marked too short or failed, or nullopt when a newer search or isStale has made the
// answer useless.
platform::Task<std::optional<MasterSearchPage>> SqliteMasterSearchBackend::search(QString query, int limit, int offset,
                                                                                  QStringList excludeCategories,
                                                                                  bool hideArabic,
                                                                                  std::function<bool()> isStale) {
  if (offset < 0) offset = 0;
  const QStringList tokens = sqlSearchTokens(query);
  if (tokens.isEmpty() || isSearchQueryTooShort(query)) {
    co_return MasterSearchPage::empty(MasterSearchState::tooShort, offset);
  }
  // The job only forwards its captures by value to runSqlSearch, whose coroutine frame keeps its
  // own copies. A coroutine lambda would instead read them from the closure, which must then
  // outlive each suspension.
  LatestWinsRunner<MasterSearchPage>::Job job = [db = _db, section = _section, tokens, excludeCategories, hideArabic,
                                                 limit, offset, isStale](std::function<bool()> superseded) {
    return runSqlSearch(db, section, tokens, excludeCategories, hideArabic, limit, offset, std::move(superseded),
                        isStale);
  };
  std::optional<MasterSearchPage> page;
  bool failed = false;
  try {
    page = co_await _runner.run(std::move(job));
  } catch (...) {
    failed = true;
  }
  // Asked again after the wait and before the failure is looked at: an error from a search nobody
  // wants any more must not replace what is shown now.
  const bool stale = isStale && isStale();
  if (failed) {
    if (stale) co_return std::nullopt;
    co_return MasterSearchPage::empty(MasterSearchState::error, offset);
  }
  if (!page || stale) co_return std::nullopt;
  co_return page;
}

}  // namespace ombrix
