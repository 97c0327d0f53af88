// The device tier, its derived limits and the reading of the host's device profile.
#include "device_support.h"

#include "channels/binary_messenger.h"
#include "channels/channel_names.h"
#include "channels/method_channel.h"
#include "utils/image_cache_sizes.h"
#include "platform/startup_tasks.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>

namespace ombrix::devtest {
namespace {

using channels::LocalMessenger;
using channels::MethodCall;
using channels::MethodChannel;
using channels::MethodResult;

// What the Windows host answers (no TV, no fingerprint, no hardware flags, memory reported).
QVariantMap windowsReply(int mem) {
  // Only the memory varies between callers. The map holds an sdk but no "fp", which is why the
  // DeviceKey test gets no key from it.
  return {{"totalMemMb", mem},        {"isTv", false},           {"isTablet", false}, {"manufacturer", "Contoso"},
          {"model", "Desk 5000"},      {"sdk", 19045},            {"osRelease", "10 (19045)"},
          {"appVersionName", "2.3.0"}, {"appBuild", 25}};
}

TEST_F(DeviceTest, TierRules) {
  struct Case {
    const char* name;
    QVariantMap reply;
    // Width and height are physical pixels. A width of 0 makes setView install a probe that finds
    // no view, and with no memory either the tier is then mid.
    double w, h, ratio;
    DeviceTier tier;
  } cases[] = {
      {"TV with 2048 MiB", {{"isTv", true}, {"totalMemMb", 2048}}, 1920, 1080, 1, DeviceTier::low},
      {"TV with 3072 MiB follows memory", {{"isTv", true}, {"totalMemMb", 3072}}, 1920, 1080, 1, DeviceTier::mid},
      {"TV without memory: screen rule", {{"isTv", true}, {"totalMemMb", 0}}, 1920, 1080, 1, DeviceTier::mid},
      {"1536 MiB", {{"totalMemMb", 1536}}, 3840, 2160, 1, DeviceTier::low},
      {"1537 MiB", {{"totalMemMb", 1537}}, 100, 100, 1, DeviceTier::mid},
      {"4095 MiB", {{"totalMemMb", 4095}}, 100, 100, 1, DeviceTier::mid},
      {"4096 MiB", {{"totalMemMb", 4096}}, 100, 100, 1, DeviceTier::high},
      {"memory as a real number is cut", {{"totalMemMb", 1536.9}}, 100, 100, 1, DeviceTier::low},
      {"memory as text is ignored", {{"totalMemMb", "8192"}}, 1024, 600, 1, DeviceTier::low},
      {"no memory, 1920x1080 at 1.0", {}, 1920, 1080, 1.0, DeviceTier::mid},
      {"no memory, 1024x600 at 1.0", {}, 1024, 600, 1.0, DeviceTier::low},
      {"no memory, small at ratio 1.8", {}, 600, 400, 1.8, DeviceTier::mid},
      {"no memory, any size at 3.2", {}, 300, 300, 3.2, DeviceTier::high},
      {"no memory, 6 MP", {}, 3000, 2000, 1.0, DeviceTier::high},
      {"no memory, no view", {}, 0, 0, 1, DeviceTier::mid},
      {"isTv as text is no TV", {{"isTv", "true"}, {"totalMemMb", 2048}}, 100, 100, 1, DeviceTier::mid},
      {"iPhone 16 with little memory", {{"iosMachine", "iPhone16,1"}, {"totalMemMb", 2000}}, 100, 100, 1, DeviceTier::high},
      {"iPhone in low power", {{"iosMachine", "iPhone16,1"}, {"iosLowPower", true}}, 100, 100, 1, DeviceTier::mid},
      {"iPad critical", {{"iosMachine", "iPad8,1"}, {"totalMemMb", 6000}, {"iosThermal", "critical"}}, 100, 100, 1,
       DeviceTier::low},
      {"iPad serious steps down", {{"iosMachine", "iPad8,1"}, {"totalMemMb", 4000}, {"iosThermal", "serious"}}, 100, 100,
       1, DeviceTier::low},
      {"PC with 8192 MiB", windowsReply(8192), 1920, 1080, 1, DeviceTier::high},
  };
  for (const Case& c : cases) {
    // Both the view and the facts must be in place before tier() is asked, because its first
    // answer is kept. device() also drops the answer of the row before.
    setView(c.w, c.h, c.ratio);
    device(c.reply);
    EXPECT_EQ(DevicePerformance::tier(), c.tier) << c.name;
  }
}

// The arguments are low-power mode, machine, memory in MiB and thermal state. Memory of 0 means
// unknown and gives mid for this machine, not low; otherwise 3299 is low, 3300 mid and 5000 high.
TEST_F(DeviceTest, IosTierRules) {
  EXPECT_EQ(DevicePerformance::iosTierFor(false, "iPhone12,1", 0, "nominal"), DeviceTier::mid);
  EXPECT_EQ(DevicePerformance::iosTierFor(false, "iPhone12,1", 3299, "nominal"), DeviceTier::low);
  EXPECT_EQ(DevicePerformance::iosTierFor(false, "iPhone12,1", 3300, "nominal"), DeviceTier::mid);
  EXPECT_EQ(DevicePerformance::iosTierFor(false, "iPhone12,1", 5000, "nominal"), DeviceTier::high);
  // Machine number 15 does not lift the tier, so 1000 MiB stays low. In TierRules an iPhone16,1 is
  // high with only 2000 MiB.
  EXPECT_EQ(DevicePerformance::iosTierFor(false, "iPhone15,2", 1000, "fair"), DeviceTier::low);
  // Low power and a serious thermal state each take one step off, here from high to mid. A device
  // that is already low stays low, as the last row shows.
  EXPECT_EQ(DevicePerformance::iosTierFor(true, "iPhone17,1", 8000, "nominal"), DeviceTier::mid);
  EXPECT_EQ(DevicePerformance::iosTierFor(false, "iPhone17,1", 8000, "serious"), DeviceTier::mid);
  EXPECT_EQ(DevicePerformance::iosTierFor(false, "iPhone12,1", 1000, "serious"), DeviceTier::low);
}

TEST_F(DeviceTest, TierIsMemoisedUntilInit) {
  device({});
  setView(1024, 600, 1.0);
  EXPECT_EQ(DevicePerformance::tier(), DeviceTier::low);
  // This view has 8,294,400 pixels and would give high under the screen rule, yet the tier stays
  // low because it was worked out at the first call. Tests that change the view after that must
  // call device() again.
  setView(3840, 2160, 1.0);
  EXPECT_EQ(DevicePerformance::tier(), DeviceTier::low);
}

// The rows stand for low, mid and high. The entry count does not rise with the tier: low keeps 200
// images in 50 MB, mid only 180 but in 180 MB. The two limits have to be read as a pair.
TEST_F(DeviceTest, DerivedLimitsByTier) {
  struct Case {
    int mem;
    int height, entries, mb;
  } cases[] = {{1024, 720, 200, 50}, {2048, 1080, 180, 180}, {8192, 2160, 260, 260}};
  for (const Case& c : cases) {
    // device() resets the kept tier. Without that, each later row would still see the low tier of
    // the first.
    device({{"totalMemMb", c.mem}});
    EXPECT_EQ(DevicePerformance::maxVideoHeight(), c.height) << c.mem;
    EXPECT_EQ(DevicePerformance::imageCacheSize(), c.entries) << c.mem;
    EXPECT_EQ(DevicePerformance::imageCacheMB(), c.mb) << c.mem;
  }
}

TEST_F(DeviceTest, HlsBitrate) {
  // The bitrate is held down only when the host says outright that it cannot decode. The tier then
  // picks the cap: 8000000 for mid, "min" for low.
  device({{"totalMemMb", 2048}, {"canHwDecode4kHevc", false}});
  EXPECT_EQ(DevicePerformance::autoHlsBitrate(), "8000000");
  device({{"totalMemMb", 1024}, {"canHwDecode4kHevc", false}});
  EXPECT_EQ(DevicePerformance::autoHlsBitrate(), "min");
  // Text is not a boolean, so "no" counts as unknown and even a low-tier device gets "max". The
  // Windows reply, which lacks the key, ends the same way.
  device({{"totalMemMb", 1024}, {"canHwDecode4kHevc", "no"}});
  EXPECT_EQ(DevicePerformance::autoHlsBitrate(), "max");
  device(windowsReply(8192));
  EXPECT_EQ(DevicePerformance::autoHlsBitrate(), "max");
  // On this device the automatic choice is 8000000, so that value also shows the fallback. An
  // empty or unknown quality takes it, and names are case-sensitive: "HIGH" is not "high".
  device({{"totalMemMb", 2048}, {"canHwDecode4kHevc", false}});
  for (auto [quality, expected] : {std::pair{"high", "max"}, {"medium", "8000000"}, {"low", "min"}, {"auto", "8000000"},
                                   {"", "8000000"}, {"HIGH", "8000000"}}) {
    EXPECT_EQ(DevicePerformance::hlsBitrateForQuality(quality), expected) << quality;
  }
}

TEST_F(DeviceTest, CalmInterface) {
  device({{"totalMemMb", 8192}});
  EXPECT_FALSE(DevicePerformance::calmUi());
  EXPECT_TRUE(DevicePerformance::enableAnimations());
  // The copy renderer makes the interface calm even on a high-tier device, and with it animations
  // and glow go off.
  DevicePerformance::setVideoRendererPref("copy");
  EXPECT_TRUE(DevicePerformance::calmUi());
  EXPECT_FALSE(DevicePerformance::enableAnimations());
  EXPECT_FALSE(DevicePerformance::enableGlow());
  device({{"totalMemMb", 1024}});
  EXPECT_TRUE(DevicePerformance::calmUi());
  device({{"totalMemMb", 8192}, {"iosMachine", "iPhone16,1"}, {"iosSimulator", true}});
  EXPECT_FALSE(DevicePerformance::isEmulator());  // the probe runs in init
}

// A bad value costs only its own fact; the rest of the reply is still used.
TEST_F(DeviceTest, FactsAreValidatedOneByOne) {
  QVariantList tells;
  for (int i = 0; i < 10; ++i) tells << QStringLiteral("tell%1").arg(i);
  // The unusable entries go in near the front, giving tell0, 41 letters, tell0 again, 7, "bad
  // tell", tell1 and so on. The limit of eight must therefore count kept entries: if rejected ones
  // used up places, the result would stop before tell7.
  tells.insert(1, QString(41, 'a'));
  tells.insert(2, QStringLiteral("tell0"));
  tells.insert(3, 7);
  tells.insert(4, QStringLiteral("bad tell"));
  device({{"emuTells", tells},
          {"manufacturer", QString(65, 'm')},
          {"model", "  Desk 5000 "},
          {"osRelease", "10 (19045)"},
          {"appBuild", 25.7},
          {"sdk", -3},
          {"hwHevc", true},
          {"hwAvc", 1},
          {"fp", " spaced "}});
  EXPECT_EQ(DevicePerformance::emuTells(),
            QStringList({"tell0", "tell1", "tell2", "tell3", "tell4", "tell5", "tell6", "tell7"}));
  // A text of 65 characters is dropped as a whole, not shortened.
  EXPECT_FALSE(DevicePerformance::manufacturer());
  // The model is trimmed, while "fp" further down is refused for its spaces.
  EXPECT_EQ(DevicePerformance::model(), "Desk 5000");
  EXPECT_EQ(DevicePerformance::osRelease(), "10 (19045)");
  // Real numbers lose their fraction, so 25.7 becomes "25". A negative sdk counts as unknown.
  EXPECT_EQ(DevicePerformance::appBuild(), "25");
  EXPECT_FALSE(DevicePerformance::sdk());
  EXPECT_EQ(DevicePerformance::hwHevc(), true);
  // Decoder flags accept real booleans only; the number 1 is not read as true.
  EXPECT_FALSE(DevicePerformance::hwAvc());
  EXPECT_FALSE(DevicePerformance::fp());
  EXPECT_FALSE(DevicePerformance::deviceKey());

  // The iOS facts fill the gaps. An osRelease that is not text gives way to iosOsVersion, and a
  // missing "fp" is built from the machine with its comma turned into an underscore. A thermal
  // state of the wrong type falls back to "nominal".
  device({{"osRelease", 10}, {"iosOsVersion", "17.2"}, {"iosMachine", "iPhone15,2"}, {"iosThermal", 3}});
  EXPECT_EQ(DevicePerformance::osRelease(), "17.2");
  EXPECT_EQ(DevicePerformance::fp(), "ios.iPhone15_2");
  EXPECT_EQ(DevicePerformance::iosThermal(), "nominal");
}

// The key joins "fp" and the sdk with a bar, with "na" in place of an unknown sdk. Without "fp"
// there is no key, even if the sdk is known.
TEST_F(DeviceTest, DeviceKey) {
  device({{"fp", "acme:box.7"}});
  EXPECT_EQ(DevicePerformance::deviceKey(), "acme:box.7|na");
  device({{"fp", "acme:box.7"}, {"sdk", 30.9}});
  EXPECT_EQ(DevicePerformance::deviceKey(), "acme:box.7|30");
  device(windowsReply(8192));
  EXPECT_FALSE(DevicePerformance::deviceKey());
}

TEST_F(DeviceTest, PosterSizingAndDecodeSizes) {
  struct Case {
    const char* name;
    QVariantMap reply;
    double width;
    // The sizing has four steps where the tier has three: weak and low both come from the low
    // tier. The two TV rows differ only in view width, and 1920 instead of 1600 lifts the logo
    // from 96 to 128 and the poster from 240 to 342.
    PosterSizing sizing;
    int logo, poster;
    PosterFilterQuality quality;
  } cases[] = {
      {"low tier, 1536 MiB", {{"totalMemMb", 1536}}, 1920, PosterSizing::weak, 96, 240, PosterFilterQuality::low},
      {"TV 2048, narrow view", {{"isTv", true}, {"totalMemMb", 2048}}, 1600, PosterSizing::weak, 96, 240,
       PosterFilterQuality::low},
      {"TV 2048, full HD view", {{"isTv", true}, {"totalMemMb", 2048}}, 1920, PosterSizing::low, 128, 342,
       PosterFilterQuality::low},
      {"mid", {{"totalMemMb", 3000}}, 800, PosterSizing::mid, 192, 400, PosterFilterQuality::medium},
      {"high", {{"totalMemMb", 8192}}, 800, PosterSizing::high, 192, 480, PosterFilterQuality::medium},
  };
  for (const Case& c : cases) {
    setView(c.width, 1080, 1.0);
    device(c.reply);
    EXPECT_EQ(PosterTier::sizing(), c.sizing) << c.name;
    EXPECT_EQ(ImageCacheSizes::logoMemPx(), c.logo) << c.name;
    EXPECT_EQ(ImageCacheSizes::posterMemWidth(), c.poster) << c.name;
    EXPECT_EQ(ImageCacheSizes::posterFilterQuality(), c.quality) << c.name;
  }
}

// The profile comes over the real device channel, once per process.
TEST_F(DeviceTest, InitReadsTheChannelOnceAndAppliesTheTvSetting) {
  LocalMessenger messenger;
  MethodChannel host(QString::fromLatin1(channels::kDeviceChannel), &messenger);
  int calls = 0;
  // The handler counts the requests, which is how the test tells a second init that asked again
  // from one that used the kept profile.
  host.setMethodCallHandler([&](const MethodCall& call) {
    EXPECT_EQ(call.method, "getDeviceProfile");
    ++calls;
    return MethodResult::success(windowsReply(2048));
  });
  qputenv("OMBRIX_TV_MODE", "1");
  DevicePerformance::resetForTests();
  QCoro::waitFor(DevicePerformance::init(&messenger));
  QCoro::waitFor(DevicePerformance::init(&messenger));
  // The variable is gone before isTv() is asked, so the setting has to be read during init and
  // kept.
  qunsetenv("OMBRIX_TV_MODE");
  EXPECT_EQ(calls, 1);
  // The host answered that it is no TV, so the setting overrides the reply. It also changes the
  // tier: 2048 MiB is mid on a PC but low on a TV.
  EXPECT_TRUE(DevicePerformance::isTv());
  EXPECT_EQ(DevicePerformance::totalMemMb(), 2048);
  EXPECT_EQ(DevicePerformance::tier(), DeviceTier::low);  // a TV box with 2 GiB

  // A host without the method: every fact keeps its default; a PC is no TV.
  LocalMessenger silent;
  // Without this reset init would return at once and the facts of the first host would remain.
  DevicePerformance::resetForTests();
  QCoro::waitFor(DevicePerformance::init(&silent));
  EXPECT_FALSE(DevicePerformance::isTv());
  EXPECT_EQ(DevicePerformance::totalMemMb(), 0);
}

TEST_F(DeviceTest, DisplayInfoParseAndProbe) {
  // Each field is read on its own. Sizes lose their fraction (3840.7 gives 3840), the refresh rate
  // keeps it, and text or an infinite number becomes 0 without spoiling the rest.
  const auto info = DisplayInfo::parse(QVariantMap{{"modeW", 3840.7}, {"modeH", 2160}, {"hz", 59.94}, {"winW", "1920"},
                                                    {"density", qInf()}, {"maxModeW", 7680}});
  ASSERT_TRUE(info);
  EXPECT_EQ(info->modeW, 3840);
  EXPECT_DOUBLE_EQ(info->hz, 59.94);
  EXPECT_EQ(info->winW, 0);
  EXPECT_EQ(info->density, 0.0);
  // A height alone is not enough to make a result, and anything but a map gives none.
  EXPECT_FALSE(DisplayInfo::parse(QVariantMap{{"modeH", 1080}}));
  EXPECT_FALSE(DisplayInfo::parse(QVariantList{}));

  LocalMessenger messenger;
  MethodChannel host(QString::fromLatin1(channels::kDeviceChannel), &messenger);
  int calls = 0;
  bool answer = false;
  host.setMethodCallHandler([&](const MethodCall&) {
    ++calls;
    return answer ? MethodResult::success(QVariantMap{{"winW", 1280}, {"winH", 720}}) : MethodResult::notImplemented();
  });
  EXPECT_FALSE(QCoro::waitFor(DisplayInfo::probe(&messenger)));
  answer = true;  // a failure is forgotten: the next call asks again
  const auto first = QCoro::waitFor(DisplayInfo::probe(&messenger));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->winW, 1280);
  EXPECT_TRUE(QCoro::waitFor(DisplayInfo::probe(&messenger)));  // kept
  // One call failed and one succeeded; the third probe was served from the kept result.
  EXPECT_EQ(calls, 2);
}

// Nothing awaits the start-up's display probe: a quit before the host answers (the messenger
// goes with the engine) must leave its frame to the exit drain, where the closed channel's answer
// ends it.
TEST_F(DeviceTest, ADisplayProbeLeftAtQuitIsKnownToTheExitDrainAndEnds) {
  // Other start-up tasks may be alive already, so the test compares with this count and not with
  // zero.
  const int before = liveStartupTasks();
  auto messenger = std::make_unique<LocalMessenger>();
  {
    // The returned task is dropped at the closing brace while the probe still waits. The frame
    // must live on without an owner, and the start-up task count is what still knows of it.
    auto probing = DisplayInfo::probeAndLog(messenger.get());  // nothing holds it, as at start-up
  }
  EXPECT_EQ(liveStartupTasks(), before + 1) << "the exit drain does not know the probe";
  messenger.reset();
  // The loop has to turn events for the closed channel's answer to arrive. The 30 second limit
  // makes a probe that never ends fail the check below instead of hanging the run.
  QElapsedTimer waited;
  waited.start();
  while (liveStartupTasks() > before && waited.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(liveStartupTasks(), before);
}

}  // namespace
}  // namespace ombrix::devtest
