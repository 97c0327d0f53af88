/*
 * Collects the channels that keep an archive as pairs of id and days, and converts that list to
 * and from its stored text. Building and encoding run on a worker over their own copies, with the
 * stale check made before and after; decoding stays on the loop and yields between slices. A null
 * result stands for a stale run or unusable text, while an archive without entries is a valid
 * result.
 */
#include "services/catchup/catchup_archive.h"

#include <QHash>
#include <map>

#include "platform/clock.h"
#include "platform/async_event.h"
#include "platform/worker.h"
#include "services/xtream/xtream_url.h"

namespace ombrix {

namespace {

// Ids read between two looks at the clock while decoding, so that the clock is not asked for each
// id.
constexpr int kReadSlice = 512;
constexpr qint64 kSliceMs = 5;

// A repeated id keeps its first position but takes the last days value: 7 with 3 days, 9 with 1, 7
// with 5 becomes 7 with 5, 9 with 1. The days table is filled on the way and ends with the same
// values.
QList<QPair<QString, int>> deduplicated(QList<QPair<QString, int>> entries, QHash<QString, int>& days) {
  QList<QPair<QString, int>> order;
  QHash<QString, qsizetype> position;
  for (auto& e : entries) {
    const auto it = position.constFind(e.first);
    if (it != position.constEnd()) {
      order[*it].second = e.second;
    } else {
      position.insert(e.first, order.size());
      order.append(e);
    }
    days.insert(e.first, e.second);
  }
  return order;
}

}  // namespace

CatchupArchive::CatchupArchive(QString fingerprint, QList<QPair<QString, int>> entries)
    : _fingerprint(std::move(fingerprint)) {
  _order = deduplicated(std::move(entries), _days);
}

int catchupDaysFor(const Channel& channel, const CatchupArchive* archive) {
  const int own = channel.catchupDays();
  if (!archive) return own;
  // An id the archive does not know counts as 0 days, so the channel's own value then stands.
  return qMax(own, archive->daysForId(channel.id()));
}

platform::Task<CatchupArchivePtr> CatchupArchive::build(QList<Channel> channels, QString fingerprint,
                                                        std::function<bool()> isStale) {
  if (isStale && isStale()) co_return CatchupArchivePtr();
  // On a worker: indexing the ids of a 200,000-channel list took 80 ms of the loop in one piece.
  struct Job {
    QList<Channel> channels;
    QString fingerprint;
  };
  auto building = platform::runInWorker(
      [](Job& job) {
        QList<QPair<QString, int>> entries;
        for (const Channel& c : std::as_const(job.channels)) {
          const int days = c.catchupDays();
          if (days <= 0) continue;
          const QString id = c.id();
          // Comma, colon and newline separate the fields of the stored text, so an id holding one
          // could not be read back. Days are capped as well: 400 is kept as 365.
          if (xtream_url::isDigits(id)) entries.append({id, qMin(days, kMaxDays)});
        }
        return std::make_shared<const CatchupArchive>(std::move(job.fingerprint), std::move(entries));
      },
      Job{std::move(channels), std::move(fingerprint)});
  CatchupArchivePtr archive = co_await building;
  // The worker is not interrupted; a run that went stale meanwhile drops the finished archive
  // here.
  if (isStale && isStale()) co_return CatchupArchivePtr();
  co_return archive;
}

namespace {

struct CatchupEncodeJob {
  QString fingerprint;
  QList<QPair<QString, int>> order;
};

CatchupEncoded catchupEncodeText(const CatchupEncodeJob& job) {
  // The map sorts the groups by days, so when a limit is reached the ids with the longest archives
  // are the ones left out.
  std::map<int, QStringList> groups;
  for (const auto& e : job.order) groups[e.second].append(e.first);

  // The real count is known only at the end, so room is reserved for the widest one, 60000. With
  // fingerprint "abc" this header has 12 characters and the size starts at 13.
  const QString maxHeader = QStringLiteral("v1|") + job.fingerprint + QStringLiteral("|60000");
  qint64 size = maxHeader.size() + 1;
  QString buffer;
  int count = 0;
  bool cut = false;
  int previousDays = -1;
  for (const auto& [days, ids] : groups) {
    for (const QString& id : ids) {
      // A change of days opens a new line, otherwise a comma joins the id: ids 1 and 2 with 3 days
      // and 9 with 7 days give "\n3:1,2\n7:9".
      const QString piece = days == previousDays ? QStringLiteral(",") : QStringLiteral("\n%1:").arg(days);
      // Separator and id are measured together, so the text never ends in half an entry.
      if (count < CatchupArchive::kMaxIds && size + piece.size() + id.size() <= CatchupArchive::kMaxChars) {
        buffer += piece;
        buffer += id;
        size += piece.size() + id.size();
        ++count;
        previousDays = days;
      } else {
        cut = true;
        break;
      }
    }
    if (cut) break;
  }
  CatchupEncoded out;
  out.text = QStringLiteral("v1|") + job.fingerprint + QLatin1Char('|') + QString::number(count) + buffer;
  out.cut = cut;
  return out;
}

}  // namespace

platform::Task<std::optional<CatchupEncoded>> CatchupArchive::encode(std::function<bool()> isStale) const {
  if (isStale && isStale()) co_return std::nullopt;
  // On a worker over copies of the immutable lists: 60,000 ids took several 5 ms slices of the
  // loop, and grouping them one more before the first.
  auto encoding = platform::runInWorker([](CatchupEncodeJob& job) { return catchupEncodeText(job); },
                                        CatchupEncodeJob{_fingerprint, _order});
  CatchupEncoded encoded = co_await encoding;
  if (isStale && isStale()) co_return std::nullopt;
  co_return encoded;
}

platform::Task<CatchupArchivePtr> CatchupArchive::decodeSliced(std::optional<QString> text,
                                                               std::function<bool()> isStale) {
  if (!text || text->isEmpty()) co_return CatchupArchivePtr();
  try {
    const QString& t = *text;
    const qsizetype firstNl = t.indexOf(QLatin1Char('\n'));
    const QString header = firstNl < 0 ? t : t.left(firstNl);
    const QStringList fields = header.split(QLatin1Char('|'));
    if (fields.size() != 3 || fields[0] != QLatin1String("v1") || fields[1].isEmpty()) co_return CatchupArchivePtr();
    bool ok = false;
    const qint64 headerCount = fields[2].toLongLong(&ok);
    if (!ok || headerCount < 0) co_return CatchupArchivePtr();
    if (isStale && isStale()) co_return CatchupArchivePtr();

    QList<QPair<QString, int>> entries;
    QHash<QString, qsizetype> position;
    // A header without a newline skips the loop and gives an archive with no entries, not null.
    qsizetype pos = firstNl < 0 ? t.size() : firstNl + 1;
    qint64 sliceStart = platform::Clock::monotonicMs();
    int inRun = 0;
    bool full = false;
    while (pos < t.size() && !full) {
      qsizetype lineEnd = t.indexOf(QLatin1Char('\n'), pos);
      if (lineEnd < 0) lineEnd = t.size();
      const qsizetype colon = t.indexOf(QLatin1Char(':'), pos);
      int days = 0;
      // The colon search can run into a later line, hence the upper bound; a line without its own
      // colon is skipped.
      if (colon > pos && colon < lineEnd) {
        bool okDays = false;
        const qint64 d = QStringView(t).mid(pos, colon - pos).toLongLong(&okDays);
        // Capped while still 64 bits wide, so the narrowing to int cannot overflow.
        if (okDays && d >= 1) days = int(qMin<qint64>(d, kMaxDays));
      }
      if (days == 0) {
        pos = lineEnd + 1;
        continue;
      }
      qsizetype p = colon + 1;
      while (p <= lineEnd) {
        qsizetype comma = t.indexOf(QLatin1Char(','), p);
        // The last id of a line ends at the newline; p then moves past lineEnd and the inner loop
        // stops.
        if (comma < 0 || comma > lineEnd) comma = lineEnd;
        const QString token = t.mid(p, comma - p);
        p = comma + 1;
        if (!xtream_url::isDigits(token)) continue;
        const auto it = position.constFind(token);
        if (it != position.constEnd()) {
          entries[*it].second = days;
        } else {
          // Only a new id counts against the limit; a known one just has its days replaced above.
          if (entries.size() >= kMaxIds) {
            full = true;
            break;
          }
          position.insert(token, entries.size());
          entries.append({token, days});
        }
        if (++inRun >= kReadSlice) {
          inRun = 0;
          if (platform::Clock::monotonicMs() - sliceStart >= 6) {
            co_await yieldToLoop();
            // Restarted after the yield, so time spent by other work on the loop is not charged to
            // the next slice.
            sliceStart = platform::Clock::monotonicMs();
            if (isStale && isStale()) co_return CatchupArchivePtr();
          }
        }
      }
      pos = lineEnd + 1;
    }
    co_return std::make_shared<const CatchupArchive>(fields[1], std::move(entries));
  } catch (...) {
    co_return CatchupArchivePtr();
  }
}

}  // namespace ombrix
