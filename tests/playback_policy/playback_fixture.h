#pragma once
// Shared pieces of the playback policy tests: readable Qt values in failures, catalogue
// items, a preferences store that can be made to fail, and a fixture that gives every test a
// fresh store, a fake clock and reset process-wide policy state.
#include <QCoreApplication>
#include <QSet>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "media3/media3_availability.h"
#include "models/channel.h"
#include "platform/fake_clock.h"
#include "platform/preferences.h"
#include "services/playback/audio_prefs.h"
#include "services/playback/engine_device_key.h"
#include "services/playback/engine_ledger.h"
#include "services/playback/engine_prefs.h"
#include "services/playback/player_lab.h"
#include "services/playback/subtitle_prefs.h"
#include "utils/live_engine_policy.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) {
  *os << '[' << l.join(QStringLiteral(", ")).toStdString() << ']';
}
QT_END_NAMESPACE

namespace std {
inline void PrintTo(const optional<QString>& s, ostream* os) {
  if (s)
    *os << '"' << s->toStdString() << '"';
  else
    *os << "none";
}
}  // namespace std

namespace ombrix::testing {

inline Channel playItem(const QString& type, const QString& id, const QString& url, const QString& name = {},
                        const std::optional<QString>& group = std::nullopt) {
  ChannelFields f;
  f.id = id;
  f.type = type;
  f.streamUrl = url;
  f.name = name.isEmpty() ? QStringLiteral("Item %1").arg(id) : name;
  f.groupTitle = group;
  return Channel(std::move(f));
}

// An in-memory store whose reads of chosen keys throw and whose writes can be refused.
class FlakyPrefs final : public platform::Preferences {
public:
  QSet<QString> failingReads;
  bool refuseWrites = false;
  mutable int reads = 0;
  int writes = 0;

  std::optional<platform::PrefValue> value(const QString& key) const override {
    ++reads;
    if (failingReads.contains(key)) throw std::runtime_error("read failed");
    return _inner.value(key);
  }
  bool setValue(const QString& key, const platform::PrefValue& v) override {
    ++writes;
    return !refuseWrites && _inner.setValue(key, v);
  }
  bool remove(const QString& key) override {
    ++writes;
    return !refuseWrites && _inner.remove(key);
  }
  bool contains(const QString& key) const override { return _inner.contains(key); }
  QStringList keys() const override { return _inner.keys(); }
  bool clear() override { return _inner.clear(); }

  std::optional<QString> text(const char* key) const { return _inner.getString(QString::fromLatin1(key)); }
  std::optional<QStringList> list(const char* key) const { return _inner.getStringList(QString::fromLatin1(key)); }

private:
  platform::MemoryPreferences _inner;
};

inline void resetPlaybackPolicyState() {
  SubtitlePrefs::setReadDelayForTests(0);
  SubtitlePrefs::resetForTests();
  AudioPrefs::resetForTests();
  LiveEnginePrefs::resetForTests();
  VodEnginePrefs::resetForTests();
  EngineLedger::resetForTests();
  PlayerLab::resetForTests();
  LabNative::resetForTests();
  LabNative::setMessenger(nullptr);
  LegacyPlayerPolicy::setEmulator(false);
  Media3Availability::resetForTests();
  EngineDeviceKey::setSource({});
}

// Runs queued work (coroutines resumed through the event loop).
inline void pumpEvents() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

class PlaybackTest : public ::testing::Test {
protected:
  void SetUp() override {
    prefs = std::make_shared<FlakyPrefs>();
    platform::Preferences::setInstanceForTests(prefs);
    resetPlaybackPolicyState();
  }
  void TearDown() override {
    pumpEvents();
    resetPlaybackPolicyState();
    platform::Preferences::setInstanceForTests(nullptr);
  }

  // Moves the fake clock by whole days.
  void advanceDays(int days) { clock.advance(qint64(days) * 86'400'000); }
  void useDeviceKey(const QString& key) {
    EngineDeviceKey::setSource([key]() -> std::optional<QString> { return key; });
  }

  platform::FakeClock clock;
  std::shared_ptr<FlakyPrefs> prefs;
};

}  // namespace ombrix::testing
