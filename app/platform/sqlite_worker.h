#pragma once
// A SQLite connection owned by one thread. Statements travel to that thread as messages
// and their results come back as QFutures: `co_await` them from a coroutine (the
// coroutine resumes on its own thread), or use the *Sync forms from worker threads.
// Values are always bound, never spliced into SQL text.
#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QString>
#include <QVariant>

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ombrix::platform {

// A failed SQLite call: the extended result code and a short message (the operation and
// SQLite's own text, which names tables and columns but never carries bound values).
class SqliteError : public std::runtime_error {
public:
  SqliteError(int code, const QString& message);
  int code() const noexcept { return _code; }  // extended code, e.g. SQLITE_CONSTRAINT_UNIQUE
  int primaryCode() const noexcept { return _code & 0xff; }  // e.g. SQLITE_CONSTRAINT
  // The file's volume had no room left (SQLITE_FULL).
  bool isStorageFull() const noexcept;
  QString message() const { return QString::fromUtf8(what()); }

private:
  int _code;
};

// Parameters and result values: null QVariant, integers (bool becomes 0/1), double,
// QString (TEXT) and QByteArray (BLOB). Columns read back as qlonglong, double, QString,
// QByteArray or a null QVariant.
using SqlParams = std::vector<QVariant>;
using SqlRow = std::vector<QVariant>;
using SqlRows = std::vector<SqlRow>;

// Opens an in-memory database and closes it at once: the start-up's proof that the SQLite
// library loads and works. False when it does not.
bool sqliteSelfCheck();

// A prepared statement; finalized when destroyed. Worker thread only.
class SqliteStatement {
public:
  SqliteStatement() = default;
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  void bind(int index, const QVariant& value);  // 1-based
  void bindAll(const SqlParams& params);         // binds 1..n
  bool step();                                   // true while a row is ready
  void reset();                                  // reset and clear bindings
  void run(const SqlParams& params);             // reset, bind, step to the end (inserts)
  // Bulk writers bind without building QVariants: integers, NULL, and text as UTF-8 bytes that
  // SQLite does not copy, so they must stay valid until the statement has stepped (runBound).
  void bindUtf8(int index, std::string_view utf8);
  void bindInt64(int index, qint64 value);
  void bindNull(int index);
  void runBound();  // steps to the end, then resets and clears the bindings

  int columnCount() const;
  QVariant column(int index) const;  // 0-based
  qint64 columnInt64(int index) const;
  double columnDouble(int index) const;
  QString columnText(int index) const;
  QByteArray columnBlob(int index) const;
  bool columnIsNull(int index) const;
  SqlRow row() const;

private:
  friend class SqliteConnection;
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : _db(db), _stmt(stmt) {}
  [[noreturn]] void fail(int rc, const char* what) const;
  sqlite3* _db = nullptr;
  sqlite3_stmt* _stmt = nullptr;
};

struct SqliteOpenOptions {
  bool readOnly = false;
  bool wal = true;
  bool fullSync = false;     // synchronous=FULL instead of NORMAL
  bool privateFile = true;   // create the file 0600 before SQLite opens it
  int busyTimeoutMs = 5000;
};

// The connection as seen by work that runs on the worker thread.
class SqliteConnection {
public:
  SqliteConnection() = default;
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  bool isOpen() const { return _db != nullptr; }
  SqliteStatement prepare(const QString& sql);
  void exec(const QString& sql, const SqlParams& params = {});
  void execScript(const QString& sql);  // several statements, no parameters (schema set-up)
  SqlRows query(const QString& sql, const SqlParams& params = {});
  // One prepared statement, reset and rebound per row (call inside a transaction).
  void insertBatch(const QString& sql, const std::vector<SqlParams>& rows);
  qint64 lastInsertRowId() const;
  int changes() const;
  bool inTransaction() const;
  // The file could only be opened for reading (asked for, or a file that cannot be written).
  bool isReadOnly() const;

private:
  friend class SqliteWorker;
  void open(const QString& path, const SqliteOpenOptions& options);
  void close();
  [[noreturn]] void fail(int rc, const char* what) const;
  sqlite3* _db = nullptr;
};

// BEGIN on construction; rolls back on destruction unless committed. Never throws from
// the destructor.
class SqliteTransaction {
public:
  explicit SqliteTransaction(SqliteConnection& connection);
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
  void commit();
  void rollback();

private:
  SqliteConnection& _connection;
  bool _nested = false;  // a savepoint inside an outer transaction
  bool _done = false;
};

class SqliteWorker {
public:
  explicit SqliteWorker(const QString& threadName = QStringLiteral("sqlite"));
  // Lets queued work finish, closes the connection and joins the thread.
  ~SqliteWorker();
  SqliteWorker(const SqliteWorker&) = delete;
  SqliteWorker& operator=(const SqliteWorker&) = delete;

  // Asynchronous forms: errors arrive as SqliteError thrown from result()/co_await.
  QFuture<void> open(const QString& path, const SqliteOpenOptions& options = {});
  QFuture<void> exec(const QString& sql, const SqlParams& params = {});
  QFuture<SqlRows> query(const QString& sql, const SqlParams& params = {});
  // fn runs on the worker thread inside BEGIN IMMEDIATE ... COMMIT; returning false or
  // throwing rolls everything back. The future holds true when committed.
  QFuture<bool> transaction(std::function<bool(SqliteConnection&)> fn);
  QFuture<void> close();
  // Closes the connection and deletes its file with the -wal, -shm and -journal files.
  QFuture<bool> closeAndDelete();

  // Any work on the connection; fn runs on the worker thread.
  template <typename F>
  auto run(F fn) -> QFuture<std::invoke_result_t<F&, SqliteConnection&>>;

  // Blocking forms for worker threads (never the UI thread). From the worker thread
  // itself they run in place instead of waiting on themselves.
  void openSync(const QString& path, const SqliteOpenOptions& options = {});
  void execSync(const QString& sql, const SqlParams& params = {});
  SqlRows querySync(const QString& sql, const SqlParams& params = {});
  bool transactionSync(std::function<bool(SqliteConnection&)> fn);
  void closeSync();
  template <typename F>
  auto runSync(F fn) -> std::invoke_result_t<F&, SqliteConnection&>;

  bool isWorkerThread() const;

  // Removes a database file and its -wal, -shm and -journal files; true when none is
  // left. The database must not be open.
  static bool deleteDatabase(const QString& path);
  // Creates the file (if missing) readable and writable by its owner only.
  static bool ensurePrivateFile(const QString& path);

private:
  void post(std::function<void(SqliteConnection&)> job);
  SqliteConnection& workerConnection();
  struct Impl;
  std::unique_ptr<Impl> _d;
};

template <typename F>
auto SqliteWorker::run(F fn) -> QFuture<std::invoke_result_t<F&, SqliteConnection&>> {
  using R = std::invoke_result_t<F&, SqliteConnection&>;
  auto promise = std::make_shared<QPromise<R>>();
  QFuture<R> future = promise->future();
  promise->start();
  post([promise, fn = std::move(fn)](SqliteConnection& connection) mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn(connection);
      } else {
        promise->addResult(fn(connection));
      }
    } catch (...) {
      promise->setException(std::current_exception());
    }
    promise->finish();
  });
  return future;
}

template <typename F>
auto SqliteWorker::runSync(F fn) -> std::invoke_result_t<F&, SqliteConnection&> {
  using R = std::invoke_result_t<F&, SqliteConnection&>;
  if (isWorkerThread()) return fn(workerConnection());
  auto future = run(std::move(fn));
  if constexpr (std::is_void_v<R>) {
    future.waitForFinished();  // rethrows the job's exception
  } else {
    return future.result();
  }
}

}  // namespace ombrix::platform
