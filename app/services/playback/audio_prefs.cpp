/*
 * Keeps an ordered map of title hashes to audio choices in memory and mirrors it to one JSON text
 * in StorageService. The first ensureLoaded() starts a single load that later callers share
 * through an event; lookup() answers only once that load has succeeded. remember() changes the map
 * at once and starts a timer, whose flushNow() writes the whole map or, before the load, hands
 * over to a coroutine that waits for it. A generation number lets suspended coroutines notice that
 * resetForTests() has replaced the state.
 */
#include "services/playback/audio_prefs.h"

#include <QRegularExpression>

#include <memory>

#include "platform/digest.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/timer.h"
#include "platform/async_event.h"
#include "platform/async_wait.h"
#include "services/fav/ordered_map.h"
#include "services/storage/storage_service.h"

namespace ombrix {

namespace {

// The map runs from least to most recently used. pending is set only while a load is running, and
// loaded stays false after a failed read so that a later call can retry.
struct AudioPrefsState {
  OrderedMap<AudioMemo> map;
  bool loaded = false;
  AsyncEventPtr pending;
  std::unique_ptr<platform::Timer> writeTimer;
  int readDelayMs = 0;
  int generation = 0;
};

// Returns a reference to the pointer itself, so that resetForTests() can swap in a new state.
AudioPrefsState*& audioStatePtr() {
  static AudioPrefsState* state = new AudioPrefsState();  // lives until exit
  return state;
}

AudioPrefsState& audioState() { return *audioStatePtr(); }

// Must accept exactly what hashOf() produces, or decode() would drop the entries written by
// persistAudioMap().
bool isAudioHash(const QString& s) {
  static const QRegularExpression kHash(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{12}")));
  return kHash.match(s).hasMatch();
}

bool isAudioLanguage(const QString& s) {
  static const QRegularExpression kLang(QRegularExpression::anchoredPattern(QStringLiteral("[a-z]{2,3}")));
  return kLang.match(s).hasMatch();
}

void trimAudioMap() {
  OrderedMap<AudioMemo>& map = audioState().map;
  while (map.size() > AudioPrefs::kMaxEntries) map.removeOldest();
}

// Writes the map oldest first, for example {"v":1,"e":[["0123456789ab","en"]]}, with the label key
// as a third item only when there is one. decode() relies on this order to restore which title was
// used last. A failed write is only logged; the map stays in memory and the next write carries all
// of it.
void persistAudioMap() {
  platform::OJson entries = platform::OJson::array();
  for (const auto& [hash, memo] : audioState().map) {
    platform::OJson e = platform::OJson::array({platform::toStd(hash), platform::toStd(memo.language)});
    if (!memo.labelKey.isEmpty()) e.push_back(platform::toStd(memo.labelKey));
    entries.push_back(std::move(e));
  }
  platform::OJson doc = platform::OJson::object();
  doc["v"] = 1;
  doc["e"] = std::move(entries);
  try {
    StorageService::instance().setAudioMem(QString::fromStdString(platform::dumpJson(doc)));
  } catch (const std::exception& e) {
    platform::logLine("AudioPrefs", QStringLiteral("write failed: ") + QString::fromUtf8(e.what()),
                      platform::LogLevel::Debug);
  }
}

platform::Task<void> runAudioLoad(AsyncEventPtr done, int generation) {
  AudioPrefsState& s = audioState();
  if (s.readDelayMs > 0) co_await platform::sleepMs(s.readDelayMs);
  // The state may have been replaced during the sleep, which leaves s dangling. The check
  // therefore reads audioState() afresh and comes before any further use of s.
  if (generation != audioState().generation) {
    done->set();
    co_return;
  }
  std::optional<QString> text;
  try {
    text = StorageService::instance().getAudioMem();
  } catch (const std::exception& e) {
    // Not loaded: the next ensureLoaded tries again.
    platform::logLine("AudioPrefs", QStringLiteral("read failed: ") + QString::fromUtf8(e.what()),
                      platform::LogLevel::Debug);
    // Cleared before the event is set, so that a waiter resumed by it finds no load running and
    // can start another.
    s.pending.reset();
    done->set();
    co_return;
  }
  // Builds the order anew: stored A, B, C with fresh B, D gives A, C, B, D, where B keeps its
  // fresh choice.
  OrderedMap<AudioMemo> merged;
  for (const auto& [hash, memo] : AudioPrefs::decode(text))
    if (!s.map.contains(hash)) merged.putNewest(hash, memo);
  // Choices made during this run before the load finished are the most recent.
  for (const auto& [hash, memo] : s.map) merged.putNewest(hash, memo);
  s.map = std::move(merged);
  // Both sides together can exceed the limit: 200 stored titles and 5 new ones lose the 5 oldest.
  trimAudioMap();
  s.loaded = true;
  s.pending.reset();
  done->set();
}

platform::Task<void> flushAudioAfterLoad(int generation) {
  co_await AudioPrefs::ensureLoaded();
  // After a failed load nothing is written, since the map then lacks the stored entries and would
  // overwrite them.
  if (generation == audioState().generation && audioState().loaded) persistAudioMap();
}

void scheduleAudioWrite() {
  AudioPrefsState& s = audioState();
  if (!s.writeTimer) s.writeTimer = std::make_unique<platform::Timer>([] { AudioPrefs::flushNow(); });
  s.writeTimer->start(AudioPrefs::kWriteDelayMs);
}

}  // namespace

QString AudioPrefs::hashOf(const QString& text) { return platform::sha1Hex(text.toUtf8()).left(12); }

platform::Task<void> AudioPrefs::ensureLoaded() {
  AudioPrefsState& s = audioState();
  if (s.loaded) co_return;
  AsyncEventPtr pending = s.pending;
  if (!pending) {
    pending = std::make_shared<AsyncEvent>();
    // Published before the load starts, because without a read delay the load may finish inside
    // the call and clear s.pending. The local copy keeps the event alive for the wait below.
    s.pending = pending;
    runAudioLoad(pending, s.generation);
  }
  co_await pending->wait();
}

// Waits for a load already running, at most limitMs, and never starts one. The caller must still
// check loaded() afterwards.
platform::Task<void> AudioPrefs::settled(int limitMs) {
  const AsyncEventPtr pending = audioState().pending;
  if (!pending) co_return;
  co_await waitAtMost(pending, limitMs);
}

bool AudioPrefs::loaded() { return audioState().loaded; }

// Gives nothing before the load, even for a title just passed to remember(). A hit becomes the
// most recently used entry, but no write is scheduled for that; the new order reaches storage with
// the next write.
std::optional<AudioMemo> AudioPrefs::lookup(const std::optional<QString>& titleKey) {
  AudioPrefsState& s = audioState();
  if (!titleKey || !s.loaded) return std::nullopt;
  const QString hash = hashOf(*titleKey);
  const AudioMemo* memo = s.map.find(hash);
  if (!memo) return std::nullopt;
  // Copied first, because memo points into the map that putNewest() is about to change.
  const AudioMemo hit = *memo;
  s.map.putNewest(hash, hit);
  return hit;
}

// Ignores a missing title or a language that is not two or three lowercase letters: "eng" passes,
// "en-US" does not. An invalid label key is stored as empty, so the language is still remembered.
void AudioPrefs::remember(const std::optional<QString>& titleKey, const QString& language, const QString& labelKey) {
  if (!titleKey || !isAudioLanguage(language)) return;
  audioState().map.putNewest(hashOf(*titleKey),
                             AudioMemo{language, AudioLanguages::isLabelKey(labelKey) ? labelKey : QString()});
  trimAudioMap();
  scheduleAudioWrite();
}

void AudioPrefs::flushNow() {
  AudioPrefsState& s = audioState();
  if (s.writeTimer) s.writeTimer->stop();
  if (s.loaded) {
    persistAudioMap();
    return;
  }
  flushAudioAfterLoad(s.generation);
}

// A wrong size, version or outer shape rejects the whole text, while a bad entry is skipped alone
// and a bad label key only blanks the label. For a repeated hash the later entry wins and takes
// the newest place. The entry limit is applied by the load, not here.
QList<std::pair<QString, AudioMemo>> AudioPrefs::decode(const std::optional<QString>& text) {
  if (!text || text->isEmpty() || text->size() > kMaxStoredChars) return {};
  const std::optional<platform::OJson> doc = platform::parseJson(*text);
  if (!doc || !doc->is_object()) return {};
  const auto v = doc->find("v");
  const auto e = doc->find("e");
  if (v == doc->end() || !v->is_number() || *v != 1 || e == doc->end() || !e->is_array()) return {};
  OrderedMap<AudioMemo> out;
  for (const auto& entry : *e) {
    if (!entry.is_array() || entry.size() < 2 || entry.size() > 3) continue;
    if (!entry[0].is_string() || !entry[1].is_string() || (entry.size() == 3 && !entry[2].is_string())) continue;
    const QString hash = platform::toQ(entry[0].get<std::string>());
    const QString lang = platform::toQ(entry[1].get<std::string>());
    if (!isAudioHash(hash) || !isAudioLanguage(lang)) continue;
    QString labelKey;
    if (entry.size() == 3) {
      labelKey = platform::toQ(entry[2].get<std::string>());
      if (!AudioLanguages::isLabelKey(labelKey)) labelKey.clear();
    }
    out.putNewest(hash, AudioMemo{lang, labelKey});
  }
  QList<std::pair<QString, AudioMemo>> list;
  for (const auto& entry : out) list << entry;
  return list;
}

QList<std::pair<QString, AudioMemo>> AudioPrefs::entriesForTests() {
  QList<std::pair<QString, AudioMemo>> list;
  for (const auto& entry : audioState().map) list << entry;
  return list;
}

bool AudioPrefs::writeScheduledForTests() {
  const AudioPrefsState& s = audioState();
  return s.writeTimer && s.writeTimer->isActive();
}

void AudioPrefs::setReadDelayForTests(int ms) { audioState().readDelayMs = ms; }

// Wakes the waiters of a running load before deleting the state they waited on. The raised
// generation makes a load or flush still suspended give up instead of touching the new state.
void AudioPrefs::resetForTests() {
  AudioPrefsState*& state = audioStatePtr();
  const int generation = state->generation + 1;
  if (state->pending) state->pending->set();
  delete state;
  state = new AudioPrefsState();
  state->generation = generation;
}

}  // namespace ombrix
