/*
 * Holds the subtitle language and look in one in-memory state, fills it once from the storage
 * service and writes each change back. ensureLoaded starts a coroutine that reads the stored
 * values, and later callers wait on the same event. Setters change memory first, mark their field
 * as touched and then store it, so a load that ends later fills only untouched fields. Loads and
 * setters publish the style through one function, which emits styleChanged only on a real change;
 * a language change emits no signal.
 */
#include "services/playback/subtitle_prefs.h"

#include <QRegularExpression>

#include "platform/log.h"
#include "platform/async_event.h"
#include "platform/async_wait.h"
#include "services/storage/storage_service.h"

namespace ombrix {

namespace {

struct SubPrefsState {
  QString language;
  SubtitleStyle style;
  bool loaded = false;
  // Set from the start of a load until the load ends or a reset drops it.
  AsyncEventPtr pending;
  bool languageTouched = false;
  bool sizeTouched = false;
  bool colorTouched = false;
  bool boxTouched = false;
  int readDelayMs = 0;
  int generation = 0;  // a reset orphans a load that is still running
};

SubPrefsState& subState() {
  static SubPrefsState s;
  return s;
}

// The state is replaced before the signal, so a slot that calls style() reads the new look.
void publishSubStyle(const SubtitleStyle& next) {
  SubPrefsState& s = subState();
  if (next == s.style) return;
  s.style = next;
  emit SubtitlePrefs::instance().styleChanged();
}

// Fire and forget: the store commits at once; a failure only loses the stored copy.
template <class F>
void persistSubPref(const char* what, F write) {
  try {
    write(StorageService::instance());
  } catch (const std::exception& e) {
    platform::logLine("SubtitlePrefs", QStringLiteral("%1 not stored: %2").arg(QLatin1String(what),
                                                                               QString::fromUtf8(e.what())),
                      platform::LogLevel::Debug);
  }
}

platform::Task<void> subReadPause(int ms) {
  if (ms > 0) co_await platform::sleepMs(ms);
}

platform::Task<void> runSubLoad(AsyncEventPtr done, int generation) {
  SubPrefsState& s = subState();
  std::optional<QString> lang;
  std::optional<qint64> size;
  std::optional<qint64> color;
  std::optional<bool> box;
  // If getSubColor throws, the language and size already read are still used, while an untouched
  // colour and box become white and true.
  try {
    StorageService& store = StorageService::instance();
    co_await subReadPause(s.readDelayMs);
    lang = store.getSubLang();
    co_await subReadPause(s.readDelayMs);
    size = store.getSubSize();
    co_await subReadPause(s.readDelayMs);
    color = store.getSubColor();
    co_await subReadPause(s.readDelayMs);
    box = store.getSubBox();
  } catch (const std::exception& e) {
    // What was read stays; the rest counts as missing.
    platform::logLine("SubtitlePrefs", QStringLiteral("load failed: ") + QString::fromUtf8(e.what()),
                      platform::LogLevel::Debug);
  }
  // A reset has replaced the state, so this load must not write into it. It still sets its own
  // event, or a waiter could hang.
  if (generation != s.generation) {
    done->set();
    co_return;
  }
  if (!s.languageTouched) {
    // The whole text must match: "en" and "eng" pass, "EN" and "en-US" leave the language empty.
    static const QRegularExpression kCode(QRegularExpression::anchoredPattern(QStringLiteral("[a-z]{2,3}")));
    s.language = (lang && kCode.match(*lang).hasMatch()) ? *lang : QString();
  }
  SubtitleStyle next = s.style;
  // The range is checked before the cast to the enum: 2 is accepted, 3 and -1 become medium.
  if (!s.sizeTouched) next.size = (size && *size >= 0 && *size <= 2) ? SubtitleSize(*size) : SubtitleSize::medium;
  if (!s.colorTouched)
    next.color = (color && *color >= 0 && *color <= 1) ? SubtitleColor(*color) : SubtitleColor::white;
  if (!s.boxTouched) next.box = box.value_or(true);
  publishSubStyle(next);
  // Set before the event, so a resumed waiter finds the values in place. A failed load counts as
  // loaded too and is not repeated.
  s.loaded = true;
  s.pending.reset();
  done->set();
}

}  // namespace

SubtitlePrefs& SubtitlePrefs::instance() {
  static SubtitlePrefs* notifier = new SubtitlePrefs();  // lives until exit
  return *notifier;
}

platform::Task<void> SubtitlePrefs::ensureLoaded() {
  SubPrefsState& s = subState();
  if (s.loaded) co_return;
  // The local copy keeps the event alive, because the load clears s.pending when it ends, possibly
  // before the wait below.
  AsyncEventPtr pending = s.pending;
  if (!pending) {
    pending = std::make_shared<AsyncEvent>();
    // Stored before the load starts; storing it afterwards could leave a finished event behind.
    s.pending = pending;
    runSubLoad(pending, s.generation);
  }
  co_await pending->wait();
}

platform::Task<void> SubtitlePrefs::settled() {
  const AsyncEventPtr pending = subState().pending;
  if (!pending) co_return;
  // The limit ends the wait, not the load, so the getters may still return defaults afterwards.
  co_await waitAtMost(pending, kSettleLimitMs);
}

bool SubtitlePrefs::loaded() { return subState().loaded; }

QString SubtitlePrefs::language() { return subState().language; }

SubtitleStyle SubtitlePrefs::style() { return subState().style; }

void SubtitlePrefs::rememberPick(const std::optional<Media3VodTextTrack>& track) {
  if (track)
    rememberLanguage(track->language);
  else
    forgetLanguage();
}

void SubtitlePrefs::rememberLanguage(const QString& tag) {
  const QString code = SubtitleLanguages::canonical(tag);
  // A tag without a canonical code keeps the earlier choice and leaves the touched flag alone.
  if (code.isEmpty()) return;
  SubPrefsState& s = subState();
  s.language = code;
  s.languageTouched = true;
  persistSubPref("language", [&](StorageService& st) { st.setSubLang(code); });
}

// Forgetting counts as a choice: the touched flag keeps a running load from bringing the old code
// back.
void SubtitlePrefs::forgetLanguage() {
  SubPrefsState& s = subState();
  s.language.clear();
  s.languageTouched = true;
  persistSubPref("language", [](StorageService& st) { st.setSubLang(QString()); });
}

void SubtitlePrefs::setSize(SubtitleSize size) {
  subState().sizeTouched = true;
  publishSubStyle(style().copyWith(size));
  persistSubPref("size", [&](StorageService& st) { st.setSubSize(qint64(size)); });
}

void SubtitlePrefs::setColor(SubtitleColor color) {
  subState().colorTouched = true;
  publishSubStyle(style().copyWith(std::nullopt, color));
  persistSubPref("colour", [&](StorageService& st) { st.setSubColor(qint64(color)); });
}

void SubtitlePrefs::setBox(bool box) {
  subState().boxTouched = true;
  publishSubStyle(style().copyWith(std::nullopt, std::nullopt, box));
  persistSubPref("box", [&](StorageService& st) { st.setSubBox(box); });
}

void SubtitlePrefs::setReadDelayForTests(int ms) { subState().readDelayMs = ms; }

void SubtitlePrefs::resetForTests() {
  SubPrefsState& s = subState();
  // Carried over the state swap. Starting again at 0 would let a load from generation 0 pass its
  // check.
  const int generation = s.generation + 1;
  if (s.pending) s.pending->set();  // nobody waits on an orphaned load
  s = SubPrefsState();
  s.generation = generation;
}

}  // namespace ombrix
