#pragma once
// What the guide and catch-up screens' channel searches share below the strip: the corpus
// they build once per set of channels, the query that waits for it, and how the device tier
// paces building, searching and typing.
#include "platform/async.h"
#include "services/epg/guide_search.h"

#include <QObject>
#include <functional>

namespace ombrix::widgets {

// Corpus building and searching run in shorter slices on a low-tier device, and it is shown
// fewer hits.
platform::Task<GuideSearchCorpusPtr> buildChannelSearchCorpus(QList<Channel> channels, QByteArray dataFlags,
                                                              std::function<bool()> isCancelled);
platform::Task<std::optional<GuideSearchResult>> searchChannelCorpus(GuideSearchCorpusPtr corpus, QString query,
                                                                     std::function<bool()> isCancelled);
// How long typing rests before the query runs.
int channelSearchDebounceMs();

// One corpus per generation of the screen's channels. A query asked for before the corpus is
// ready is held (pending) and run through `runPending` once it is.
class ChannelSearchCorpus final : public QObject {
public:
  using Build = std::function<platform::Task<GuideSearchCorpusPtr>(std::function<bool()> isCancelled)>;

  explicit ChannelSearchCorpus(std::function<void()> runPending, QObject* parent = nullptr)
      : QObject(parent), _runPending(std::move(runPending)) {}

  const GuideSearchCorpusPtr& get() const { return _corpus; }
  bool pending() const { return _pending; }
  void setPending(bool pending) { _pending = pending; }
  // The channels changed: the corpus goes and a build under way no longer counts.
  void reset() {
    _corpus.reset();
    ++_generation;
  }
  // The screen went: a build under way no longer counts.
  void cancel() { ++_generation; }
  // Starts `build` unless the corpus is there or is being built for these channels.
  void ensure(const Build& build);

private:
  platform::Task<void> run(Build build, int generation);

  std::function<void()> _runPending;
  GuideSearchCorpusPtr _corpus;
  int _generation = 0;
  int _started = -1;
  bool _pending = false;
};

}  // namespace ombrix::widgets
