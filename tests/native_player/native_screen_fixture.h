#pragma once
// The native screens against a scriptable native side: the bridge over a local messenger
// answered by the fake native host, which publishes a colour-bar test pattern for the texture
// it hands out. A view harness gives the screens a navigator, focus, frames and a fake clock.
// One fixture serves both screens: opening each, its exit result, VOD progress events and
// loading a screen's view into a render harness.
#include <QCoreApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <functional>
#include <gtest/gtest.h>

#include "channels/binary_messenger.h"
#include "media3/media3_bridge.h"
#include "platform/preferences.h"
#include "services/storage/parental_guard.h"
#include "services/storage/parental_service.h"
#include "support/task_outcome.h"
#include "support/media3_fake_host.h"
#include "support/overlap_check.h"
#include "support/text_ink_check.h"
#include "screens/native_player/media3_live_screen.h"
#include "screens/native_player/media3_vod_screen.h"
#include "screens/native_player/native_screen_support.h"
#include "services/playback/subtitle_prefs.h"
#include "services/storage/storage_service.h"
#include "ui/engine/lifecycle.h"
#include "ui/engine/render_harness.h"
#include "ui/engine/view_harness.h"
#include "ui/kit/tv_remote_keys.h"
#include "widgets/native_player/fit_policy.h"
#include "widgets/native_player/media3_video_view.h"

namespace ombrix::testing {

inline Channel nativeItem(const QString& type, const QString& id, const QString& url, const QString& name,
                          std::optional<QString> group = std::nullopt) {
  ChannelFields f;
  f.id = id;
  f.type = type;
  f.streamUrl = url;
  f.name = name;
  f.groupTitle = std::move(group);
  return Channel(f);
}

// The screen's view inside a host that mirrors the layout as the root view does in Arabic.
inline QUrl mirroredHost() {
  return QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/native_player/qml/ScreenHost.qml"));
}

inline qreal sceneX(QQuickItem* item) { return item->mapToScene(QPointF(0, 0)).x(); }

// Items made by loaders and repeaters are not always QObject children: walk the item tree.
inline QQuickItem* findItem(QQuickItem* root, const QString& name) {
  if (!root) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems())
    if (QQuickItem* hit = findItem(child, name)) return hit;
  return nullptr;
}

// A real parental guard over its own store, following a lifecycle tracker that the screens
// observe too. With a PIN the "Adults" category is locked and an unlock window is open.
struct GuardRig {
  explicit GuardRig(bool pin) {
    guard.init(&lifecycle);
    lifecycle.update(Qt::ApplicationActive, QWindow::Windowed, true);
    if (!pin) return;
    waitValue(service.setPin(QStringLiteral("1234")));
    service.setLockedGroups({QStringLiteral("Adults")});
    guard.markUnlocked();
  }
  // The application goes to the background (inactive, hidden, paused) or comes back.
  void background() { lifecycle.update(Qt::ApplicationSuspended, QWindow::Windowed, true); }
  void foreground() { lifecycle.update(Qt::ApplicationActive, QWindow::Windowed, true); }

  ParentalService service{std::make_shared<platform::MemoryPreferences>()};
  ParentalGuard guard{service};
  ui::LifecycleTracker lifecycle;
};

// Nothing stored; nothing kept.
class MemoryVodStore final : public Media3VodStore {
public:
  platform::Task<std::optional<qint64>> position(QString) const override { co_return std::nullopt; }
  platform::Task<std::optional<qint64>> duration(QString) const override { co_return std::nullopt; }
  platform::Task<void> savePosition(QString, qint64, bool) const override { co_return; }
  platform::Task<void> saveDuration(QString, qint64) const override { co_return; }
  platform::Task<void> finish(QString) const override { co_return; }
  platform::Task<void> recordWatch(Channel) const override { co_return; }
};

// What opening either screen takes (NativeScreenTest::openScreen).
struct ScreenOpening {
  Channel item;
  bool lockedDown = false;
  bool allowFallback = true;
};

class NativeScreenTest : public ::testing::Test {
protected:
  static constexpr int kSession = 1;
  static constexpr int kTexture = 7;

  void SetUp() override {
    // A language remembered by an earlier test would turn subtitles on by itself.
    StorageService::instance().setSubLang(QString());
    SubtitlePrefs::resetForTests();
    kit::tvResetActivationMemoryForTests();
    nativeplayer::FitPrefs::resetForTests();
    nativeplayer::FitPrefs::setReaderForTests([] { return noStoredFit(); });
    host = std::make_unique<FakeMedia3Host>(messenger);
    bridge = std::make_unique<MethodChannelMedia3Bridge>(&messenger);
    ASSERT_TRUE(spinUntil([&] { return host->listening(); }));
    host->reply(QStringLiteral("create"), channels::MethodResult::success(QVariantMap{
                                              {QStringLiteral("sessionId"), kSession},
                                              {QStringLiteral("textureId"), kTexture}}));
    nativeplayer::Media3TextureRegistry::instance().publish(
        kTexture, nativeplayer::Media3TextureRegistry::testPattern(QSize(1280, 720)));
    host->hello(0);
    ASSERT_TRUE(spinUntil([&] { return bridge->helloSeen(); }));
  }
  void TearDown() override {
    closeAll();
    nativeplayer::Media3TextureRegistry::instance().clear();
    nativeplayer::FitPrefs::resetForTests();
    SubtitlePrefs::resetForTests();
  }

  // Screens and routes go before the bridge, guard and tracker they talk to.
  // A pop from the test body is a deferred delete the loop at level 0 never runs: run it here,
  // or a popped screen would outlive a GuardRig replaced next.
  void closeAll() {
    while (h.navigator().depth() > 0 && h.navigator().pop()) pump();
    pump();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    pump();
  }

  static platform::Task<std::optional<QString>> noStoredFit() { co_return std::nullopt; }

  nativeplayer::NativeScreenPorts ports() {
    nativeplayer::NativeScreenPorts p;
    p.bridge = bridge.get();
    p.wedged = [this] { return wedged; };
    p.lowTier = false;
    p.recordWatch = [this](Channel c) { recorded.append(c); };
    p.frames = &h.frames();
    p.registerRelease = [this](Media3Done d) { released.append(d); };
    p.liveEnginePref = [] { return QStringLiteral("auto"); };
    p.pinnedMedia3 = [](const QString&) { return false; };
    if (rig) {
      p.guard = &rig->guard;
      p.lifecycle = &rig->lifecycle;
    }
    if (language) p.localizations = [code = *language] { return AppLocalizations::forLanguageCode(code); };
    if (portsHook) portsHook(p);
    return p;
  }

  // A few turns of the loop, with due timers, posted events and a frame.
  void pump(int turns = 6) {
    for (int i = 0; i < turns; ++i) {
      h.advance(0);
      QCoreApplication::processEvents();
      h.endFrame();
    }
  }
  void advance(qint64 ms) {
    h.advance(ms);
    pump();
  }

  void send(const QString& type, QVariantMap fields = {}) {
    fields.insert(QStringLiteral("type"), type);
    fields.insert(QStringLiteral("sessionId"), kSession);
    if (!fields.contains(QStringLiteral("openId"))) fields.insert(QStringLiteral("openId"), 0);
    host->send(fields);
    pump();
  }
  // The native side reports a picture and playback.
  void playing(int width = 1280, int height = 720) {
    send(QStringLiteral("videoSize"), {{QStringLiteral("width"), width}, {QStringLiteral("height"), height}});
    send(QStringLiteral("firstFrame"), {{QStringLiteral("sinceOpenMs"), 300}});
    send(QStringLiteral("state"), {{QStringLiteral("state"), QStringLiteral("ready")}, {QStringLiteral("isPlaying"), true}});
  }

  ui::KeyResult key(int logical, ui::KeyKind kind = ui::KeyKind::Down) {
    const ui::KeyResult r = h.send(ui::makeKeyEvent(kind, logical));
    pump();
    return r;
  }

  // Pushes a screen and lets it start; the screen then on top, if it is one of that kind.
  template <class Screen>
  Screen* start(platform::Task<Media3ExitResult> pushing, int settleMs = 0) {
    outcome = std::make_shared<TaskOutcome<Media3ExitResult>>();
    running = captureInto(std::move(pushing), outcome);
    pump(12);
    if (settleMs > 0) advance(settleMs);
    auto* route = h.navigator().currentRoute();
    if (outcome->finished) ADD_FAILURE() << "left at once: " << outcome->value.value_or(Media3ExitResult{}).reason.toStdString();
    return route ? qobject_cast<Screen*>(route->viewModel()) : nullptr;
  }
  nativeplayer::Media3LiveScreen* openLive(nativeplayer::Media3LiveArgs args = {}) {
    if (args.item.isNull())
      args.item = nativeItem(QStringLiteral("live"), QStringLiteral("42"), QStringLiteral("http://127.0.0.1:9/live/a.m3u8"),
                             QStringLiteral("News One"), QStringLiteral("News"));
    return start<nativeplayer::Media3LiveScreen>(nativeplayer::Media3LiveScreen::push(&h.navigator(), std::move(args), ports()));
  }
  nativeplayer::Media3VodScreen* openVod(nativeplayer::Media3VodArgs args = {}) {
    if (args.item.isNull())
      args.item = nativeItem(QStringLiteral("movie"), QStringLiteral("m1"), QStringLiteral("http://127.0.0.1:9/movie/1.mp4"),
                             QStringLiteral("The Long Film"));
    auto p = ports();
    p.vodStore = store ? store : std::make_shared<MemoryVodStore>();
    // The subtitle and audio memories settle within 300 ms before the create.
    return start<nativeplayer::Media3VodScreen>(nativeplayer::Media3VodScreen::push(&h.navigator(), std::move(args), p), 350);
  }
  // Either screen, on its default item unless one is given, with the flags both take.
  nativeplayer::NativeScreenBase* openScreen(bool vod, ScreenOpening o = {}) {
    if (vod) {
      nativeplayer::Media3VodArgs args;
      args.item = o.item;
      args.lockedDown = o.lockedDown;
      args.allowFallback = o.allowFallback;
      return openVod(std::move(args));
    }
    nativeplayer::Media3LiveArgs args;
    args.item = o.item;
    args.lockedDown = o.lockedDown;
    args.allowFallback = o.allowFallback;
    return openLive(std::move(args));
  }
  // The native side reports the picture and playback (a ten-minute title for VOD).
  void playingOn(bool vod) {
    if (vod)
      playingVod();
    else
      playing();
  }
  static Media3Phase phaseOf(nativeplayer::NativeScreenBase* s) {
    if (auto* vod = qobject_cast<nativeplayer::Media3VodScreen*>(s)) return vod->controller()->snapshot().phase;
    return qobject_cast<nativeplayer::Media3LiveScreen*>(s)->controller()->snapshot().phase;
  }
  // The native side refuses the create; without a fallback the screen shows the failure card.
  nativeplayer::Media3LiveScreen* openLiveOnCard() {
    host->reply(QStringLiteral("create"), channels::MethodResult::error(QStringLiteral("BOOM"), QStringLiteral("no")));
    nativeplayer::Media3LiveArgs noFallback;
    noFallback.allowFallback = false;  // a failed create would otherwise hand over to the standard player
    nativeplayer::Media3LiveScreen* s = openLive(std::move(noFallback));
    if (s && !s->cardShown()) ADD_FAILURE() << "no failure card";
    return s;
  }

  Media3ExitResult exited() {
    pump(12);
    EXPECT_TRUE(outcome->finished);
    return outcome->value.value_or(Media3ExitResult{});
  }
  // The OK key arms 400 ms after the screen opened.
  void arm() { advance(400); }

  // A ten-minute title playing at 60 s.
  void playingVod(qint64 positionMs = 60000) {
    send(QStringLiteral("timeline"), {{QStringLiteral("durationMs"), 600000}, {QStringLiteral("seekable"), true}});
    playing();
    position(positionMs);
  }
  void position(qint64 ms, bool playWhenReady = true) {
    send(QStringLiteral("position"), {{QStringLiteral("positionMs"), ms},
                                      {QStringLiteral("durationMs"), 600000},
                                      {QStringLiteral("bufferedMs"), ms + 20000},
                                      {QStringLiteral("seekable"), true},
                                      {QStringLiteral("playWhenReady"), playWhenReady},
                                      {QStringLiteral("state"), QStringLiteral("ready")}});
  }

  // Loads a screen's view (a file of the native player's qml folder) over its view model, in
  // the host that mirrors it as Arabic does when rtl.
  static ::testing::AssertionResult loadView(ui::RenderHarness& r, QObject* screen, const QString& qml, bool rtl = false) {
    const QString source = QStringLiteral("qrc:/screens/native_player/qml/") + qml;
    const QVariant model = QVariant::fromValue(screen);
    const bool ok = rtl ? r.load(mirroredHost(), {{QStringLiteral("viewModel"), model},
                                                  {QStringLiteral("source"), source},
                                                  {QStringLiteral("rtl"), true}})
                        : r.load(QUrl(source), {{QStringLiteral("viewModel"), model}});
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << r.errors().join(u'\n').toStdString();
  }
  // The host's colour bars on row y: white at the left, blue at the right.
  static void expectTestPattern(const QImage& shot, int y) {
    const QColor left = shot.pixelColor(60, y);
    const QColor right = shot.pixelColor(1220, y);
    EXPECT_GT(left.red(), 200);
    EXPECT_GT(left.green(), 200);
    EXPECT_GT(left.blue(), 200);
    EXPECT_LT(right.red(), 60);
    EXPECT_GT(right.blue(), 200);
  }
  // Keeps a rendered frame under OMBRIX_RENDER_OUT when it is set.
  static void saveShot(const QImage& shot, const QString& name) {
    if (const QString out = qEnvironmentVariable("OMBRIX_RENDER_OUT"); !out.isEmpty()) shot.save(out + u'/' + name);
  }
  // A screen's view in a 1280×720 render harness: loaded (or failed with the load's errors), a
  // frame grabbed and kept as `shotName`, its items found by name.
  struct Shown {
    std::unique_ptr<ui::RenderHarness> harness = std::make_unique<ui::RenderHarness>(QSize(1280, 720));
    QImage shot;
    bool loaded = false;
    QQuickItem* item(const QString& name) const { return findItem(harness->view()->rootObject(), name); }
    QString errors() const { return harness->errors().join(u'\n'); }
  };
  static Shown show(QObject* screen, const QString& qml, const QString& shotName, bool rtl = false) {
    Shown v;
    const ::testing::AssertionResult loaded = loadView(*v.harness, screen, qml, rtl);
    if (!loaded) {
      ADD_FAILURE() << loaded.message();
      return v;
    }
    v.loaded = true;
    v.shot = v.harness->grab();
    saveShot(v.shot, shotName);
    expectNothingOver(v.harness->view()->rootObject(), shotName);
    return v;
  }
  static void expectNothingOver(QQuickItem* root, const QString& shotName) {
    for (const QString& o : render_check::overlaps(root))
      ADD_FAILURE() << shotName.toStdString() << ": over each other: " << o.toStdString();
    for (const QString& m : render_check::misplacedTexts(root))
      ADD_FAILURE() << shotName.toStdString() << ": text off its control: " << m.toStdString();
  }

  std::shared_ptr<TaskOutcome<Media3ExitResult>> outcome;
  platform::Task<void> running;
  std::shared_ptr<const Media3VodStore> store;  // nothing stored when none

  // Declared before the harness: the screens it still holds go first.
  std::unique_ptr<GuardRig> rig;
  std::optional<QString> language;
  std::function<void(nativeplayer::NativeScreenPorts&)> portsHook;  // changes the ports of the next opens
  ui::ViewHarness h;
  channels::LocalMessenger messenger;
  std::unique_ptr<FakeMedia3Host> host;
  std::unique_ptr<MethodChannelMedia3Bridge> bridge;
  bool wedged = false;
  QList<Channel> recorded;
  QList<Media3Done> released;
};

}  // namespace ombrix::testing
