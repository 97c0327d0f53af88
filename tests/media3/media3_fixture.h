#pragma once
// A native player side driven by the test: a local messenger with the scriptable fake host, a
// bridge of the test's own over it, and a fake clock. Controllers built here talk to that
// bridge; events are sent by the test as the native side would send them.
#include <QVariantMap>
#include <memory>

#include "channels/binary_messenger.h"
#include "media3/media3_bridge.h"
#include "playback_policy/playback_fixture.h"
#include "player/player_engine_gate.h"
#include "support/media3_fake_host.h"
#include "utils/device_performance.h"

namespace ombrix::testing {

inline const QVariantMap kMedia3Created{{QStringLiteral("sessionId"), 3}, {QStringLiteral("textureId"), 7}};

class Media3Test : public PlaybackTest {
protected:
  void SetUp() override {
    PlaybackTest::SetUp();
    player::PlayerEngineGate::resetForTests();
    host = std::make_unique<FakeMedia3Host>(messenger);
    bridge = std::make_unique<MethodChannelMedia3Bridge>(&messenger);
    ASSERT_TRUE(spinUntil([&] { return host->listening(); }));
    host->reply(QStringLiteral("create"), channels::MethodResult::success(kMedia3Created));
    host->hello(0);
    ASSERT_TRUE(spinUntil([&] { return bridge->helloSeen(); }));
  }
  void TearDown() override {
    settle();
    bridge.reset();
    host.reset();
    player::PlayerEngineGate::resetForTests();
    PlaybackTest::TearDown();
  }

  // Lets posted resumptions and due timers run until nothing moves.
  void settle() {
    for (int i = 0; i < 20; ++i) {
      QCoreApplication::processEvents();
      clock.runDue();
    }
  }
  // Moves time in steps of at most 100 ms, settling after each, so chained timers see the
  // event loop between them.
  void advance(qint64 ms) {
    while (ms > 0) {
      const qint64 step = std::min<qint64>(ms, 100);
      clock.advance(step);
      settle();
      ms -= step;
    }
  }

  // One event map of session 3 and the given open id.
  static QVariantMap ev(const QString& type, int openId, QVariantMap fields = {}) {
    fields.insert(QStringLiteral("type"), type);
    fields.insert(QStringLiteral("sessionId"), 3);
    fields.insert(QStringLiteral("openId"), openId);
    return fields;
  }
  void send(const QVariantMap& event) {
    host->send(event);
    settle();
  }
  void state(int openId, const QString& state, bool playing) {
    send(ev(QStringLiteral("state"), openId, {{QStringLiteral("state"), state}, {QStringLiteral("isPlaying"), playing}}));
  }
  void videoSize(int openId, int w = 1920, int h = 1080) {
    send(ev(QStringLiteral("videoSize"), openId, {{QStringLiteral("width"), w}, {QStringLiteral("height"), h}}));
  }
  void firstFrame(int openId) {
    send(ev(QStringLiteral("firstFrame"), openId, {{QStringLiteral("sinceOpenMs"), 420}}));
  }
  void error(int openId, const QString& category, int code = 4001, QVariantMap extra = {}) {
    extra.insert(QStringLiteral("category"), category);
    extra.insert(QStringLiteral("code"), code);
    extra.insert(QStringLiteral("codeName"), QStringLiteral("ERROR_CODE_TEST"));
    send(ev(QStringLiteral("error"), openId, extra));
  }
  int lastOpenId(const QString& method = QStringLiteral("open")) const {
    return host->lastArgs(method).value(QStringLiteral("openId")).toInt();
  }

  channels::LocalMessenger messenger;
  std::unique_ptr<FakeMedia3Host> host;
  std::unique_ptr<MethodChannelMedia3Bridge> bridge;
};

}  // namespace ombrix::testing
