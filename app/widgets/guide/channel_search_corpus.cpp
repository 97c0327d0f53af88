/*
 * Sets search limits by device tier and keeps a single corpus for the current generation of
 * channels. ensure() starts run(), which stores what it built only if the generation stayed the
 * same while it waited, then fires the held query.
 */
#include "widgets/guide/channel_search_corpus.h"

#include "utils/device_performance.h"

#include <QPointer>

namespace ombrix::widgets {

namespace {
bool lowTier() { return DevicePerformance::tier() == DeviceTier::low; }
}  // namespace

platform::Task<GuideSearchCorpusPtr> buildChannelSearchCorpus(QList<Channel> channels, QByteArray dataFlags,
                                                              std::function<bool()> isCancelled) {
  auto building = buildGuideSearchCorpus(std::move(channels), std::move(dataFlags), std::move(isCancelled),
                                         lowTier() ? 3 : 4);
  GuideSearchCorpusPtr corpus = co_await building;
  co_return corpus;
}

platform::Task<std::optional<GuideSearchResult>> searchChannelCorpus(GuideSearchCorpusPtr corpus, QString query,
                                                                     std::function<bool()> isCancelled) {
  const bool low = lowTier();
  auto searching = searchGuideChannels(std::move(corpus), std::move(query), std::move(isCancelled), low ? 40 : 60,
                                       low ? 3 : 4);
  std::optional<GuideSearchResult> result = co_await searching;
  co_return result;
}

int channelSearchDebounceMs() { return lowTier() ? 250 : 180; }

void ChannelSearchCorpus::ensure(const Build& build) {
  // Marking the generation before the build starts makes repeated calls harmless. A build that
  // gives null is not tried again until reset() or cancel() moves the generation.
  if (_corpus || _started == _generation) return;
  _started = _generation;
  run(build, _generation);
}

platform::Task<void> ChannelSearchCorpus::run(Build build, int generation) {
  // The owner can be destroyed while the coroutine waits, so self is tested before a member is
  // read.
  QPointer<ChannelSearchCorpus> self(this);
  auto building = build([self, generation] { return !self || self->_generation != generation; });
  GuideSearchCorpusPtr corpus = co_await building;
  if (!self || _generation != generation || !corpus) co_return;
  _corpus = corpus;
  if (_pending) {
    // Cleared before the callback, which may set it again.
    _pending = false;
    if (_runPending) _runPending();
  }
}

}  // namespace ombrix::widgets
