#pragma once
// Shared pieces of the prepared-store tests: store directories inside the application's
// no-backup directory, a writer for small sections, file helpers and a task driver.
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <future>
#include <vector>

#include "platform/app_dirs.h"
#include "platform/fake_clock.h"
#include "services/prepared/prepared_store_writer.h"
#include "support/task_outcome.h"

namespace ombrix::prepared_test {

// A fresh store directory below the no-backup directory, removed with the object.
class StoreDir {
 public:
  StoreDir() : _tmp(platform::AppDirs::noBackup() + QStringLiteral("/store-XXXXXX")) {}
  QString path() const { return _tmp.path() + QStringLiteral("/prepared"); }
  QString file(const QString& section, const QString& kind) const { return preparedFilePath(path(), section, kind); }

 private:
  QTemporaryDir _tmp;
};

inline QByteArray readBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

inline PreparedRecord rec(const QString& id, const QString& name, std::optional<QString> category = std::nullopt,
                          std::optional<QString> logo = std::nullopt, const QString& type = QStringLiteral("movie")) {
  PreparedRecord r;
  r.id = id;
  r.name = name;
  r.url = QStringLiteral("http://127.0.0.1/movie/u/p/") + id + QStringLiteral(".mp4");
  r.logo = std::move(logo);
  r.category = std::move(category);
  r.type = type;
  return r;
}

inline PreparedCategory cat(const QString& name, std::vector<std::uint32_t> ordinals) {
  return PreparedCategory{name, std::move(ordinals)};
}

// Writes a section whose categories list the records by their category field, in order of
// first appearance; the provider order is the reverse of the record order unless given.
inline PreparedMeta writeSection(const QString& dir, const QString& section, std::vector<PreparedRecord> records,
                                 std::vector<PreparedCategory> categories = {},
                                 std::optional<std::vector<std::uint32_t>> providerOrder = std::nullopt) {
  if (categories.empty()) {
    for (std::uint32_t i = 0; i < records.size(); ++i) {
      const QString name = records[i].category.value_or(QStringLiteral("Uncategorized"));
      auto it = std::find_if(categories.begin(), categories.end(), [&](const auto& c) { return c.name == name; });
      if (it == categories.end()) {
        categories.push_back(cat(name, {}));
        it = categories.end() - 1;
      }
      it->ordinals.push_back(i);
    }
  }
  PreparedStoreWriter::Input in;
  in.dir = dir;
  in.section = section;
  const auto n = std::uint32_t(records.size());
  in.records = std::move(records);
  in.categories = std::move(categories);
  if (providerOrder) {
    in.providerOrder = *providerOrder;
  } else {
    for (std::uint32_t i = 0; i < n; ++i) in.providerOrder.push_back(n - 1 - i);
  }
  in.sourceBytes = 100;
  in.elapsedMs = 5;
  return PreparedStoreWriter::writeAll(in);
}

// Holds the global worker pool busy (one thread, blocked) until released, so that work
// handed to a worker stays pending and the UI-side steps before it can be observed.
class PoolHold {
 public:
  PoolHold() : _pool(QThreadPool::globalInstance()), _threads(_pool->maxThreadCount()) {
    _pool->setMaxThreadCount(1);
    auto running = std::make_shared<std::atomic<bool>>(false);
    std::shared_future<void> released = _release.get_future().share();
    _pool->start([running, released] {
      *running = true;
      released.wait();
    });
    while (!*running) QThread::yieldCurrentThread();
  }
  ~PoolHold() { release(); }
  void release() {
    if (_released) return;
    _released = true;
    _release.set_value();
    _pool->setMaxThreadCount(_threads);
  }

 private:
  QThreadPool* _pool;
  int _threads;
  std::promise<void> _release;
  bool _released = false;
};

// A task's value, or the text of its failure (QCoro::waitFor must not see an exception).
template <class T>
using Outcome = testing::TaskOutcome<T>;
template <class T>
platform::Task<Outcome<T>> captured(platform::Task<T> task) {
  return testing::captureOutcome(std::move(task));
}

// Runs a task to its end, firing fake-clock timers while it waits.
template <class T>
T drive(platform::FakeClock& clock, platform::Task<T> task) {
  for (int i = 0; i < 2000 && !task.isReady(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    clock.runDue();
  }
  return QCoro::waitFor(std::move(task));
}

}  // namespace ombrix::prepared_test
