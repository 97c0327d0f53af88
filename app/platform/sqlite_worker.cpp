/*
 * Runs SQLite work on one dedicated thread. Callers on other threads wrap work in a job, post puts
 * it in a mutex-guarded queue, and the worker's loop takes jobs in order and hands each one the
 * single connection; results and errors travel back through the job's promise. Below that, thin
 * wrappers own the connection, the prepared statements and the transactions, and turn failed
 * SQLite calls into SqliteError. A database has to be opened before statements are prepared on it,
 * and destroying the worker drains the queue before the connection is closed.
 */
#include "platform/sqlite_worker.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ombrix::platform {

namespace {

// With a handle the text is SQLite's message for the latest failed call on it, so it must be read
// before another call replaces it. Without a handle only the generic text for rc is available.
QString errorText(sqlite3* db, int rc, const char* what) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromUtf8(msg));
}

// Nothing reads SQLite's memory statistics, and keeping them takes a global mutex on every
// allocation, several per row written. Set when the library loads, before SQLite initialises.
[[maybe_unused]] const bool kSqliteMemStatusOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;

// Decides which paths get no file handling here. Every "file:" URI counts too, so open does not
// call ensurePrivateFile for it and closeAndDelete removes nothing.
bool isMemoryPath(const QString& path) {
  return path.isEmpty() || path == QLatin1String(":memory:") || path.startsWith(QLatin1String("file:"));
}

}  // namespace

bool sqliteSelfCheck() {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // A failed open can still leave a handle that has to be released; closing a null one does
  // nothing.
  sqlite3_close(db);
  return rc == SQLITE_OK;
}

SqliteError::SqliteError(int code, const QString& message)
    : std::runtime_error(message.toStdString()), _code(code) {}

bool SqliteError::isStorageFull() const noexcept { return primaryCode() == SQLITE_FULL; }

// ---- statement -----------------------------------------------------------------------

SqliteStatement::~SqliteStatement() { sqlite3_finalize(_stmt); }

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept : _db(other._db), _stmt(other._stmt) {
  // Exactly one object may finalize the statement, so the source gives up its pointer.
  other._stmt = nullptr;
}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(_stmt);
    _db = other._db;
    _stmt = other._stmt;
    other._stmt = nullptr;
  }
  return *this;
}

void SqliteStatement::fail(int rc, const char* what) const { throw SqliteError(rc, errorText(_db, rc, what)); }

void SqliteStatement::bind(int index, const QVariant& value) {
  if (!_stmt) throw SqliteError(SQLITE_MISUSE, QStringLiteral("bind: no statement"));
  int rc = SQLITE_OK;
  // Checked before the type, so a null variant binds NULL whatever type it was declared with.
  if (!value.isValid() || value.isNull()) {
    rc = sqlite3_bind_null(_stmt, index);
  } else {
    switch (value.typeId()) {
      case QMetaType::Bool: rc = sqlite3_bind_int64(_stmt, index, value.toBool() ? 1 : 0); break;
      case QMetaType::Int:
      case QMetaType::UInt:
      case QMetaType::Long:
      case QMetaType::ULong:
      case QMetaType::LongLong:
      case QMetaType::ULongLong:
      case QMetaType::Short:
      case QMetaType::UShort:
      case QMetaType::Char:
      case QMetaType::SChar:
      case QMetaType::UChar: rc = sqlite3_bind_int64(_stmt, index, value.toLongLong()); break;
      case QMetaType::Double:
      case QMetaType::Float: rc = sqlite3_bind_double(_stmt, index, value.toDouble()); break;
      case QMetaType::QString: {
        const QByteArray utf8 = value.toString().toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because utf8 is
        // destroyed at the end of this case, before the statement steps.
        rc = sqlite3_bind_text64(_stmt, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
        break;
      }
      case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        rc = sqlite3_bind_blob64(_stmt, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
        break;
      }
      default: throw SqliteError(SQLITE_MISMATCH, QStringLiteral("bind: unsupported parameter type"));
    }
  }
  if (rc != SQLITE_OK) fail(rc, "bind");
}

// SQLITE_STATIC keeps only the pointer, in contrast to bind. A view whose data pointer is null
// binds NULL, not an empty string.
void SqliteStatement::bindUtf8(int index, std::string_view utf8) {
  if (!_stmt) throw SqliteError(SQLITE_MISUSE, QStringLiteral("bind: no statement"));
  const int rc = sqlite3_bind_text64(_stmt, index, utf8.data(), sqlite3_uint64(utf8.size()), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) fail(rc, "bind");
}

void SqliteStatement::bindInt64(int index, qint64 value) {
  if (!_stmt) throw SqliteError(SQLITE_MISUSE, QStringLiteral("bind: no statement"));
  const int rc = sqlite3_bind_int64(_stmt, index, value);
  if (rc != SQLITE_OK) fail(rc, "bind");
}

void SqliteStatement::bindNull(int index) {
  if (!_stmt) throw SqliteError(SQLITE_MISUSE, QStringLiteral("bind: no statement"));
  const int rc = sqlite3_bind_null(_stmt, index);
  if (rc != SQLITE_OK) fail(rc, "bind");
}

// The closing reset also drops the pointers that bindUtf8 left in the statement, so the caller may
// free or reuse its bytes once this returns.
void SqliteStatement::runBound() {
  while (step()) {
  }
  reset();
}

void SqliteStatement::bindAll(const SqlParams& params) {
  if (!_stmt) throw SqliteError(SQLITE_MISUSE, QStringLiteral("bind: no statement"));
  // SQLite itself would treat an unbound parameter as NULL. With this check, two placeholders and
  // one value throw SQLITE_RANGE instead of writing a NULL unnoticed.
  if (int(params.size()) != sqlite3_bind_parameter_count(_stmt)) {
    throw SqliteError(SQLITE_RANGE, QStringLiteral("bind: parameter count mismatch"));
  }
  for (size_t i = 0; i < params.size(); ++i) bind(int(i) + 1, params[i]);
}

// Only a row or the end of the results counts as success. Any other code throws, including
// SQLITE_BUSY once the busy timeout has run out.
bool SqliteStatement::step() {
  if (!_stmt) throw SqliteError(SQLITE_MISUSE, QStringLiteral("step: no statement"));
  const int rc = sqlite3_step(_stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(rc, "step");
}

void SqliteStatement::reset() {
  if (!_stmt) return;
  // sqlite3_reset keeps the bindings, hence the separate clear. Its return code only repeats a
  // failure of the last step, which step has already thrown.
  sqlite3_reset(_stmt);
  sqlite3_clear_bindings(_stmt);
}

void SqliteStatement::run(const SqlParams& params) {
  // Resetting first lets one statement be run again and again, even after an earlier run threw
  // halfway.
  reset();
  bindAll(params);
  while (step()) {
  }
}

int SqliteStatement::columnCount() const { return _stmt ? sqlite3_column_count(_stmt) : 0; }

QVariant SqliteStatement::column(int index) const {
  // The type is read before a getter touches the value, because SQLite's text and blob getters may
  // convert it and make a later type query meaningless.
  switch (sqlite3_column_type(_stmt, index)) {
    case SQLITE_INTEGER: return QVariant(qlonglong(sqlite3_column_int64(_stmt, index)));
    case SQLITE_FLOAT: return QVariant(sqlite3_column_double(_stmt, index));
    case SQLITE_TEXT: return QVariant(columnText(index));
    case SQLITE_BLOB: return QVariant(columnBlob(index));
    default: return QVariant();
  }
}

qint64 SqliteStatement::columnInt64(int index) const { return sqlite3_column_int64(_stmt, index); }
double SqliteStatement::columnDouble(int index) const { return sqlite3_column_double(_stmt, index); }

QString SqliteStatement::columnText(int index) const {
  // The text pointer is fetched before the length, since fetching it may convert the value and
  // change its byte count. A NULL column gives a null pointer and length 0, hence a null QString.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, index));
  return QString::fromUtf8(p, sqlite3_column_bytes(_stmt, index));
}

QByteArray SqliteStatement::columnBlob(int index) const {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(_stmt, index));
  const int n = sqlite3_column_bytes(_stmt, index);
  // SQLite returns a null pointer for a zero-length blob. The result is then an empty but not null
  // array, and a NULL column read through this getter looks the same; columnIsNull tells them
  // apart.
  return n > 0 ? QByteArray(p, n) : QByteArray("");
}

bool SqliteStatement::columnIsNull(int index) const { return sqlite3_column_type(_stmt, index) == SQLITE_NULL; }

SqlRow SqliteStatement::row() const {
  SqlRow r;
  const int n = columnCount();
  r.reserve(size_t(n));
  for (int i = 0; i < n; ++i) r.push_back(column(i));
  return r;
}

// ---- connection ----------------------------------------------------------------------

SqliteConnection::~SqliteConnection() { close(); }

void SqliteConnection::fail(int rc, const char* what) const { throw SqliteError(rc, errorText(_db, rc, what)); }

// Throws with the connection still closed if any step fails, so open can be tried again on the
// same object.
void SqliteConnection::open(const QString& path, const SqliteOpenOptions& options) {
  if (_db) throw SqliteError(SQLITE_MISUSE, QStringLiteral("open: already open"));
  bool readOnly = options.readOnly;
  if (!readOnly && options.privateFile && !isMemoryPath(path) && !SqliteWorker::ensurePrivateFile(path)) {
    // A file that is there but cannot be written (a read-only volume, another owner) is still
    // read: what it holds stays in view, and writes fail one by one.
    if (!QFileInfo(path).isFile()) throw SqliteError(SQLITE_CANTOPEN, QStringLiteral("open: cannot create the database file"));
    readOnly = true;
  }
  int flags = readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // Drops SQLite's own locking on this connection, which relies on a single thread using it.
  flags |= SQLITE_OPEN_NOMUTEX;
  if (path.startsWith(QLatin1String("file:"))) flags |= SQLITE_OPEN_URI;
  sqlite3* db = nullptr;
  const QByteArray utf8 = path.isEmpty() ? QByteArray(":memory:") : path.toUtf8();
  const int rc = sqlite3_open_v2(utf8.constData(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // Message and code are taken from the handle before it is closed; SQLite often supplies a
    // handle even when opening failed.
    const QString text = errorText(db, rc, "open");
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    sqlite3_close_v2(db);
    throw SqliteError(code, text);
  }
  _db = db;
  sqlite3_extended_result_codes(_db, 1);
  sqlite3_busy_timeout(_db, options.busyTimeoutMs);
  try {
    // Switching to WAL writes to the database file, so a read-only connection leaves the journal
    // mode as it is.
    if (options.wal && !readOnly) execScript(QStringLiteral("PRAGMA journal_mode=WAL"));
    execScript(options.fullSync ? QStringLiteral("PRAGMA synchronous=FULL") : QStringLiteral("PRAGMA synchronous=NORMAL"));
    execScript(QStringLiteral("PRAGMA foreign_keys=ON"));
  } catch (...) {
    close();
    throw;
  }
}

void SqliteConnection::close() {
  if (!_db) return;
  // The v2 close tolerates statements that are still alive: SQLite then frees the connection only
  // when the last of them is finalized.
  sqlite3_close_v2(_db);
  _db = nullptr;
}

SqliteStatement SqliteConnection::prepare(const QString& sql) {
  if (!_db) throw SqliteError(SQLITE_MISUSE, QStringLiteral("prepare: database not open"));
  // Must outlive the loop below, since tail points into these bytes.
  const QByteArray utf8 = sql.toUtf8();
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v3(_db, utf8.constData(), int(utf8.size()), 0, &stmt, &tail);
  if (rc != SQLITE_OK) fail(rc, "prepare");
  // Wrapped before the remaining checks, so a throw from them finalizes the statement.
  SqliteStatement st(_db, stmt);
  if (!stmt) throw SqliteError(SQLITE_MISUSE, QStringLiteral("prepare: empty statement"));
  // One statement per call: trailing SQL would be silently ignored.
  for (const char* p = tail; p && *p; ++p) {
    // Only whitespace and semicolons may follow: "SELECT 1; " passes, while "SELECT 1; SELECT 2"
    // throws, and so does a trailing comment.
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != ';') {
      throw SqliteError(SQLITE_MISUSE, QStringLiteral("prepare: more than one statement"));
    }
  }
  return st;
}

void SqliteConnection::exec(const QString& sql, const SqlParams& params) { prepare(sql).run(params); }

// Stops at the first statement that fails. The ones before it stay in effect unless a surrounding
// transaction is rolled back.
void SqliteConnection::execScript(const QString& sql) {
  if (!_db) throw SqliteError(SQLITE_MISUSE, QStringLiteral("exec: database not open"));
  char* err = nullptr;
  const int rc = sqlite3_exec(_db, sql.toUtf8().constData(), nullptr, nullptr, &err);
  // This copy of the message is not needed, as fail reads the text from the connection.
  sqlite3_free(err);
  if (rc != SQLITE_OK) fail(sqlite3_extended_errcode(_db), "exec");
}

SqlRows SqliteConnection::query(const QString& sql, const SqlParams& params) {
  SqliteStatement st = prepare(sql);
  st.bindAll(params);
  SqlRows rows;
  while (st.step()) rows.push_back(st.row());
  return rows;
}

// Opens no transaction of its own. Without one around it each row commits by itself, so if the
// third of five rows fails, the first two stay.
void SqliteConnection::insertBatch(const QString& sql, const std::vector<SqlParams>& rows) {
  SqliteStatement st = prepare(sql);
  for (const SqlParams& row : rows) st.run(row);
}

qint64 SqliteConnection::lastInsertRowId() const { return _db ? sqlite3_last_insert_rowid(_db) : 0; }
int SqliteConnection::changes() const { return _db ? sqlite3_changes(_db) : 0; }
bool SqliteConnection::isReadOnly() const { return _db && sqlite3_db_readonly(_db, "main") == 1; }
// Asks SQLite and not a flag kept here, so it also notices a transaction that SQLite ended on its
// own after an error.
bool SqliteConnection::inTransaction() const { return _db && sqlite3_get_autocommit(_db) == 0; }

// ---- transaction ---------------------------------------------------------------------

namespace {
// Nested transactions become savepoints; SQLite keeps a stack of equal names.
const QString kSavepoint = QStringLiteral("ombrix_sp");
}  // namespace

SqliteTransaction::SqliteTransaction(SqliteConnection& connection) : _connection(connection) {
  _nested = connection.inTransaction();
  // IMMEDIATE takes the write lock at once, so a competing writer is met here and not in the
  // middle of the work.
  _connection.execScript(_nested ? QStringLiteral("SAVEPOINT ") + kSavepoint : QStringLiteral("BEGIN IMMEDIATE"));
}

SqliteTransaction::~SqliteTransaction() {
  if (_done) return;
  try {
    rollback();
  } catch (...) {
    // A failed COMMIT or an I/O error may have ended the transaction already.
  }
}

void SqliteTransaction::commit() {
  if (_done) throw SqliteError(SQLITE_MISUSE, QStringLiteral("commit: transaction already ended"));
  _connection.execScript(_nested ? QStringLiteral("RELEASE ") + kSavepoint : QStringLiteral("COMMIT"));
  // Set only after success: when COMMIT fails, for example because the database is busy, the
  // destructor still rolls back. Releasing a savepoint makes nothing permanent, as the outer
  // transaction can still undo it.
  _done = true;
}

void SqliteTransaction::rollback() {
  if (_done) return;
  // Set before the SQL runs, so a rollback that throws is not tried again by the destructor.
  _done = true;
  if (!_connection.inTransaction()) return;  // SQLite already rolled back on an error
  if (_nested) {
    // ROLLBACK TO undoes the changes but leaves the savepoint on the stack. Without the RELEASE,
    // an enclosing level with the same name would later hit this leftover instead of its own
    // savepoint.
    _connection.execScript(QStringLiteral("ROLLBACK TO ") + kSavepoint + QStringLiteral("; RELEASE ") + kSavepoint);
  } else {
    _connection.execScript(QStringLiteral("ROLLBACK"));
  }
}

// ---- worker --------------------------------------------------------------------------

struct SqliteWorker::Impl {
  // Guards queue and stopping; the connection and path need no lock because one thread uses them.
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void(SqliteConnection&)>> queue;
  bool stopping = false;
  SqliteConnection connection;  // touched only on the worker thread
  QString path;                 // worker thread only
  std::thread thread;
  // Written once in the constructor, before anyone can post a job, so isWorkerThread reads it
  // without the mutex.
  std::thread::id threadId;

  void loop() {
    for (;;) {
      std::function<void(SqliteConnection&)> job;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        // An empty queue after the wait means stopping is set. Jobs still queued at that point run
        // first, including those that a running job adds.
        if (queue.empty()) break;
        job = std::move(queue.front());
        queue.pop_front();
      }
      try {
        // Runs with the mutex released, so other threads can go on posting and the job itself may
        // post.
        job(connection);
      } catch (...) {
        // Jobs report their own errors through their promises.
      }
    }
    connection.close();
  }
};

SqliteWorker::SqliteWorker(const QString& threadName) : _d(std::make_unique<Impl>()) {
  // The raw impl pointer stays valid because the destructor joins the thread before _d is freed.
  // The name is cut because Linux accepts at most 15 bytes plus the terminator.
  _d->thread = std::thread([impl = _d.get(), name = threadName.left(15).toUtf8()] {
#if defined(__linux__)
    pthread_setname_np(pthread_self(), name.constData());
#else
    Q_UNUSED(name);
#endif
    impl->loop();
  });
  _d->threadId = _d->thread.get_id();
}

// Must not run on the worker thread, since a thread cannot join itself.
SqliteWorker::~SqliteWorker() {
  {
    // Changing the flag under the mutex keeps the worker from missing the wake-up between testing
    // its condition and going to sleep.
    std::lock_guard lock(_d->mutex);
    _d->stopping = true;
  }
  _d->wake.notify_one();
  if (_d->thread.joinable()) _d->thread.join();
}

void SqliteWorker::post(std::function<void(SqliteConnection&)> job) {
  {
    std::lock_guard lock(_d->mutex);
    _d->queue.push_back(std::move(job));
  }
  _d->wake.notify_one();
}

// Takes no lock, so it may be called on the worker thread only; runSync checks that first.
SqliteConnection& SqliteWorker::workerConnection() { return _d->connection; }

bool SqliteWorker::isWorkerThread() const { return std::this_thread::get_id() == _d->threadId; }

QFuture<void> SqliteWorker::open(const QString& path, const SqliteOpenOptions& options) {
  // Captures copies, because the caller's arguments may be gone when the job runs. The path is
  // recorded only after a successful open, so closeAndDelete never acts on a file that failed to
  // open.
  return run([impl = _d.get(), path, options](SqliteConnection& c) {
    c.open(path, options);
    impl->path = path;
  });
}

QFuture<void> SqliteWorker::exec(const QString& sql, const SqlParams& params) {
  return run([sql, params](SqliteConnection& c) { c.exec(sql, params); });
}

QFuture<SqlRows> SqliteWorker::query(const QString& sql, const SqlParams& params) {
  return run([sql, params](SqliteConnection& c) { return c.query(sql, params); });
}

namespace {
// If fn throws, tx is destroyed during unwinding and rolls back as well. Called through
// transactionSync from a job that already has a transaction open, this becomes a savepoint inside
// it.
bool runTransaction(SqliteConnection& c, const std::function<bool(SqliteConnection&)>& fn) {
  SqliteTransaction tx(c);
  if (!fn(c)) return false;  // tx rolls back on leaving
  tx.commit();
  return true;
}
}  // namespace

QFuture<bool> SqliteWorker::transaction(std::function<bool(SqliteConnection&)> fn) {
  return run([fn = std::move(fn)](SqliteConnection& c) { return runTransaction(c, fn); });
}

QFuture<void> SqliteWorker::close() {
  return run([impl = _d.get()](SqliteConnection& c) {
    c.close();
    impl->path.clear();
  });
}

QFuture<bool> SqliteWorker::closeAndDelete() {
  return run([impl = _d.get()](SqliteConnection& c) {
    c.close();
    // Copied before the member is cleared. With nothing open the path is empty, which counts as
    // in-memory, and the result is true.
    const QString path = impl->path;
    impl->path.clear();
    return isMemoryPath(path) ? true : deleteDatabase(path);
  });
}

void SqliteWorker::openSync(const QString& path, const SqliteOpenOptions& options) {
  runSync([impl = _d.get(), path, options](SqliteConnection& c) {
    c.open(path, options);
    impl->path = path;
  });
}

void SqliteWorker::execSync(const QString& sql, const SqlParams& params) {
  // Capturing by reference works here because runSync does not return before the job has finished.
  runSync([&](SqliteConnection& c) { c.exec(sql, params); });
}

SqlRows SqliteWorker::querySync(const QString& sql, const SqlParams& params) {
  return runSync([&](SqliteConnection& c) { return c.query(sql, params); });
}

bool SqliteWorker::transactionSync(std::function<bool(SqliteConnection&)> fn) {
  return runSync([&](SqliteConnection& c) { return runTransaction(c, fn); });
}

void SqliteWorker::closeSync() {
  runSync([impl = _d.get()](SqliteConnection& c) {
    c.close();
    impl->path.clear();
  });
}

// Carries on after a failed removal so that as much as possible goes. Files that do not exist
// count as gone, so a second call also returns true.
bool SqliteWorker::deleteDatabase(const QString& path) {
  bool allGone = true;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const QString file = path + QLatin1String(suffix);
    if (QFile::exists(file) && !QFile::remove(file)) allGone = false;
  }
  return allGone;
}

// Returns false when the file cannot be opened for writing, is not a regular file or cannot be
// restricted to its owner; open then falls back to reading an existing file. Existing content is
// left untouched.
bool SqliteWorker::ensurePrivateFile(const QString& path) {
#ifndef _WIN32
  const QByteArray native = QFile::encodeName(path);
  // O_NOFOLLOW makes the call fail when the path itself is a symbolic link. The 0600 mode applies
  // only to a file created here.
  const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  struct stat st {};
  // Checks and changes the mode through the descriptor, so both concern the file just opened. Mode
  // 0644 has group and other bits set (0644 & 0077 is 0044) and is reduced to 0600; a file already
  // at 0600 is left alone.
  const bool ok =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ((st.st_mode & 0077) == 0 || ::fchmod(fd, 0600) == 0);
  ::close(fd);
  if (!ok) return false;
  // SQLite gives new -wal and -shm files the database file's mode; tighten old ones.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    // Side files may be absent, and links are skipped because lstat reports the link itself. A
    // failure here does not change the result.
    const QByteArray side = native + suffix;
    struct stat sst {};
    if (::lstat(side.constData(), &sst) == 0 && S_ISREG(sst.st_mode) && (sst.st_mode & 0077) != 0) {
      ::chmod(side.constData(), 0600);
    }
  }
  return true;
#else
  // Nothing is created or restricted on Windows; SQLite creates the file when it opens it.
  Q_UNUSED(path);
  return true;
#endif
}

}  // namespace ombrix::platform
