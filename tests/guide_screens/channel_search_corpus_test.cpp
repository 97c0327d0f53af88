// The corpus the guide and catch-up searches share: one build per generation of channels, a
// query held until the corpus is there, and builds that a newer set of channels or a closed
// screen made stale never landing.
#include "guide_screens_support.h"
#include "platform/async_event.h"
#include "widgets/guide/channel_search_corpus.h"

namespace ombrix {
namespace {

QList<Channel> channelsNamed(const QStringList& names) {
  QList<Channel> out;
  for (const QString& name : names) {
    ChannelFields f;
    f.id = name;
    f.name = name;
    f.streamUrl = QStringLiteral("http://127.0.0.1/") + name;
    out.append(Channel(std::move(f)));
  }
  return out;
}

// Builds the real corpus once the gate opens, so a test decides when a build ends.
platform::Task<GuideSearchCorpusPtr> gatedBuild(AsyncEventPtr gate, std::shared_ptr<bool> done, QList<Channel> channels,
                                                std::function<bool()> isCancelled) {
  auto opening = gate->wait();
  co_await opening;
  auto building = widgets::buildChannelSearchCorpus(channels, QByteArray(channels.size(), '\1'), std::move(isCancelled));
  GuideSearchCorpusPtr corpus = co_await building;
  *done = true;
  co_return corpus;
}

struct CorpusFixture {
  int pendingRuns = 0;
  widgets::ChannelSearchCorpus corpus{[this] { ++pendingRuns; }};
  QList<AsyncEventPtr> gates;
  QList<std::function<bool()>> cancels;
  QList<std::shared_ptr<bool>> done;

  void ensure(const QList<Channel>& channels) {
    corpus.ensure([this, channels](std::function<bool()> isCancelled) {
      gates.append(std::make_shared<AsyncEvent>());
      cancels.append(isCancelled);
      done.append(std::make_shared<bool>(false));
      return gatedBuild(gates.last(), done.last(), channels, std::move(isCancelled));
    });
  }
  // Opens build i's gate and waits until it has run to its end.
  void finish(int i) {
    gates[i]->set();
    ASSERT_TRUE(test::pumpUntil([&] { return *done[i]; }));
    QCoreApplication::processEvents();
  }
};

TEST(ChannelSearchCorpusTest, OneBuildPerGenerationAndTheHeldQueryRunsOnce) {
  CorpusFixture f;
  const QList<Channel> channels = channelsNamed({QStringLiteral("Alpha One"), QStringLiteral("Beta Two")});
  f.ensure(channels);
  f.ensure(channels);  // already building: no second build
  ASSERT_EQ(f.gates.size(), 1);
  f.corpus.setPending(true);
  f.finish(0);
  ASSERT_TRUE(f.corpus.get());
  EXPECT_EQ(f.corpus.get()->channels.size(), 2);
  EXPECT_EQ(f.pendingRuns, 1);
  EXPECT_FALSE(f.corpus.pending());
  f.ensure(channels);  // the corpus is there
  EXPECT_EQ(f.gates.size(), 1);
  EXPECT_EQ(f.pendingRuns, 1);
}

TEST(ChannelSearchCorpusTest, StaleBuildsNeverLand) {
  const QList<Channel> before = channelsNamed({QStringLiteral("Old")});
  const QList<Channel> after = channelsNamed({QStringLiteral("New One"), QStringLiteral("New Two"), QStringLiteral("New Three")});
  struct Case {
    const char* name;
    bool newChannels;  // reset (new channels, a new build may start) or cancel (the screen went)
  };
  for (const Case& c : {Case{"new channels", true}, Case{"screen closed", false}}) {
    SCOPED_TRACE(c.name);
    CorpusFixture f;
    f.ensure(before);
    f.corpus.setPending(true);
    if (c.newChannels) f.corpus.reset();
    else f.corpus.cancel();
    EXPECT_TRUE(f.cancels[0]());
    f.finish(0);
    EXPECT_FALSE(f.corpus.get());
    EXPECT_EQ(f.pendingRuns, 0);
    EXPECT_TRUE(f.corpus.pending());
    if (!c.newChannels) continue;
    f.ensure(after);
    ASSERT_EQ(f.gates.size(), 2);
    EXPECT_FALSE(f.cancels[1]());
    f.finish(1);
    ASSERT_TRUE(f.corpus.get());
    EXPECT_EQ(f.corpus.get()->channels.size(), 3);
    EXPECT_EQ(f.pendingRuns, 1);
  }
}

}  // namespace
}  // namespace ombrix
