#pragma once
// Channel-name search of the guide and catch-up screens (and the browser's live search):
// one normalised key per channel built once, then every query word must occur; hits are
// ranked in six buckets (whole-query prefix, all words at word starts, other; each split by
// whether the guide has data for the channel) and capped. Runs on the UI thread in slices.
#include "models/channel.h"
#include "platform/async.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace ombrix {

struct GuideSearchCorpus {
  QList<Channel> channels;  // the caller's list (shared, not copied)
  QStringList keys;         // normalizeSearchKeyFast of the cleaned name, per channel
  QByteArray dataFlags;     // 1 = the guide has data for the channel
};
using GuideSearchCorpusPtr = std::shared_ptr<const GuideSearchCorpus>;

struct GuideSearchHit {
  int position = 0;
  bool hasData = false;
  bool operator==(const GuideSearchHit&) const = default;
};

struct GuideSearchResult {
  QList<GuideSearchHit> hits;
  int total = 0;  // every match, also beyond the cap
  bool capped() const { return hits.size() < total; }
};

// Null when cancelled. dataFlags of another length than channels means "no data anywhere".
platform::Task<GuideSearchCorpusPtr> buildGuideSearchCorpus(QList<Channel> channels, QByteArray dataFlags,
                                                            std::function<bool()> isCancelled, int sliceMs = 4);

// Empty optional when cancelled. A query without words gives the empty result at once.
platform::Task<std::optional<GuideSearchResult>> searchGuideChannels(GuideSearchCorpusPtr corpus, QString query,
                                                                     std::function<bool()> isCancelled, int cap,
                                                                     int sliceMs = 4);

}  // namespace ombrix
