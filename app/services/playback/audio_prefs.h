#pragma once
// The remembered audio choice of each title ("audio_mem_v1"): language and label key per
// title hash, most recently used last, at most 200 titles. Process-wide, UI thread.
//
// remember() works before the store has loaded; the load merges the stored entries under the
// fresh ones. Writes are debounced (600 ms after the last change) and a write issued before the
// load waits for it, so neither side ever overwrites the other.
#include <QList>
#include <QString>
#include <optional>
#include <utility>

#include "platform/async.h"
#include "utils/audio_memory_policy.h"

namespace ombrix {

class AudioPrefs {
public:
  static constexpr int kMaxEntries = 200;
  static constexpr int kWriteDelayMs = 600;
  static constexpr int kMaxStoredChars = 24576;
  static constexpr int kSettleLimitMs = 300;

  // The first 12 hex digits of the SHA-1 of the text's UTF-8 bytes (cloud sync uses it too).
  static QString hashOf(const QString& text);

  static platform::Task<void> ensureLoaded();
  static platform::Task<void> settled(int limitMs = kSettleLimitMs);
  static bool loaded();

  static std::optional<AudioMemo> lookup(const std::optional<QString>& titleKey);
  static void remember(const std::optional<QString>& titleKey, const QString& language, const QString& labelKey);
  static void flushNow();

  // The stored text's entries, oldest first; anything malformed yields fewer entries.
  static QList<std::pair<QString, AudioMemo>> decode(const std::optional<QString>& text);

  // Test hooks.
  static QList<std::pair<QString, AudioMemo>> entriesForTests();
  static bool writeScheduledForTests();
  static void setReadDelayForTests(int ms);
  static void resetForTests();
};

}  // namespace ombrix
