// Live TV's preview shows now and next from the guide without a visit to the guide screen:
// from the guide stored on this device, and with none stored from the provider's own guide,
// fetched for it once.
#include "browser/browser_test_support.h"
#include "browser_ii/preview_support.h"
#include "guide_screens/guide_screens_support.h"
#include "player/player_test_support.h"
#include "platform/app_dirs.h"
#include "screens/browser/preview_panel.h"
#include "services/epg/epg_service.h"
#include "support/demo_server.h"
#include "ui/kit/motion_policy.h"
#include "utils/device_performance.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace ombrix {
namespace {

using browser_test::ScreenRig;

class PreviewGuideTest : public ::testing::Test {
protected:
  // A device above the low tier, where the browser restores the guide.
  void SetUp() override { scope.emplace(); }
  void TearDown() override { scope.reset(); }

  std::optional<browser_ii::PreviewScope> scope;

  // Live TV opened with the program's preview part, on its first category: that preview.
  static QObject* firstLivePreview(ScreenRig& rig) {
    BrowserHookFactories::preview() = rig.savedPreview;
    rig.open(ContentSection::live);
    BrowserScreenState& s = *rig.screen;
    if (s._cats.isEmpty()) return nullptr;
    s.tapCategory(0);
    rig.frames();
    return s.previewObject();
  }

  // The browser's guide ports as the program fills them, for one guide URL. `answers` counts
  // the preview's asks that ended without that provider's guide.
  static std::function<void(BrowserPorts&)> guidePorts(QString url, PlaylistDataPtr data,
                                                       std::shared_ptr<int> answers = nullptr) {
    return [url, data, answers](BrowserPorts& p) {
      p.deriveEpgUrl = [url]() -> std::optional<QString> { return url; };
      p.restoreGuide = [](QString u) {
        BrowserScreenState::background([](QString v) -> platform::Task<void> {
          auto restoring = EpgService::instance().restoreFromCache(v);
          co_await restoring;
        }(u));
      };
      p.fetchGuide = [data, answers](QString u) -> platform::Task<bool> {
        return [](QString v, PlaylistDataPtr d, std::shared_ptr<int> turnedAway) -> platform::Task<bool> {
          auto loading = EpgService::instance().restoreOrFetch(v, [d] { return d->liveTv; });
          const bool loaded = co_await loading;
          if (!loaded && turnedAway) ++*turnedAway;
          co_return loaded;
        }(u, data, answers);
      };
      p.guideUpdating = [] { return EpgService::instance().isUpdating(); };
      p.onGuideUpdateEnd = [](QObject* context, std::function<void()> then) {
        QObject::connect(
            &EpgService::instance(), &EpgService::updatingChanged, context,
            [then](bool updating) {
              if (!updating) then();
            },
            Qt::QueuedConnection);
      };
    };
  }
};

TEST_F(PreviewGuideTest, LiveTvShowsNowAndNextWithoutTheGuideScreen) {
  struct Case {
    const char* name;
    bool stored;  // a guide of this provider on the device from an earlier run
  };
  const Case cases[] = {{"stored guide, provider gone", true}, {"nothing stored", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = std::make_unique<test::DemoServer>();
    auto data = std::make_shared<PlaylistData>();
    data->liveTv = test::demoLiveChannels(server->catalog());
    // Each case is its own provider to the process-wide guide service.
    const QString url = QString::fromStdString(server->baseUrl()) + QStringLiteral("/epg.xml.gz?case=") +
                        QString::fromLatin1(c.stored ? "stored" : "fresh");
    const QString file = EpgService::instance().cacheFilePath(EpgService::providerKey(url));
    if (c.stored) {
      // An earlier run's guide screen left the file; this run never reaches the provider.
      EpgService earlier(EpgServiceOptions{platform::AppDirs::noBackup(), nullptr});
      ASSERT_EQ(QCoro::waitFor(earlier.update(url, data->liveTv)), EpgUpdateResult::ok);
      ASSERT_TRUE(QFileInfo::exists(file));
      server.reset();
    } else {
      ASSERT_FALSE(QFileInfo::exists(file));
    }
    ScreenRig rig(data, QDateTime::currentMSecsSinceEpoch());
    rig.morePorts = guidePorts(url, data);
    QObject* preview = firstLivePreview(rig);
    ASSERT_NE(preview, nullptr);
    const auto guide = [&] { return preview->property("guide").toMap(); };
    EXPECT_TRUE(test::pumpUntil([&] { return guide().value("nowTitle").toString() != ""; }, &rig.h))
        << guide().value("mode").toString().toStdString();
    EXPECT_EQ(guide().value("mode").toString(), QStringLiteral("guide"));
    EXPECT_NE(guide().value("nextTitle").toString(), QString());
    EXPECT_TRUE(QFileInfo::exists(file));
  }
}

// Another provider's guide was updating when the preview asked for its own: the guide service
// turned the ask away, and the preview asks again once that update ends.
TEST_F(PreviewGuideTest, APreviewTurnedAwayByAnotherGuidesUpdateAsksAgainWhenItEnds) {
  test::DemoServer server;
  auto data = std::make_shared<PlaylistData>();
  data->liveTv = test::demoLiveChannels(server.catalog());
  const QString url = QString::fromStdString(server.baseUrl()) + QStringLiteral("/epg.xml.gz?case=after-update");
  ASSERT_FALSE(QFileInfo::exists(EpgService::instance().cacheFilePath(EpgService::providerKey(url))));

  // The other provider's server holds its guide back until released.
  test::LoopbackServer other;
  test::CannedReply held;
  held.body = std::string(4096, 'x');
  held.stall = true;
  other.on("/epg.xml.gz", held);
  QCoro::Task<EpgUpdateResult> otherUpdate = EpgService::instance().update(other.qurl("/epg.xml.gz"), data->liveTv);
  ASSERT_TRUE(EpgService::instance().isUpdating());

  auto turnedAway = std::make_shared<int>(0);
  ScreenRig rig(data, QDateTime::currentMSecsSinceEpoch());
  rig.morePorts = guidePorts(url, data, turnedAway);
  QObject* preview = firstLivePreview(rig);
  ASSERT_NE(preview, nullptr);
  const auto guide = [&] { return preview->property("guide").toMap(); };
  ASSERT_TRUE(test::pumpUntil([&] { return *turnedAway == 1; }, &rig.h));
  EXPECT_EQ(guide().value("nowTitle").toString(), QString());
  EXPECT_TRUE(EpgService::instance().isUpdating());

  other.releaseStalls();
  ASSERT_TRUE(test::pumpUntil([&] { return otherUpdate.isReady(); }, &rig.h));
  EXPECT_TRUE(test::pumpUntil([&] { return guide().value("nowTitle").toString() != ""; }, &rig.h))
      << guide().value("mode").toString().toStdString();
  EXPECT_EQ(guide().value("mode").toString(), QStringLiteral("guide"));
  EXPECT_EQ(*turnedAway, 1);
}

}  // namespace
}  // namespace ombrix
