// The catalogue lifecycle end to end over loopback: an Xtream panel with 200,000 live channels,
// 500,000 movies and 300,000 series loaded section by section into catalog.db and the prepared
// store, and a 1,000,000-entry M3U playlist loaded into catalog.db and then refreshed (the peak
// of each). Reported per run: wall time per stage, peak memory, and the longest stretch the UI
// loop was kept from its events. Then a
// playlist switch A -> B -> A: the file work of parking and restoring the catalogue.
//
// The generated replies and the catalogue files go under the bench program's directory (the
// build tree) and are deleted when the run ends.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <qcoro/qcorotask.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <time.h>

#include "models/auth_status.h"
#include "platform/app_dirs.h"
#include "platform/preferences.h"
#include "services/catalog/catalog_clear_latch.h"
#include "services/catalog/catalog_database.h"
#include "services/catalog/catalog_section_loader.h"
#include "services/catalog/catalog_stash.h"
#include "services/m3u/network_service.h"
#include "services/playlists/playlist_service.h"
#include "services/playlists/universal_playlist_loader.h"
#include "services/prepared/prepared_catalog_service.h"
#include "services/prepared/section_preparer.h"
#include "support/slice_sampler.h"
#include "services/prepared/xtream_section_source.h"
#include "services/xtream/xtream_decode.h"

using namespace ombrix;

namespace {

long lcProcKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}
long lcRssKb() { return lcProcKb("VmRSS:"); }
long lcPeakKb() { return lcProcKb("VmHWM:"); }
void lcResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The process's page faults and kernel time, for a stage's share: fresh memory each stage
// touches is faulted in (and zeroed) by the kernel, which wall time alone does not tell apart.
struct LcUsage {
  long faults = 0;
  double userS = 0;
  double sysS = 0;
  static LcUsage now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {u.ru_minflt + u.ru_majflt, double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) / 1e6,
            double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) / 1e6};
  }
  // "<name>_faults" and "<name>_sys_s" of the stretch from `since` to now.
  static void report(benchmark::State& state, const std::string& name, const LcUsage& since) {
    const LcUsage n = now();
    state.counters[name + "_faults"] = double(n.faults - since.faults);
    state.counters[name + "_sys_s"] = n.sysS - since.sysS;
  }
};

// The playlist generator of the shared data folder beside the source tree (OMBRIX_DATA_DIR
// names another folder).
QString lcM3uGenerator() {
  const QByteArray env = qgetenv("OMBRIX_DATA_DIR");
  const QString dir =
      env.isEmpty() ? QStringLiteral(OMBRIX_SOURCE_DIR "/../shared/data") : QString::fromLocal8Bit(env);
  return QDir::cleanPath(dir + QStringLiteral("/gen_m3u.py"));
}

// Where the generated data and the catalogue live: inside the build tree.
QString lcDataDir() { return QCoreApplication::applicationDirPath() + QStringLiteral("/catalog_lifecycle_data"); }

const char* kLcWords[] = {"Sport", "News", "Cinema", "Kids", "Music", "Docs", "Arena", "Premium", "Max", "World",
                          "Action", "Drama", "Комедия", "أفلام", "Classic", "Prime"};

// Writes a provider's section reply (the demo panel's fields) item by item.
void lcWriteSection(const QString& path, const char* kind, int count) {
  std::ofstream out(path.toStdString(), std::ios::binary);
  std::mt19937 rng(count);
  out << '[';
  for (int i = 0; i < count; ++i) {
    if (i) out << ',';
    const std::string name = std::string(i % 37 == 0 ? "HD : " : "") + kLcWords[rng() % 16] + " " +
                             kLcWords[rng() % 16] + " " + std::to_string(i);
    const std::string cat = std::to_string(1 + rng() % 120);
    if (std::strcmp(kind, "live") == 0) {
      out << "{\"num\":" << i + 1 << ",\"name\":\"" << name << "\",\"stream_type\":\"live\",\"stream_id\":" << 100000 + i
          << ",\"stream_icon\":\"http://img.example.net/logo/" << i << ".png\",\"epg_channel_id\":\"ch" << i
          << ".tv\",\"added\":\"1690000000\",\"category_id\":\"" << cat << "\",\"tv_archive\":" << (i % 4 == 0)
          << ",\"direct_source\":\"\",\"tv_archive_duration\":" << (i % 4 == 0 ? 7 : 0) << '}';
    } else if (std::strcmp(kind, "movie") == 0) {
      out << "{\"num\":" << i + 1 << ",\"name\":\"" << name << "\",\"stream_type\":\"movie\",\"stream_id\":" << 500000 + i
          << ",\"stream_icon\":\"http://img.example.net/poster/" << i << ".jpg\",\"rating\":\"7.1\",\"added\":\""
          << 1600000000 + rng() % 90000000 << "\",\"category_id\":\"" << cat
          << "\",\"container_extension\":\"mp4\",\"year\":\"" << 1980 + i % 45 << "\",\"direct_source\":\"\"}";
    } else {
      out << "{\"num\":" << i + 1 << ",\"name\":\"" << name << "\",\"series_id\":" << 900000 + i
          << ",\"cover\":\"http://img.example.net/poster/" << i << ".jpg\",\"plot\":\"A series.\",\"last_modified\":\""
          << 1600000000 + rng() % 90000000 << "\",\"category_id\":\"" << cat << "\",\"year\":\"" << 1980 + i % 45
          << "\"}";
    }
  }
  out << ']';
}

void lcWriteCategories(const QString& path) {
  std::ofstream out(path.toStdString(), std::ios::binary);
  out << '[';
  for (int c = 1; c <= 120; ++c) {
    if (c > 1) out << ',';
    out << "{\"category_id\":\"" << c << "\",\"category_name\":\"Group " << c << "\",\"parent_id\":0}";
  }
  out << ']';
}

// A panel answering from files, read in pieces (the panel adds nothing to the measured memory).
struct LcPanel {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::map<std::string, std::string> files;  // action or path -> file

  LcPanel() {
    server.Get("/player_api.php", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string action = req.get_param_value("action");
      if (action.empty() || action == "get_account_info") {
        res.set_content(R"({"user_info":{"auth":1,"status":"Active","exp_date":"4102444800","max_connections":"2",)"
                        R"("active_cons":"0"},"server_info":{"timezone":"UTC","timestamp_now":1700000000}})",
                        "application/json");
        return;
      }
      serveFile(action, res);
    });
    server.Get("/big.m3u", [this](const httplib::Request&, httplib::Response& res) { serveFile("m3u", res); });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }
  ~LcPanel() {
    server.stop();
    thread.join();
  }
  QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

  void serveFile(const std::string& key, httplib::Response& res) {
    const auto it = files.find(key);
    if (it == files.end()) {
      res.status = 404;
      return;
    }
    const std::string path = it->second;
    const size_t size = size_t(QFileInfo(QString::fromStdString(path)).size());
    auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
    res.set_content_provider(size, "application/json", [in](size_t offset, size_t length, httplib::DataSink& sink) {
      std::vector<char> buf(std::min<size_t>(length, 256 * 1024));
      in->seekg(std::streamoff(offset));
      in->read(buf.data(), std::streamsize(buf.size()));
      return sink.write(buf.data(), size_t(in->gcount()));
    });
  }
};

// The services a catalogue load goes through, over one directory.
struct LcWorld {
  QString dir;
  std::shared_ptr<platform::MemoryPreferences> prefs = std::make_shared<platform::MemoryPreferences>();
  CatalogDatabase db;
  PreparedCatalogService prepared;
  CatalogClearLatch latch;
  std::unique_ptr<PlaylistService> playlists;
  std::unique_ptr<CatalogSectionLoader> loader;

  static QCoro::Task<void> noCaches() { co_return; }
  // Called when the playlist's download and parse ended (before it is recategorised and sorted).
  std::function<void()> onParsed;
  static platform::Task<PlaylistData> timedLoad(LcWorld* world, platform::OJson input, platform::CancelToken cancel) {
    platform::Task<PlaylistData> load = UniversalPlaylistLoader::instance().load(std::move(input), std::move(cancel));
    PlaylistData parsed = co_await load;
    if (world->onParsed) world->onParsed();
    co_return parsed;
  }

  explicit LcWorld(const QString& root)
      : dir(root), db(root), prepared(root + QStringLiteral("/prepared")),
        latch([this]() -> platform::Preferences& { return *prefs; }) {
    SectionPreparer::setDefaultSourceFactory(xtreamSectionSourceFactory());
    PlaylistService::Deps deps;
    deps.database = &db;
    deps.prefs = [this]() -> platform::Preferences& { return *prefs; };
    deps.invalidateCaches = [] { return noCaches(); };
    deps.load = [this](platform::OJson input, platform::CancelToken cancel) {
      return timedLoad(this, std::move(input), std::move(cancel));
    };
    deps.documentsDir = root;
    playlists = std::make_unique<PlaylistService>(std::move(deps));
    loader = std::make_unique<CatalogSectionLoader>(CatalogBackend::production(*playlists, db, prepared, latch));
  }
};

// Watches the UI loop: a 1 ms timer notes the longest gap between its ticks, i.e. the longest
// stretch of work that kept the loop from its events.
struct LcSliceWatch {
  QTimer timer;
  QElapsedTimer clock;
  qint64 last = 0;
  qint64 longestNs = 0;
  // The same gaps counted in the UI thread's own CPU time: on a busy machine a wall-clock gap
  // may only be the thread waiting for a core.
  qint64 lastCpu = 0;
  qint64 longestCpuNs = 0;
  static qint64 threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }
  // The thread's time in user mode alone: on a virtual machine the kernel charges the loop
  // thread for work done for other threads (page-table and TLB work while workers map and
  // free hundreds of MB), which the loop's own code does not cause.
  qint64 lastUser = 0;
  qint64 longestUserNs = 0;
  static qint64 threadUserNs() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return qint64(u.ru_utime.tv_sec) * 1000000000 + qint64(u.ru_utime.tv_usec) * 1000;
  }
  std::function<QString()> where;  // what was running, for the report of long slices
  // Gaps reported one by one from this long on (OMBRIX_SLICE_REPORT_MS, default 20 ms).
  qint64 reportNs = qEnvironmentVariableIntValue("OMBRIX_SLICE_REPORT_MS") > 0
                        ? qint64(qEnvironmentVariableIntValue("OMBRIX_SLICE_REPORT_MS")) * 1000000
                        : qint64(20000000);
  LcSliceWatch() {
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, &timer, [this] {
      const qint64 now = clock.nsecsElapsed();
      if (now - last > reportNs && where) {
        std::fprintf(stderr, "[slice] %.1f ms (%.1f ms on the CPU) ending at %.2f s during %s\n", double(now - last) / 1e6,
                     double(threadCpuNs() - lastCpu) / 1e6, double(now) / 1e9, where().toUtf8().constData());
      }
      longestNs = std::max(longestNs, now - last);
      last = now;
      const qint64 cpu = threadCpuNs();
      longestCpuNs = std::max(longestCpuNs, cpu - lastCpu);
      lastCpu = cpu;
      const qint64 user = threadUserNs();
      longestUserNs = std::max(longestUserNs, user - lastUser);
      lastUser = user;
    });
    lastCpu = threadCpuNs();
    lastUser = threadUserNs();
    clock.start();
    timer.start();
  }
  double longestMs() const { return double(longestNs) / 1e6; }
  double longestCpuMs() const { return double(longestCpuNs) / 1e6; }
  double longestUserMs() const { return double(longestUserNs) / 1e6; }
};

// Wall time per stage of one section's job, from the loader's published statuses.
struct LcStageClock {
  QElapsedTimer clock;
  QString stage;
  qint64 since = 0;
  std::map<std::string, double> seconds;
  void start() {
    clock.start();
    stage.clear();
    seconds.clear();
  }
  void note(const QString& next) {
    const qint64 now = clock.nsecsElapsed();
    if (!stage.isEmpty()) seconds[stage.toStdString()] += double(now - since) / 1e9;
    stage = next;
    since = now;
  }
};

AuthStatus lcXtreamAccount(const LcPanel& panel) {
  AuthStatus a;
  a.status = AuthStatus::kAnswered;
  a.playlistType = QStringLiteral("xtream");
  a.xtreamUrl = panel.base();
  a.xtreamUsername = QStringLiteral("bench");
  a.xtreamPassword = QStringLiteral("bench");
  return a;
}

struct LcData {
  LcPanel panel;
  QString root;
  QString xtreamNoBackup;  // the Xtream run's catalogue, A of the switch
  LcData() {
    root = lcDataDir();
    QDir(root).removeRecursively();
    QDir().mkpath(root + QStringLiteral("/replies"));
    const QString replies = root + QStringLiteral("/replies/");
    lcWriteSection(replies + "live.json", "live", 200000);
    lcWriteSection(replies + "movies.json", "movie", 500000);
    lcWriteSection(replies + "series.json", "series", 300000);
    lcWriteCategories(replies + "categories.json");
    panel.files = {{"get_live_streams", (replies + "live.json").toStdString()},
                   {"get_vod_streams", (replies + "movies.json").toStdString()},
                   {"get_series", (replies + "series.json").toStdString()},
                   {"get_live_categories", (replies + "categories.json").toStdString()},
                   {"get_vod_categories", (replies + "categories.json").toStdString()},
                   {"get_series_categories", (replies + "categories.json").toStdString()}};
    const QString m3u = replies + "m3u_1m.m3u";
    const QString generator = lcM3uGenerator();
    if (QFileInfo::exists(generator))
      QProcess::execute(QStringLiteral("python3"), {generator, QStringLiteral("1000000"), m3u});
    else
      std::fprintf(stderr, "no playlist generator at %s\n", qPrintable(generator));
    if (QFileInfo::exists(m3u)) panel.files["m3u"] = m3u.toStdString();
  }
  ~LcData() { QDir(root).removeRecursively(); }
  // A fresh application directory for one run.
  QString freshApp(const char* name) {
    const QString app = root + QStringLiteral("/") + QLatin1String(name);
    QDir(app).removeRecursively();
    QDir().mkpath(app);
    platform::AppDirs::setRootForTests(app);
    return platform::AppDirs::noBackup();
  }
};

LcData& lcData() {
  static LcData data;
  return data;
}


// ---- the storage floor -------------------------------------------------------------------
// The same rows written by the plainest SQLite program: the catalogue's own schema (tables and
// indexes as catalog.db holds them), the same pragmas, one transaction of prepared inserts, the
// indexes built after the inserts as the bulk write does. "x_floor" is a whole load over it.

// Rows of the channels table, column by column: texts side by side in one buffer.
struct LcRows {
  struct Cell {
    qint64 value = 0;  // integer, or the offset of a text
    int len = -1;      // -1 null, -2 integer, else a text's length
  };
  std::vector<std::string> columns;
  std::string texts;
  std::vector<Cell> cells;  // columns.size() per row
  size_t rows() const { return columns.empty() ? 0 : cells.size() / columns.size(); }
  void text(std::string_view t) {
    if (t.empty()) return cells.push_back({});  // the catalogue stores empty texts as null
    cells.push_back({qint64(texts.size()), int(t.size())});
    texts.append(t);
  }
  void integer(qint64 v) { cells.push_back({v, -2}); }
};

struct LcDb {
  sqlite3* db = nullptr;
  explicit LcDb(const QString& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      db = nullptr;
    }
  }
  ~LcDb() { sqlite3_close(db); }
  bool exec(const std::string& sql) const { return db && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
};

// The schema statements of catalog.db: its tables, then its indexes.
std::pair<std::vector<std::string>, std::vector<std::string>> lcSchemaOf(const QString& catalogDb) {
  std::vector<std::string> tables, indexes;
  LcDb src(catalogDb, SQLITE_OPEN_READONLY);
  sqlite3_stmt* st = nullptr;
  if (!src.db || sqlite3_prepare_v2(src.db, "SELECT type, sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid", -1,
                                    &st, nullptr) != SQLITE_OK)
    return {};
  while (sqlite3_step(st) == SQLITE_ROW) {
    const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    std::string sql = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    (type == "table" ? tables : indexes).push_back(std::move(sql));
  }
  sqlite3_finalize(st);
  return {tables, indexes};
}

// Every row catalog.db's channels table holds, in rowid order.
void lcReadRows(const QString& catalogDb, LcRows& out) {
  LcDb src(catalogDb, SQLITE_OPEN_READONLY);
  sqlite3_stmt* st = nullptr;
  out.columns = {"section", "ord", "id", "name", "stream_url", "logo_url", "group_title", "type", "tvg_id", "url_key"};
  if (!src.db || sqlite3_prepare_v2(src.db,
                                    "SELECT section, ord, id, name, stream_url, logo_url, group_title, type, tvg_id, "
                                    "url_key FROM channels ORDER BY rowid",
                                    -1, &st, nullptr) != SQLITE_OK)
    return;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int c = 0; c < int(out.columns.size()); ++c) {
      switch (sqlite3_column_type(st, c)) {
        case SQLITE_NULL: out.cells.push_back({}); break;
        case SQLITE_INTEGER: out.integer(sqlite3_column_int64(st, c)); break;
        default:
          out.text(std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(st, c)), size_t(sqlite3_column_bytes(st, c))));
      }
    }
  }
  sqlite3_finalize(st);
}

// A section's items as the catalogue writes their rows (movies and series of an Xtream
// catalogue live in the prepared store; the floor stores them in SQLite all the same).
void lcAppendItems(const QString& section, const ChannelList& items, LcRows& out) {
  const QByteArray sectionUtf8 = section.toUtf8();
  for (qsizetype i = 0; i < items.size(); ++i) {
    const ChannelUtf8 u = items[i].utf8();
    out.text(std::string_view(sectionUtf8.constData(), size_t(sectionUtf8.size())));
    out.integer(i);
    out.text(u.id);
    out.text(u.name);
    out.text(u.streamUrl);
    out.text(u.logoUrl.value_or(std::string_view()));
    out.text(u.groupTitle.value_or(std::string_view()));
    out.text(u.type);
    out.cells.push_back({});  // tvg_id: live and radio only
    if (u.streamUrl.empty()) {
      out.cells.push_back({});
    } else {
      quint64 h = 0xCBF29CE484222325ull;
      for (const char c : u.streamUrl) h = (h ^ quint64(static_cast<unsigned char>(c))) * 0x100000001B3ull;
      out.integer(qint64(h));
    }
  }
}

// Seconds the plainest program takes to write the rows into a fresh file at path; -1 on failure.
double lcFloorWrite(const QString& path, const std::vector<std::string>& tables, const std::vector<std::string>& indexes,
                    const LcRows& rows, double& rowsS) {
  QFile::remove(path);
  QElapsedTimer t;
  t.start();
  {
    LcDb db(path);
    if (!db.exec("PRAGMA journal_mode=DELETE") || !db.exec("PRAGMA synchronous=NORMAL") ||
        !db.exec("PRAGMA cache_size=-32768"))
      return -1;
    for (const std::string& sql : tables)
      if (!db.exec(sql)) return -1;
    if (!db.exec("BEGIN")) return -1;
    std::string insert = "INSERT INTO channels(";
    std::string marks;
    for (size_t c = 0; c < rows.columns.size(); ++c) {
      insert += (c ? "," : "") + rows.columns[c];
      marks += c ? ",?" : "?";
    }
    insert += ") VALUES(" + marks + ")";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db.db, insert.c_str(), -1, &st, nullptr) != SQLITE_OK) return -1;
    const size_t width = rows.columns.size();
    for (size_t r = 0; r < rows.rows(); ++r) {
      for (size_t c = 0; c < width; ++c) {
        const LcRows::Cell& cell = rows.cells[r * width + c];
        if (cell.len == -1)
          sqlite3_bind_null(st, int(c) + 1);
        else if (cell.len == -2)
          sqlite3_bind_int64(st, int(c) + 1, cell.value);
        else
          sqlite3_bind_text(st, int(c) + 1, rows.texts.data() + cell.value, cell.len, SQLITE_STATIC);
      }
      if (sqlite3_step(st) != SQLITE_DONE) {
        sqlite3_finalize(st);
        return -1;
      }
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    rowsS = double(t.nsecsElapsed()) / 1e9;
    for (const std::string& sql : indexes)
      if (!db.exec(sql)) return -1;
    if (!db.exec("COMMIT")) return -1;
  }
  const double s = double(t.nsecsElapsed()) / 1e9;
  QFile::remove(path);
  return s;
}

// The Xtream movies and series as the loader decodes them, for the floor's rows.
ChannelList lcDecoded(const QString& reply, const char* kind) {
  XtreamBuildArgs args;
  args.rawPath = reply;
  args.kind = QLatin1String(kind);
  for (int c = 1; c <= 120; ++c) {
    args.categoriesById.insert(QString::number(c), QStringLiteral("Group %1").arg(c));
    args.orderedCategoryIds << QString::number(c);
  }
  args.base = QStringLiteral("http://127.0.0.1:1");
  args.username = QStringLiteral("bench");
  args.password = QStringLiteral("bench");
  return xtream_decode::decodeAndBuildSectionWorker(args);
}

void lcReportFloor(benchmark::State& state, double totalS, const QString& appDir, bool withXtreamVod) {
  const QString catalogDb = appDir + QStringLiteral("/catalog.db");
  const auto [tables, indexes] = lcSchemaOf(catalogDb);
  LcRows rows;
  lcReadRows(catalogDb, rows);
  if (withXtreamVod) {
    const QString replies = lcDataDir() + QStringLiteral("/replies/");
    lcAppendItems(QStringLiteral("movies"), lcDecoded(replies + QStringLiteral("movies.json"), "movie"), rows);
    lcAppendItems(QStringLiteral("series"), lcDecoded(replies + QStringLiteral("series.json"), "series"), rows);
  }
  double floorRowsS = 0;
  const LcUsage floorUsage = LcUsage::now();
  const double floorS = lcFloorWrite(appDir + QStringLiteral("/floor.db"), tables, indexes, rows, floorRowsS);
  if (floorS <= 0) return state.SkipWithError("the floor's SQLite write failed");
  LcUsage::report(state, "floor", floorUsage);
  state.counters["floor_rows"] = double(rows.rows());
  state.counters["floor_s"] = floorS;
  state.counters["floor_rows_s"] = floorRowsS;  // the inserts; the rest builds the indexes
  state.counters["x_floor"] = totalS / floorS;
}

void BM_XtreamCatalogEndToEnd(benchmark::State& state) {
  LcData& data = lcData();
  for (auto _ : state) {
    const QString appDir = data.freshApp("xtream");
    data.xtreamNoBackup = appDir;
    LcWorld world(appDir);
    QCoro::waitFor(world.playlists->attachAuth(lcXtreamAccount(data.panel)));
    LcStageClock stages;
    CatalogSection current = CatalogSection::live;
    QObject::connect(world.loader.get(), &CatalogSectionLoader::changed, world.loader.get(), [&] {
      const QString stage = world.loader->statusOf(current).stage;
      if (stage != stages.stage) stages.note(stage);
    });
    const long base = lcRssKb();
    lcResetPeak();
    LcSliceWatch slices;
    slices.where = [&] { return sectionName(current) + QLatin1Char('/') + stages.stage; };
    const std::unique_ptr<bench::SliceSampler> sampler = bench::SliceSampler::fromEnvironment();
    QElapsedTimer total;
    total.start();
    for (const CatalogSection section : kCatalogSections) {
      current = section;
      stages.start();
      stages.note(QStringLiteral("checking"));
      const LcUsage sectionUsage = LcUsage::now();
      QCoro::waitFor(world.loader->ensureSectionLoaded(section));
      stages.note(QStringLiteral("end"));
      LcUsage::report(state, sectionName(section).toStdString(), sectionUsage);
      if (world.loader->lastError()) state.SkipWithError(world.loader->lastError()->toStdString().c_str());
      for (const auto& [stage, s] : stages.seconds)
        state.counters[sectionName(section).toStdString() + "_" + stage + "_s"] = s;
    }
    state.counters["total_s"] = double(total.nsecsElapsed()) / 1e9;
    state.counters["peak_MB"] = double(lcPeakKb() - base) / 1024.0;
    state.counters["ui_slice_max_ms"] = slices.longestMs();
    state.counters["ui_busy_max_ms"] = slices.longestCpuMs();
    state.counters["ui_user_max_ms"] = slices.longestUserMs();
    if (sampler) sampler->report();
    state.counters["live"] = double(world.loader->liveCount());
    state.counters["movies"] = double(world.loader->moviesCount());
    state.counters["series"] = double(world.loader->seriesCount());
    state.counters["db_MB"] = double(QFileInfo(appDir + QStringLiteral("/catalog.db")).size()) / 1e6;
    state.PauseTiming();
    lcReportFloor(state, state.counters["total_s"], appDir, true);
    state.ResumeTiming();
  }
  platform::AppDirs::setRootForTests({});
}

void BM_M3uCatalogEndToEnd(benchmark::State& state) {
  LcData& data = lcData();
  if (!data.panel.files.count("m3u")) {
    state.SkipWithError("gen_m3u.py did not run");
    return;
  }
  for (auto _ : state) {
    const QString appDir = data.freshApp("m3u");
    // The download alone, for the split of the total.
    QElapsedTimer download;
    const LcUsage downloadUsage = LcUsage::now();
    download.start();
    NetworkService network;
    const QString file = QCoro::waitFor(network.downloadM3uToFile(data.panel.base() + QStringLiteral("/big.m3u")));
    const double downloadS = double(download.nsecsElapsed()) / 1e9;
    LcUsage::report(state, "download", downloadUsage);
    QFile::remove(file);

    LcWorld world(appDir);
    AuthStatus account;
    account.status = AuthStatus::kAnswered;
    account.playlistType = QStringLiteral("m3u");
    account.playlistUrl = data.panel.base() + QStringLiteral("/big.m3u");
    QCoro::waitFor(world.playlists->attachAuth(account));
    const long base = lcRssKb();
    lcResetPeak();
    LcSliceWatch slices;
    slices.where = [] { return QStringLiteral("m3u"); };
    const std::unique_ptr<bench::SliceSampler> sampler = bench::SliceSampler::fromEnvironment();
    QElapsedTimer total;
    // The load's stages: download and parse, recategorise and sort (until the catalogue is
    // shown), then the catalog.db write (digests, rows, indexes).
    double parsedS = 0, shownS = 0;
    LcUsage parsedUsage, shownUsage;
    world.onParsed = [&] {
      parsedS = double(total.nsecsElapsed()) / 1e9;
      parsedUsage = LcUsage::now();
    };
    const QMetaObject::Connection shownWatch =
        QObject::connect(world.playlists.get(), &PlaylistService::revisionChanged, world.playlists.get(), [&] {
          if (shownS == 0) {
            shownS = double(total.nsecsElapsed()) / 1e9;
            shownUsage = LcUsage::now();
          }
        });
    const LcUsage loadUsage = LcUsage::now();
    total.start();
    QCoro::waitFor(world.loader->ensureSectionLoaded(CatalogSection::live));
    if (world.loader->lastError()) state.SkipWithError(world.loader->lastError()->toStdString().c_str());
    const double totalS = double(total.nsecsElapsed()) / 1e9;
    QObject::disconnect(shownWatch);
    world.onParsed = nullptr;
    LcUsage::report(state, "load", loadUsage);
    LcUsage::report(state, "write", shownUsage);
    state.counters["fetch_parse_s"] = parsedS;
    state.counters["fetch_parse_faults"] = double(parsedUsage.faults - loadUsage.faults);
    state.counters["sort_s"] = shownS - parsedS;
    state.counters["sort_faults"] = double(shownUsage.faults - parsedUsage.faults);
    state.counters["write_s"] = totalS - shownS;
    state.counters["total_s"] = totalS;
    state.counters["download_s"] = downloadS;
    state.counters["parse_save_s"] = totalS - downloadS;
    state.counters["peak_MB"] = double(lcPeakKb() - base) / 1024.0;
    state.counters["ui_slice_max_ms"] = slices.longestMs();
    state.counters["ui_busy_max_ms"] = slices.longestCpuMs();
    state.counters["ui_user_max_ms"] = slices.longestUserMs();
    if (sampler) sampler->report();
    state.counters["live"] = double(world.loader->liveCount());
    state.counters["movies"] = double(world.loader->moviesCount());
    state.counters["series"] = double(world.loader->seriesCount());
    state.counters["db_MB"] = double(QFileInfo(appDir + QStringLiteral("/catalog.db")).size()) / 1e6;

    // The user's refresh of the same playlist over the stored catalogue, with the catalogue
    // shown (as the application state holds it) all along: its peak against the first load's.
    PlaylistDataPtr shown = world.playlists->cached();
    QObject::connect(world.playlists.get(), &PlaylistService::revisionChanged, world.playlists.get(),
                     [&] { shown = world.playlists->cached(); });
    state.counters["rss_after_load_MB"] = double(lcRssKb() - base) / 1024.0;
    lcResetPeak();
    QElapsedTimer refresh;
    const LcUsage refreshUsage = LcUsage::now();
    refresh.start();
    QCoro::waitFor(world.loader->ensureSectionLoaded(CatalogSection::live, true));
    if (world.loader->lastError()) state.SkipWithError(world.loader->lastError()->toStdString().c_str());
    state.counters["refresh_s"] = double(refresh.nsecsElapsed()) / 1e9;
    LcUsage::report(state, "refresh", refreshUsage);
    state.counters["refresh_peak_MB"] = double(lcPeakKb() - base) / 1024.0;
    state.counters["refresh_live"] = double(shown ? shown->liveTv.size() : 0);
    state.PauseTiming();
    lcReportFloor(state, totalS, appDir, false);
    state.ResumeTiming();
  }
  platform::AppDirs::setRootForTests({});
}

// A -> B -> A with the catalogue of the Xtream run as A (the benchmark above leaves it): park A,
// B comes (empty here: its load is not the file work), then B is parked and A restored.
void BM_SwitchABAStashFileWork(benchmark::State& state) {
  LcData& data = lcData();
  const QString appDir = data.xtreamNoBackup;
  if (appDir.isEmpty() || !QFileInfo::exists(appDir + QStringLiteral("/catalog.db"))) {
    state.SkipWithError("run BM_XtreamCatalogEndToEnd first");
    return;
  }
  platform::AppDirs::setRootForTests(data.root + QStringLiteral("/xtream"));
  for (auto _ : state) {
    CatalogDatabase db(appDir);
    PreparedCatalogService prepared(appDir + QStringLiteral("/prepared"));
    CatalogStash stash(CatalogStashPorts::production(db, prepared));
    const qint64 parkedBytes = [&] {
      qint64 sum = QFileInfo(appDir + QStringLiteral("/catalog.db")).size();
      for (const QFileInfo& f : QDir(appDir + QStringLiteral("/prepared")).entryInfoList(QDir::Files)) sum += f.size();
      return sum;
    }();
    QElapsedTimer t;
    t.start();
    const StashSwapResult toB = QCoro::waitFor(stash.swapOut(QStringLiteral("aaaaaaaaaaaa"), QStringLiteral("bbbbbbbbbbbb")));
    const double parkA = double(t.nsecsElapsed()) / 1e9;
    t.restart();
    const StashSwapResult toA = QCoro::waitFor(stash.swapOut(QStringLiteral("bbbbbbbbbbbb"), QStringLiteral("aaaaaaaaaaaa")));
    const double setAsideA = double(t.nsecsElapsed()) / 1e9;
    t.restart();
    const StashRestoreResult restored = QCoro::waitFor(stash.restoreIncoming());
    const double restoreA = double(t.nsecsElapsed()) / 1e9;
    Q_UNUSED(toB);
    state.counters["catalogue_MB"] = double(parkedBytes) / 1e6;
    state.counters["park_A_s"] = parkA;
    state.counters["set_aside_A_s"] = setAsideA;
    state.counters["restore_A_s"] = restoreA;
    state.counters["file_work_s"] = parkA + setAsideA + restoreA;
    state.counters["restored"] = restored.restored && toA.incomingSetAside ? 1 : 0;
  }
  platform::AppDirs::setRootForTests({});
}

BENCHMARK(BM_XtreamCatalogEndToEnd)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SwitchABAStashFileWork)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_M3uCatalogEndToEnd)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
