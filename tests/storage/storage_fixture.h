#pragma once
// Shared pieces of the storage tests: a real preferences file that can be reopened (a
// restart), a recording sync sink and items.
#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <ostream>
#include <memory>
#include <optional>
#include <stdexcept>

#include "models/channel.h"
#include "platform/preferences.h"
#include "services/cloudsync/sync_sink.h"
#include "support/task_outcome.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join(QStringLiteral(", ")).toStdString() << ']'; }

namespace ombrix::testing {

class PrefsFile {
public:
  PrefsFile() { reopen(); }
  // Drops the open store and opens the same file again, as a new process would.
  void reopen() {
    prefs.reset();
    prefs = std::make_shared<platform::SqlitePreferences>(_dir.filePath("prefs.db"));
  }
  std::shared_ptr<platform::SqlitePreferences> prefs;

private:
  QTemporaryDir _dir;
};

inline Channel item(const QString& id, const QString& type = QStringLiteral("movie"),
                    const QString& url = QString(), const QString& name = QString(),
                    const std::optional<QString>& group = std::nullopt) {
  ChannelFields f;
  f.id = id;
  f.type = type;
  f.streamUrl = url.isEmpty() ? QStringLiteral("http://h.example/movie/u/p/%1.mp4").arg(id) : url;
  f.name = name.isEmpty() ? QStringLiteral("Title %1").arg(id) : name;
  f.groupTitle = group;
  return Channel(std::move(f));
}

inline QStringList ids(const QList<Channel>& items) {
  QStringList out;
  for (const Channel& c : items) out << c.id();
  return out;
}

// Records each report as one line, e.g. "watch m1", "position m1 600000 force".
class RecordingSink : public SyncSink {
public:
  QStringList calls;
  bool throwing = false;

  void note(const QString& line) {
    calls << line;
    if (throwing) throw std::runtime_error("sink failure");
  }
  void onFavorite(const Channel& item, bool added) override {
    note(QStringLiteral("favorite %1 %2").arg(item.id()).arg(added));
  }
  void onWatch(const Channel& item) override { note(QStringLiteral("watch ") + item.id()); }
  void onPosition(const QString& id, qint64 pos, bool force) override {
    note(QStringLiteral("position %1 %2%3").arg(id).arg(pos).arg(force ? QStringLiteral(" force") : QString()));
  }
  void onDuration(const QString& id, qint64 dur) override { note(QStringLiteral("duration %1 %2").arg(id).arg(dur)); }
  void onContinueRehomed(const Channel& from, const Channel& to, const QString& scope) override {
    note(QStringLiteral("rehomed %1>%2 [%3]").arg(from.id(), to.id(), scope));
  }
  void onContinueRemoved(const QList<Channel>& items, const QString& scope) override {
    note(QStringLiteral("removed %1 [%2]").arg(ids(items).join(u','), scope));
  }
  void onContinueCleared() override { note(QStringLiteral("cleared")); }
};

// Waits for a task and rethrows its error (QCoro::waitFor never returns for a task that
// throws).
template <class T>
T await(QCoro::Task<T>&& task) {
  return waitValue(std::move(task));
}

}  // namespace ombrix::testing
