/*
 * Checks the preview host, which builds a live controller on start, tells whether the picture
 * belongs to a given address and lets the controller go on stop or after repeated failures. The
 * native side is the scripted host of the fixture, so a test starts a preview, waits for the
 * native open and then plays events or errors into it. The last test needs no player: it drives
 * the focus rule with times passed in by hand.
 */
#include <gtest/gtest.h>

#include "media3/media3_live_controller.h"
#include "media3/media3_preview_host.h"
#include "media3_fixture.h"

using namespace ombrix;
using namespace ombrix::testing;

namespace {

class PreviewHostTest : public Media3Test {
protected:
  std::unique_ptr<Media3PreviewHost> make() {
    // Inside make() this name hides the fixture's fake host; in the tests host means the fake one
    // again.
    auto host = std::make_unique<Media3PreviewHost>([this] {
      Media3LiveOptions options;
      options.bridge = bridge.get();
      options.lowTier = false;
      options.wedgeProbe = [] { return false; };
      return std::make_unique<Media3LiveController>(options);
    });
    QObject::connect(host.get(), &Media3PreviewHost::changed, host.get(), [this] { ++changes; });
    return host;
  }
  Channel channel = playItem(QStringLiteral("live"), QStringLiteral("c1"), QStringLiteral("http://127.0.0.1:1/live/1.m3u8"));
  int changes = 0;
};

}  // namespace

TEST_F(PreviewHostTest, ShowsThePictureOnlyForThePreviewedUrl) {
  auto preview = make();
  EXPECT_FALSE(preview->snapshot());
  EXPECT_FALSE(preview->showsPicture(channel.streamUrl()));
  preview->start(channel);
  // The test waits for the native open itself, because the events below need its open id.
  ASSERT_TRUE(spinUntil([&] { settle(); return host->count(QStringLiteral("open")) == 1; }));
  const int openId = lastOpenId();
  state(openId, QStringLiteral("ready"), true);
  videoSize(openId, 1280, 720);
  // Ready and a size are not enough for a preview. The picture shows once the first frame is in.
  EXPECT_FALSE(preview->showsPicture(channel.streamUrl()));
  firstFrame(openId);
  EXPECT_TRUE(preview->showsPicture(channel.streamUrl()));
  EXPECT_FALSE(preview->showsPicture(QStringLiteral("http://127.0.0.1:1/live/2.m3u8")));
  EXPECT_GT(changes, 0);
}

TEST_F(PreviewHostTest, TheSecondAutomaticRetryGivesThePreviewUp) {
  auto preview = make();
  preview->start(channel);
  ASSERT_TRUE(spinUntil([&] { settle(); return host->count(QStringLiteral("open")) == 1; }));
  error(lastOpenId(), QStringLiteral("network"));
  EXPECT_TRUE(preview->hasController());  // one retry is fine
  advance(600);
  const int before = changes;
  // The retry opened under a new id, so the id is read again. An error sent under the old one
  // would be dropped as stale.
  error(lastOpenId(), QStringLiteral("network"));
  settle();
  EXPECT_FALSE(preview->hasController());
  EXPECT_FALSE(preview->showsPicture(channel.streamUrl()));
  EXPECT_GT(changes, before);
  ASSERT_TRUE(spinUntil([&] { settle(); return host->count(QStringLiteral("dispose")) == 1; }));
}

TEST_F(PreviewHostTest, StopWithAwaitReleaseWaitsForTheDisposalChainOnce) {
  // Keeps the native release running for 1 s, long enough to see a waiter that is not done yet.
  host->reply(QStringLiteral("dispose"), channels::MethodResult::success(QVariantMap{}), 1000);
  auto preview = make();
  preview->start(channel);
  ASSERT_TRUE(spinUntil([&] { settle(); return host->count(QStringLiteral("open")) == 1; }));
  preview->stop();  // released, nobody waits yet
  EXPECT_FALSE(preview->hasController());
  // The controller is already gone here, so this call has to join the release that the plain
  // stop() began.
  const Media3Done waited = preview->stop(true);
  settle();
  EXPECT_FALSE(waited.isDone());  // the native release is still running
  advance(1100);
  ASSERT_TRUE(spinUntil([&] { settle(); return waited.isDone(); }));
  EXPECT_TRUE(preview->stop(true).isDone());  // nothing pending any more

  // A start that was waiting for its delay is dropped by a stop.
  preview->start(channel, false, 500);
  preview->stop();
  // Passes the 500 ms start delay, so a start that had survived the stop would have built its
  // controller by now.
  advance(600);
  EXPECT_FALSE(preview->hasController());
  preview->dispose();
  preview->dispose();
  // A start after dispose() is ignored, and disposing twice does no harm.
  preview->start(channel);
  EXPECT_FALSE(preview->hasController());
}

TEST(Media3PreviewFocusDriverTest, HoldsOnlyAllowedTargets) {
  const Channel a = playItem(QStringLiteral("live"), QStringLiteral("a"), QStringLiteral("http://127.0.0.1:1/a.ts"));
  const Channel radio = playItem(QStringLiteral("radio"), QStringLiteral("r"), QStringLiteral("http://127.0.0.1:1/r.mp3"));
  // Only the channel type varies between the calls, so the differing verdicts for a and radio come
  // from the type.
  Media3PreviewFocusDriver driver([](const Channel& c) {
    return Media3PreviewPolicy::decide(true, false, false, true, true, c.type(), false, true);
  });
  EXPECT_EQ(driver.lastChangeMs(), 0);
  EXPECT_EQ(driver.focus(a, 10), Media3PreviewVerdict::allow);
  EXPECT_EQ(driver.pending(), a);
  // A refused target also clears the one held before, so a preview of the previous item cannot
  // start while the focus is on the radio channel.
  EXPECT_EQ(driver.focus(radio, 20), Media3PreviewVerdict::radio);
  EXPECT_FALSE(driver.pending());
  driver.focus(a, 30);
  driver.cancel();
  EXPECT_FALSE(driver.pending());
  // cancel() takes no time and drops just the target; the last change stays at 30, the time of the
  // last focus.
  EXPECT_EQ(driver.lastChangeMs(), 30);
}
