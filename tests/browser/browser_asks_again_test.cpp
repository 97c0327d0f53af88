// A browser's request for its section ended by a catalogue reset or a playlist switch: the
// loader never answered it, so the browser asks again and shows the section. Real section
// loader, catalog.db, prepared store and playlist service against the in-process demo
// provider; the reset runs through the reset service over those same stores.
#include "browser_test_support.h"
#include "catalog_lifecycle/lifecycle_support.h"
#include "platform/preferences.h"
#include "screens/phone_browser/phone_browser_backend.h"
#include "screens/phone_browser/phone_browser_controller.h"
#include "services/catalog/cache_reset_service.h"
#include "services/playlists/playlist_switch_service.h"
#include "services/storage/content_order_pref.h"

namespace ombrix {
namespace {

using browser_test::pumpUntil;
using browser_test::ScreenRig;

QCoro::Task<CatalogClearResult> resetWith(CacheResetPorts ports) {
  CacheResetService reset(std::move(ports));
  platform::Task<CatalogClearResult> running = reset.run();
  CatalogClearResult result = co_await running;
  co_return result;
}

QCoro::Task<void> switchTo(PlaylistSwitchService* service, QString id, std::optional<PlaylistSwitchResult>* result) {
  platform::Task<PlaylistSwitchResult> running = service->run(std::move(id));
  const PlaylistSwitchResult outcome = co_await running;
  *result = outcome;
}

// The first call of a section operation waits until its job has been cancelled, then stops,
// as a transfer does; later calls are the real operation.
struct HeldFirstCall {
  AsyncEventPtr cancelled = std::make_shared<AsyncEvent>();
  int calls = 0;
};

template <class T>
platform::Task<T> stoppedAtCancel(AsyncEventPtr cancelled) {
  auto waiting = cancelled->wait();
  co_await waiting;
  throw std::runtime_error("transfer stopped");
}

class BrowserAsksAgain : public lifecycle_test::LifecycleFixture {
protected:
  // Holds the first live fetch and the first preparation of the loader made next.
  void holdFirstCalls() {
    hold = std::make_shared<HeldFirstCall>();
    backend = plain;
    backend.fetchSection = [real = backend.fetchSection, h = hold](XtreamCredentials creds, QString section, bool force,
                                                                   CatalogBackend::Progress progress,
                                                                   CatalogBackend::StageFn stage,
                                                                   platform::CancelToken cancel) {
      if (h->calls++ == 0) return stoppedAtCancel<CatalogBackend::Section>(h->cancelled);
      return real(std::move(creds), std::move(section), force, std::move(progress), std::move(stage), std::move(cancel));
    };
    backend.prepare = [real = backend.prepare, h = hold](XtreamCredentials creds, bool force,
                                                         CatalogBackend::FractionFn fraction,
                                                         CatalogBackend::PrepStageFn stage, QString dir, QString section,
                                                         PreparedWriteLease lease) {
      if (h->calls++ == 0) return stoppedAtCancel<PreparedMeta>(h->cancelled);
      return real(std::move(creds), force, std::move(fraction), std::move(stage), std::move(dir), std::move(section),
                  std::move(lease));
    };
  }

  // The catalogue reset over the fixture's own stores.
  CacheResetPorts resetPorts() {
    CatalogSectionLoader* l = loader.get();
    PlaylistService* ps = playlists.get();
    PreparedCatalogService* pc = &prepared;
    CatalogDatabase* d = &db;
    CacheResetPorts p;
    p.beginReset = [l] { l->beginReset(); };
    p.endReset = [l] { l->endReset(); };
    p.cancel = [l] { return l->cancelAll(); };
    p.memory = [l, ps]() -> platform::Task<void> {
      ps->resetForCatalogClear();
      l->resetToVirgin();
      co_return;
    };
    p.readers = [pc]() -> platform::Task<void> {
      for (const QString& section : CacheResetService::kPreparedSections) {
        platform::Task<void> dropping = pc->invalidate(section);
        co_await dropping;
      }
    };
    p.deletePrepared = [pc](QString section) { return pc->deleteSection(std::move(section)); };
    p.db = [d] { return d->clearAll(); };
    p.verify = [l] { return l->verifyCleared(); };
    return p;
  }

  const CatalogBackend plain = backend;
  std::shared_ptr<HeldFirstCall> hold;
};

// The TV browser and the phone browser each ask for their section once; a request a reset or
// a switch ended unanswered is asked again, and the section shows.
TEST_F(BrowserAsksAgain, ARequestEndedByAResetOrASwitchIsAskedAgainAndTheSectionShows) {
  struct Case {
    const char* name;
    ContentSection section;
    bool switchPlaylist;  // else a reset of the same account's catalogue
    bool phone;
  };
  const Case cases[] = {
      {"live, reset", ContentSection::live, false, false},        {"movies, reset", ContentSection::movies, false, false},
      {"movies, switch", ContentSection::movies, true, false},    {"series, switch", ContentSection::series, true, false},
      {"phone live, reset", ContentSection::live, false, true},   {"phone movies, switch", ContentSection::movies, true, true},
  };
  ContentOrderPref::setStoreForTests(std::make_shared<platform::MemoryPreferences>());
  ContentOrderPref::resetForTests();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    attach(lifecycle_test::xtreamAccount(demo));
    holdFirstCalls();
    makeLoader();
    {
      CacheResetService fresh(resetPorts());
      QCoro::waitFor(fresh.run());
    }
    const CatalogSection own = loaderSectionOf(c.section);
    ASSERT_FALSE(loader->statusOf(own).hasData);
    // The held call ends once the job it belongs to was cancelled.
    QObject::connect(loader.get(), &CatalogSectionLoader::changed, loader.get(), [this] {
      if (loader->isCancelling()) hold->cancelled->set();
    });

    ScreenRig rig;
    std::unique_ptr<ServicesPhoneBrowserBackend> phoneBackend;
    std::unique_ptr<PhoneBrowserController> phone;
    std::function<bool()> shown;
    if (c.phone) {
      PhoneBackendServices services;
      services.loader = loader.get();
      services.database = &db;
      services.prepared = &prepared;
      services.playlistData = [this] { return playlists->cached(); };
      services.continueWatching = [] { return QList<Channel>(); };
      services.recentLive = [] { return QList<Channel>(); };
      services.vodPosition = [](const QString&) { return std::optional<qint64>(); };
      services.vodDuration = [](const QString&) { return std::optional<qint64>(); };
      phoneBackend = std::make_unique<ServicesPhoneBrowserBackend>(services);
      ServicesPhoneBrowserBackend* b = phoneBackend.get();
      QObject::connect(playlists.get(), &PlaylistService::revisionChanged, b, [b] { emit b->changed(); });
      phone = std::make_unique<PhoneBrowserController>(*phoneBackend, c.section, 60);
      phone->start();
      shown = [&] { return phone->state.kind == PhoneLoadKind::ready && phone->namesLoaded && !phone->names.isEmpty(); };
    } else {
      rig.morePorts = [this](BrowserPorts& p) {
        p.playlistData = [this] { return playlists->cached(); };
        p.loader = loader.get();
        p.prepared = &prepared;
        p.database = &db;
      };
      rig.open(c.section);
      BrowserScreenState* s = rig.screen.get();
      QObject::connect(playlists.get(), &PlaylistService::revisionChanged, s, [s] { s->onAppStateChanged(); });
      if (c.section == ContentSection::live)
        shown = [s] { return s->_chCount() > 0 && s->viewName() == "layout"; };
      else
        shown = [s] { return s->viewName() == "layout" && s->_ready && !s->_dbBusy && s->_dbCount > 0; };
    }
    // The browser asked for its section; the loader works on it.
    ASSERT_TRUE(pumpUntil([&] { return hold->calls == 1 && loader->runningSection() == own; }, &rig.h));

    CacheResetService reset(resetPorts());
    const CatalogClearResult cleared = QCoro::waitFor(reset.run());
    EXPECT_TRUE(cleared.ok()) << cleared.toString().toStdString();
    if (c.switchPlaylist) {
      // A switch clears, attaches the other account, then loads its live list.
      attach(lifecycle_test::xtreamAccount(demo, demo::Catalog::kHostileUser, demo::Catalog::kHostilePass));
      QCoro::waitFor(loader->ensureSectionLoaded(CatalogSection::live, true));
    }

    // The browser, still on its section, shows it.
    EXPECT_TRUE(pumpUntil(shown, &rig.h));
    EXPECT_TRUE(loader->statusOf(own).hasData);
    // The held call, the switch's live list, the section asked again.
    EXPECT_EQ(hold->calls, c.switchPlaylist ? 3 : 2);
    QCoro::waitFor(loader->waitForLiveSaved());
  }
  ContentOrderPref::resetForTests();
  ContentOrderPref::setStoreForTests(nullptr);
}

// A playlist switch clears the catalogue, then attaches the new account. A browser asking for
// its section in between (its request ended by the clear, asked again) must not load the
// account being left: after the switch only the new playlist's channels or films show and are
// stored, and switching back shows the first playlist's again.
TEST_F(BrowserAsksAgain, ARequestMadeWhileAPlaylistSwitchesLoadsOnlyTheNewPlaylist) {
  // Playlist B: its own provider, fewer items, every name its own.
  test::DemoServer otherDemo;
  demo::Catalog& other = otherDemo.catalog();
  other.live.erase(other.live.begin(), other.live.begin() + 2);
  other.movies.resize(other.movies.size() - 3);
  for (demo::Item& item : other.live) item.name = "Bee " + item.name;
  for (demo::Item& item : other.movies) item.name = "Bee " + item.name;
  const qint64 moviesB = qint64(other.movies.size());
  const qint64 moviesA = qint64(demo.catalog().movies.size());
  const std::map<QString, AuthStatus> accounts{{"A", lifecycle_test::xtreamAccount(demo)},
                                               {"B", lifecycle_test::xtreamAccount(otherDemo)}};

  struct Case {
    const char* name;
    ContentSection section;
  };
  const Case cases[] = {{"live", ContentSection::live}, {"movies", ContentSection::movies}};
  ContentOrderPref::setStoreForTests(std::make_shared<platform::MemoryPreferences>());
  ContentOrderPref::resetForTests();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CatalogSection own = loaderSectionOf(c.section);
    const bool isLive = own == CatalogSection::live;
    attach(accounts.at("A"));
    holdFirstCalls();
    makeLoader();
    {
      CacheResetService fresh(resetPorts());
      QCoro::waitFor(fresh.run());
    }
    QObject::connect(loader.get(), &CatalogSectionLoader::changed, loader.get(), [this] {
      if (loader->isCancelling()) hold->cancelled->set();
    });

    // The switch over the fixture's stores; it stops after its clear, before the attach, until
    // the test lets it go on.
    QString active = QStringLiteral("A");
    bool inGap = false;
    AsyncEventPtr gap = std::make_shared<AsyncEvent>();
    PlaylistSwitchPorts ports;
    ports.entryById = [](QString id) -> std::optional<PlaylistEntry> {
      PlaylistEntry e;
      e.id = id;
      return e;
    };
    ports.activeId = [&active] { return std::optional<QString>(active); };
    ports.probe = [](PlaylistEntry) -> platform::Task<ProbeVerdict> { co_return ProbeResult::ok; };
    ports.clearCatalog = [this] { return resetWith(resetPorts()); };
    ports.restoreCatalog = [&inGap, &gap](PlaylistEntry) -> platform::Task<bool> {
      inGap = true;
      AsyncEventPtr held = gap;
      auto waiting = held->wait();
      co_await waiting;
      inGap = false;
      co_return false;
    };
    ports.applyPlaylist = [this, &active, &accounts](PlaylistEntry e) -> platform::Task<void> {
      active = e.id;
      platform::Task<void> attaching = playlists->attachAuth(accounts.at(e.id));
      co_await attaching;
    };
    ports.loadLive = [this](PlaylistSwitchPorts::LiveProgress, platform::CancelToken) -> platform::Task<LiveLoadOutcome> {
      platform::Task<void> loading = loader->ensureSectionLoaded(CatalogSection::live, true);
      co_await loading;
      co_return loader->statusOf(CatalogSection::live).hasData ? LiveLoadOutcome::ok : LiveLoadOutcome::failed;
    };
    CatalogSectionLoader* l = loader.get();
    ports.holdLoads = [l] { return l->holdRequests(); };
    PlaylistSwitchService switcher(ports);

    ScreenRig rig;
    rig.morePorts = [this](BrowserPorts& p) {
      p.playlistData = [this] { return playlists->cached(); };
      p.loader = loader.get();
      p.prepared = &prepared;
      p.database = &db;
    };
    rig.open(c.section);
    BrowserScreenState* s = rig.screen.get();
    QObject::connect(playlists.get(), &PlaylistService::revisionChanged, s, [s] { s->onAppStateChanged(); });
    // The first row shown, once the section shows.
    const auto firstShown = [s, isLive]() -> std::optional<QString> {
      if (s->viewName() != "layout") return std::nullopt;
      if (isLive ? s->_chCount() == 0 : (!s->_ready || s->_dbBusy || s->_dbCount == 0)) return std::nullopt;
      const QString name = s->_chAt(0).name();
      if (name.isEmpty()) return std::nullopt;
      return name;
    };
    // The section shows the one playlist's items, and the catalogue holds only its own.
    const auto expectOnly = [&](bool playlistB, qint64 movies) {
      std::optional<QString> shown;
      EXPECT_TRUE(pumpUntil(
          [&] {
            shown = firstShown();
            return shown && !loader->runningSection() && !loader->liveSaving() && loader->statusOf(own).hasData;
          },
          &rig.h));
      EXPECT_EQ(shown && shown->startsWith("Bee "), playlistB) << shown.value_or("-").toStdString();
      const PlaylistDataPtr data = playlists->cached();
      ASSERT_TRUE(data);
      int fromB = 0;
      for (const Channel& ch : data->liveTv) fromB += ch.name().startsWith("Bee ") ? 1 : 0;
      EXPECT_EQ(fromB, playlistB ? data->liveTv.size() : 0);
      EXPECT_EQ(rows("live"), data->liveTv.size());
      if (!isLive) {
        EXPECT_EQ(loader->statusOf(CatalogSection::movies).count, movies);
      }
    };
    // A's request is on its way when the switch begins.
    ASSERT_TRUE(pumpUntil([&] { return hold->calls == 1 && loader->runningSection() == own; }, &rig.h));

    std::optional<PlaylistSwitchResult> result;
    platform::Task<void> switching = switchTo(&switcher, QStringLiteral("B"), &result);
    // Cleared, not yet attached: the browser asks again, and its request either waits or runs.
    ASSERT_TRUE(pumpUntil(
        [&] {
          return inGap && (loader->runningSection() || (loader->resetGateClosed() && s->_requested.contains(int(own))));
        },
        &rig.h));
    EXPECT_FALSE(loader->runningSection()) << "a job runs with the account being left";
    gap->set();
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }, &rig.h));
    EXPECT_EQ(*result, PlaylistSwitchResult::ok);

    // What a person sees on B, and what B's catalogue holds.
    expectOnly(true, moviesB);

    // And back to A.
    result.reset();
    gap->set();
    platform::Task<void> back = switchTo(&switcher, QStringLiteral("A"), &result);
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }, &rig.h));
    EXPECT_EQ(*result, PlaylistSwitchResult::ok);
    expectOnly(false, moviesA);
  }
  ContentOrderPref::resetForTests();
  ContentOrderPref::setStoreForTests(nullptr);
}

}  // namespace
}  // namespace ombrix
