// The phone browser's failed screen for a provider that fails, served from a real server on
// 127.0.0.1 through the real M3U download or Xtream client: the words follow what the provider
// did, and Retry loads the list once it recovers.
#include <gtest/gtest.h>

#include "browser/browser_test_support.h"
#include "browser/provider_faults.h"
#include "phone_test_support.h"
#include "platform/preferences.h"
#include "screens/browser/browser_index_cache.h"
#include "screens/phone_browser/phone_browser_backend.h"
#include "screens/phone_browser/phone_browser_page.h"
#include "services/storage/content_order_pref.h"
#include "ui/engine/navigator.h"
#include "ui/engine/view_harness.h"
#include "ui/kit/glow_focus_card.h"
#include "widgets/loading/section_loading_panel.h"
#include "widgets/phone_browser/phone_browser_qml.h"

namespace ombrix {
namespace {

// A live page over the services backend and a section loader wired to the provider.
struct FaultPage {
  FaultPage(const provider_faults::Provider& provider, bool xtream) {
    // The order preference and the index cache are static state. They are put back before the
    // loader and the page are built, so nothing left by an earlier case can reach this provider's
    // load.
    ContentOrderPref::setStoreForTests(std::make_shared<platform::MemoryPreferences>());
    ContentOrderPref::resetForTests();
    BrowserIndexCache::resetForTests();
    registerPhoneBrowserQmlTypes();
    // The wiring gets the address of data, and the playlistData port below reads that same member,
    // which is how a finished load reaches the page. Wiring and data are declared before the
    // loader and so outlive it.
    loader = browser_test::makeLoader(store.path(), [&](CatalogBackend& b) { wiring.into(b, provider, xtream, &data); });
    prepared = std::make_unique<PreparedCatalogService>(store.path());
    PhoneBackendServices s;
    s.loader = loader.get();
    s.prepared = prepared.get();
    // Read at every call, so the page sees no playlist until a load has succeeded and sees the new
    // one afterwards.
    s.playlistData = [this] { return data; };
    s.isFavourite = [](const Channel&) { return false; };
    // This and the ports around it answer with nothing, so what the page shows comes from the
    // provider's load alone.
    s.resolveFavourites = [](int) -> platform::Task<ChannelList> { co_return ChannelList{}; };
    s.resolveByUrls = [](QStringList, int) -> platform::Task<ChannelList> { co_return ChannelList{}; };
    s.continueWatching = [] { return QList<Channel>{}; };
    s.recentLive = [] { return QList<Channel>{}; };
    s.vodPosition = [](const QString&) { return std::optional<qint64>(); };
    s.vodDuration = [](const QString&) { return std::optional<qint64>(); };
    h.navigator().push(std::make_unique<ui::Route>(QStringLiteral("home")));
    PhonePagePorts ports;
    ports.safeInsets = [](QSizeF) { return QMarginsF(); };
    ports.textScale = [] { return 1.0; };
    ports.rtl = [] { return false; };
    ports.switchSection = [](PhoneRailTarget) -> platform::Task<void> { co_return; };
    page = std::make_unique<PhoneBrowserPage>(ContentSection::live, false, std::make_unique<ServicesPhoneBrowserBackend>(s),
                                              ports, PhonePageDeps{&h.navigator(), &h.focus(), &h.frames(), &h.metrics()},
                                              AppLocalizations::forLanguageCode(QStringLiteral("en")));
    page->focusNode().setParent(&h.navigator().currentRoute()->focusScope());
    page->requestFocus();
    page->start();
  }
  ~FaultPage() {
    // The page goes first, while the loader and the prepared service it was given still exist and
    // before the preference store is taken away. Left to member order, it would go only after that
    // store had been removed.
    page.reset();
    ContentOrderPref::resetForTests();
    ContentOrderPref::setStoreForTests(nullptr);
  }
  bool pumpUntil(const std::function<bool()>& pred) {
    return browser_test::pumpUntil(pred, &h);
  }
  // Meant for a screen that has a loading panel: the test calls it once the failed screen is up.
  SectionLoadingPanelModel& panel() { return *qobject_cast<SectionLoadingPanelModel*>(page->loadingPanelObject()); }

  ui::ViewHarness h;
  browser_test::StoreDir store;
  provider_faults::Wiring wiring;
  PlaylistDataPtr data;
  std::unique_ptr<CatalogSectionLoader> loader;
  std::unique_ptr<PreparedCatalogService> prepared;
  std::unique_ptr<PhoneBrowserPage> page;
};

TEST(PhoneProviderFaults, TheFailedScreenSaysWhatTheProviderDidAndRetryLoadsOnceItRecovers) {
  const AppLocalizations en = AppLocalizations::forLanguageCode(QStringLiteral("en"));
  for (const provider_faults::Case& c : provider_faults::cases()) {
    SCOPED_TRACE(c.name);
    // Declared before the page so that the server outlives the client that talks to it. Each case
    // gets a fresh pair.
    provider_faults::Provider provider(c.fault);
    FaultPage rig(provider, c.xtream);
    // Waits for the loader to be idle as well as for the screen, so that the retry below does not
    // land on a run that has not ended yet.
    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.loader->runningSection() && rig.page->viewName() == "failed"; }))
        << rig.page->viewName().toStdString();
    const QString words = en._s(QString::fromLatin1(c.key));
    EXPECT_TRUE(rig.panel().failureLine().startsWith(words)) << rig.panel().failureLine().toStdString();
    ASSERT_TRUE(rig.panel().canRetry());
    // For a dead server the case ends here, with the words and the offered Retry checked.
    if (c.fault == provider_faults::Fault::deadServer) continue;  // nothing to come back

    provider.recover();
    // Taps the model of the retry card itself, so the whole way from the button to the loader is
    // tested and not just a call to reload.
    qobject_cast<kit::GlowFocusCardModel*>(rig.panel().retryObject())->tap();
    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.loader->runningSection() && rig.page->viewName() == "browse"; }))
        << rig.page->viewName().toStdString();
    ASSERT_TRUE(rig.data);
    // The same page and loader that failed now hold the provider's one channel, so recovery needs
    // no new page.
    ASSERT_EQ(rig.data->liveTv.size(), 1);
    EXPECT_EQ(rig.data->liveTv.first().name(), "Loop News");
  }
}

}  // namespace
}  // namespace ombrix
