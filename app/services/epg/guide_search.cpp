/*
 * Finds channels by name in two steps. buildGuideSearchCorpus makes one normalised key per
 * channel, and searchGuideChannels runs over those keys, so a position means the same channel in
 * keys, channels and dataFlags. Both are coroutines that look at the clock after a fixed number of
 * channels, pause when the slice is used up and ask isCancelled after each pause.
 */
#include "services/epg/guide_search.h"

#include "platform/clock.h"
#include "utils/search_keys.h"
#include "utils/text_sanitizer.h"

#include <array>

namespace ombrix {

platform::Task<GuideSearchCorpusPtr> buildGuideSearchCorpus(QList<Channel> channels, QByteArray dataFlags,
                                                            std::function<bool()> isCancelled, int sliceMs) {
  auto corpus = std::make_shared<GuideSearchCorpus>();
  const qsizetype n = channels.size();
  corpus->keys.reserve(n);
  qint64 sliceStart = platform::Clock::monotonicMs();
  if (isCancelled()) co_return GuideSearchCorpusPtr();
  // The list is shared with the caller: a non-const index would copy all of it in one step.
  const QList<Channel>& list = channels;
  for (qsizetype i = 0; i < n; ++i) {
    corpus->keys.append(normalizeSearchKeyFast(TextSanitizer::clean(list[i].name())));
    if ((i + 1) % 16 == 0 && platform::Clock::monotonicMs() - sliceStart >= sliceMs) {
      co_await platform::sleepMs(0);
      if (isCancelled()) co_return GuideSearchCorpusPtr();
      sliceStart = platform::Clock::monotonicMs();
    }
  }
  if (isCancelled()) co_return GuideSearchCorpusPtr();
  // searchGuideChannels reads flags[i] for a match without a bounds check, so there must be one
  // byte per channel.
  if (dataFlags.size() != n) dataFlags = QByteArray(n, '\0');
  corpus->channels = std::move(channels);
  corpus->dataFlags = std::move(dataFlags);
  co_return corpus;
}

platform::Task<std::optional<GuideSearchResult>> searchGuideChannels(GuideSearchCorpusPtr corpus, QString query,
                                                                     std::function<bool()> isCancelled, int cap,
                                                                     int sliceMs) {
  const QStringList tokens = searchTokens(query);
  if (tokens.isEmpty() || !corpus) co_return GuideSearchResult{};
  const QString whole = normalizeSearchKey(query);

  QString anchor;
  // The longest word is looked for first, and a key without it is rejected after one test; of
  // equally long words the first becomes the anchor.
  for (const QString& t : tokens) {
    if (t.size() > anchor.size()) anchor = t;
  }
  QStringList rest;
  for (const QString& t : tokens) {
    if (t != anchor) rest.append(t);
  }
  QStringList starts;
  // The blank in front marks a word start inside the key. For "news fr" the key "france news" has
  // both words at word starts and gets rank 1.
  for (const QString& t : tokens) starts.append(QLatin1Char(' ') + t);

  std::array<QList<int>, 6> buckets;
  int total = 0;
  qint64 sliceStart = platform::Clock::monotonicMs();
  if (isCancelled()) co_return std::nullopt;

  const QStringList& keys = corpus->keys;
  const char* flags = corpus->dataFlags.constData();
  const qsizetype n = keys.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QString& key = keys[i];
    bool match = key.contains(anchor);
    for (qsizetype r = 0; match && r < rest.size(); ++r) match = key.contains(rest[r]);
    if (match) {
      ++total;
      int rank = 2;
      if (key.startsWith(whole)) {
        rank = 0;
      } else {
        bool allStarts = true;
        for (qsizetype t = 0; allStarts && t < tokens.size(); ++t) {
          allStarts = key.startsWith(tokens[t]) || key.contains(starts[t]);
        }
        if (allStarts) rank = 1;
      }
      // Rank 1 without data gives bucket 3, and lower buckets come first in the result. A bucket
      // holds at most cap positions because the result cannot take more from it, while total
      // counts on.
      const int bucket = rank * 2 + (flags[i] == 1 ? 0 : 1);
      if (buckets[bucket].size() < cap) buckets[bucket].append(int(i));
    }
    if ((i + 1) % 256 == 0 && platform::Clock::monotonicMs() - sliceStart >= sliceMs) {
      co_await platform::sleepMs(0);
      if (isCancelled()) co_return std::nullopt;
      sliceStart = platform::Clock::monotonicMs();
    }
  }
  if (isCancelled()) co_return std::nullopt;

  GuideSearchResult result;
  result.total = total;
  for (int b = 0; b < 6 && result.hits.size() < cap; ++b) {
    // With a cap of 3, two hits in bucket 0 and five in bucket 1, the result holds both of the
    // first and one of the second.
    for (int pos : buckets[b]) {
      if (result.hits.size() >= cap) break;
      result.hits.append(GuideSearchHit{pos, b % 2 == 0});
    }
  }
  co_return result;
}

}  // namespace ombrix
