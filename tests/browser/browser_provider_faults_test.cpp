// A provider that fails is told on Live TV's failed panel by what it did (a drip as too slow,
// a bomb or garbage as unreadable, silence as out of reach), each served from a real server on
// 127.0.0.1 through the real M3U download or Xtream client; Retry loads the list once the
// provider recovers.
#include <gtest/gtest.h>

#include "browser/browser_test_support.h"
#include "browser/provider_faults.h"
#include "widgets/loading/section_loading_panel.h"

namespace ombrix {
namespace {

using browser_test::pumpUntil;
using browser_test::ScreenRig;

TEST(BrowserProviderFaults, TheFailedPanelSaysWhatTheProviderDidAndRetryLoadsOnceItRecovers) {
  for (const provider_faults::Case& c : provider_faults::cases()) {
    SCOPED_TRACE(c.name);
    provider_faults::Provider provider(c.fault);
    provider_faults::Wiring wiring;
    ScreenRig rig;
    rig.loader = browser_test::makeLoader(rig.store.path(), [&](CatalogBackend& b) {
      wiring.into(b, provider, c.xtream, &rig.data);
    });
    rig.open(ContentSection::live);
    BrowserScreenState& s = *rig.screen;
    ASSERT_TRUE(pumpUntil([&] { return !rig.loader->runningSection() && s.panelModel().failed(); }, &rig.h));
    const QString words = s.strings()._s(QString::fromLatin1(c.key));
    EXPECT_TRUE(s.panelModel().failureLine().startsWith(words)) << s.panelModel().failureLine().toStdString();
    ASSERT_TRUE(s.panelModel().canRetry());
    ASSERT_TRUE(pumpUntil([&] { return s.panelModel().focusId() == "retry"; }, &rig.h));
    if (c.fault == provider_faults::Fault::deadServer) continue;  // nothing to come back

    provider.recover();
    rig.h.tap(ui::keys::Enter);
    rig.frames(1);
    ASSERT_TRUE(pumpUntil([&] { return !rig.loader->runningSection() && rig.data; }, &rig.h));
    s.onAppStateChanged();  // the program's state tells the screen of the new catalogue
    ASSERT_TRUE(pumpUntil([&] { return s.viewName() == "layout"; }, &rig.h)) << s.viewName().toStdString();
    ASSERT_EQ(rig.data->liveTv.size(), 1);
    EXPECT_EQ(rig.data->liveTv.first().name(), "Loop News");
  }
}

}  // namespace
}  // namespace ombrix
