#pragma once
// Helpers shared by the playlist-source tests: one-line descriptions of items and playlists.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

#include "models/playlist_data.h"
#include "support/task_outcome.h"

#include <ostream>

// Readable QStrings in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace ombrix::test {

// "type|id|name|url|logo|group|tvgId|chno|program"; absent values as "-".
inline QString describeItem(const Channel& c) {
  auto opt = [](const std::optional<QString>& v) { return v ? *v : QStringLiteral("-"); };
  return QStringList{c.type(), c.id(), c.name(), c.streamUrl(), opt(c.logoUrl()), opt(c.groupTitle()),
                     opt(c.tvgId()), opt(c.tvgChno()), opt(c.tvgProgram())}
      .join(u'|');
}

// Every item, list by list (live, movies, series, radios).
inline QStringList describeItems(const PlaylistData& d) {
  QStringList out;
  for (const ChannelList* list : {&d.liveTv, &d.movies, &d.series, &d.radios})
    for (const Channel& c : *list) out << describeItem(c);
  return out;
}

// Groups with their item ids, in order: "News: 1, 2".
inline QStringList describeGroups(const PlaylistData& d) {
  QStringList out;
  for (const QString& g : d.categories.keys()) {
    QStringList ids;
    for (const Channel& c : d.categories.value(g)) ids << c.id();
    out << g + QStringLiteral(": ") + ids.join(QStringLiteral(", "));
  }
  return out;
}

// Waits for a task and rethrows its failure.
template <class T>
T waitRethrow(QCoro::Task<T>&& task) {
  return ombrix::testing::waitValue(std::move(task));
}

// Runs the event loop until the condition holds; false after a minute (a hang guard only).
template <class Pred>
bool waitUntil(Pred pred) {
  QElapsedTimer guard;
  guard.start();
  while (!pred()) {
    if (guard.elapsed() > 60000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

inline bool writeBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

}  // namespace ombrix::test
