#pragma once
// A home screen over fake ports: facts, resume sources and actions recorded by the test.
#include "screens/home/home_screen.h"
#include "ui/engine/navigator.h"
#include "ui/engine/view_harness.h"

#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace ombrix::testing {

inline platform::Task<bool> answered(bool value) { co_return value; }

inline Channel homeItem(const QString& id, const QString& name, const QString& type,
                        const QString& url = QString()) {
  ChannelFields f;
  f.id = id;
  f.name = name;
  f.type = type;
  f.streamUrl = url.isEmpty() ? QStringLiteral("http://127.0.0.1:9/stream/") + id + QStringLiteral(".m3u8") : url;
  f.groupTitle = QStringLiteral("Demo");
  return Channel(f);
}

// The closures from ports() hold this object's address, so it must stay in place and outlive the
// screen that uses them.
struct FakeHome {
  HomeFacts facts;
  QString scope = QStringLiteral("~pl:aaaa1111");
  QList<Channel> cw, live;
  QHash<QString, qint64> pos, dur;
  QList<QPair<QString, QString>> removed;  // id, scope
  QSet<QString> hiddenIds;
  bool restricting = false;
  bool rtl = false;
  QStringList registered{"browser", "library", "guide",     "catchup",          "settings",
                         "playlists", "continue", "search_x", "connection_check"};
  QList<QPair<QString, QVariantMap>> opened;
  QList<Channel> played;
  QStringList snacks;
  int reads = 0;
  bool linked = true;
  int refreshes = 0;
  int revalidations = 0;
  bool exitAnswer = false;
  int confirms = 0;
  int exits = 0;
  std::function<void()> duringRead;
  bool withFirstLive = false;
  int firstLivePlays = 0;
  std::optional<HomeV2Layout> forcedLayout;
  QString language = QStringLiteral("en");
  bool onTop = true;
  qint64 wallMs = 1'800'000'000'000;
  std::optional<qint64> lastUpdated;

  // Live and series have items while movies is synced but empty, so the empty-section path is
  // reachable without more setup.
  FakeHome() {
    facts.hasAuth = true;
    facts.liveCount = 10;
    facts.moviesCount = 0;
    facts.seriesCount = 5;
    facts.moviesSynced = true;
    facts.seriesSynced = true;
    facts.showCatchup = true;
    facts.playlistCount = 2;
    facts.chipName = QStringLiteral("Family");
    facts.macAddress = QStringLiteral("OB:12:34:56:78:9A");
    facts.storeName = QStringLiteral("Ombrix Player");
  }

  HomePorts ports() {
    HomePorts p;
    p.facts = [this] { return facts; };
    p.l10n = [this] { return AppLocalizations::forLanguageCode(language); };
    p.rtl = [this] { return rtl; };
    p.scope = [this] { return scope; };
    p.continueWatching = [this] {
      ++reads;
      return cw;
    };
    p.recentLive = [this] { return live; };
    // The hook runs before the lookup on each call, letting a test change state in the middle of a
    // resume read. An unknown id yields nullopt, which stays distinct from a stored position of 0.
    p.position = [this](const QString& id) -> std::optional<qint64> {
      if (duringRead) duringRead();
      if (!pos.contains(id)) return std::nullopt;
      return pos.value(id);
    };
    p.duration = [this](const QString& id) -> std::optional<qint64> {
      if (!dur.contains(id)) return std::nullopt;
      return dur.value(id);
    };
    // Keeps the scope passed in, not the current one, so a playlist switch during the read shows
    // up in the record.
    p.removeFinished = [this](const QString& id, const QString& s) { removed.append({id, s}); };
    p.hidden = [this](const Channel& c) { return hiddenIds.contains(c.id()); };
    p.restricting = [this] { return restricting; };
    p.canOpen = [this](const QString& name) { return registered.contains(name); };
    p.open = [this](const QString& name, const QVariantMap& args) { opened.append({name, args}); };
    p.play = [this](const Channel& c) { played.append(c); };
    // Decided when ports() runs, so withFirstLive must be set before start(); otherwise the port
    // stays empty.
    if (withFirstLive) p.playFirstLive = [this] { ++firstLivePlays; };
    p.refresh = [this] {
      ++refreshes;
      return answered(linked);
    };
    p.revalidateQuietly = [this] { ++revalidations; };
    p.snack = [this](const QString& text) { snacks << text; };
    p.confirmExit = [this] {
      ++confirms;
      return answered(exitAnswer);
    };
    p.exitApp = [this] { ++exits; };
    p.layoutSetting = [this] { return forcedLayout; };
    p.lastUpdatedMs = [this] { return lastUpdated; };
    p.recordUpdated = [this](qint64 ms) { lastUpdated = ms; };
    p.onTop = [this] { return onTop; };
    p.wallClockMs = [this] { return wallMs; };
    return p;
  }
};

// A home screen over the fake (or the given ports) as the bottom route of the harness's
// navigator, focused, after its first resume read.
class HomeFixture : public ::testing::Test {
protected:
  HomeScreen& start(QSizeF window, std::optional<HomePorts> ports = std::nullopt) {
    home = std::make_unique<HomeScreen>(ports ? std::move(*ports) : fake.ports(), &h.frames(), &h.focus());
    auto route = std::make_unique<ui::Route>(QStringLiteral("home"));
    // Attached before the push, because the move leaves route null.
    home->focusNode().setParent(&route->focusScope());
    auto pushed = h.navigator().push(std::move(route));
    Q_UNUSED(pushed)
    home->setWindowSize(window.width(), window.height());
    home->requestFocus();
    // Resume data meant for this read must be in the fake before start().
    h.advance(0);  // the first resume read
    return *home;
  }
  // A key tapped, then past the activation debounce.
  void press(ui::LogicalKey key) {
    h.tap(key);
    h.advance(200);
  }

  ui::ViewHarness h;
  FakeHome fake;
  // Declared last and so destroyed first, while the harness and the fake it points into still
  // exist.
  std::unique_ptr<HomeScreen> home;
};

}  // namespace ombrix::testing
