/*
 * Decides whether catalogue items are shown or need a PIN by combining three things: whether the
 * service caches a PIN, whether an unlock window is open, and whether a category, name or id
 * matches. Queries read that state directly, while the ensure methods await a shared prompt whose
 * success opens the window. Window changes and service changes both end in a revision bump, which
 * tells listeners to ask again and makes remembered filter results stale. Call init() first, since
 * it loads the service's cache and connects its changes.
 */
#include "services/storage/parental_guard.h"

#include <QCoreApplication>
#include <QPromise>
#include <QRegularExpression>
#include <qcoro/qcorofuture.h>

#include "platform/clock.h"
#include "utils/adult_matcher.h"

namespace ombrix {

using platform::Clock;
using platform::Task;

namespace {
constexpr qsizetype kMemoSweepAt = 64;
}  // namespace

ParentalGuard& ParentalGuard::instance() {
  static ParentalGuard* guard = new ParentalGuard(ParentalService::instance());  // lives until exit
  return *guard;
}

ParentalGuard::ParentalGuard(ParentalService& service, QObject* parent)
    : QObject(parent), _service(service), _windowTimer([this] { onTimerEnd(); }) {}

ParentalGuard::~ParentalGuard() {
  // The observer captures this guard, so it must go before the guard does; the QPointer is null if
  // the tracker was destroyed first.
  if (_lifecycle && _lifecycleObserver) _lifecycle->removeObserver(_lifecycleObserver);
}

void ParentalGuard::setPinPrompter(std::shared_ptr<PinPrompter> prompter) { _prompter = std::move(prompter); }

void ParentalGuard::setPromptTitle(std::function<QString()> title) { _promptTitle = std::move(title); }

void ParentalGuard::init(platform::LifecycleTracker* lifecycle) {
  _service.init();
  // Connects once only: a second connection would bump the revision twice for each service change.
  if (!_registered) {
    _registered = true;
    connect(&_service, &ParentalService::revisionChanged, this, &ParentalGuard::onServiceRevision);
  }
  if (lifecycle && lifecycle != _lifecycle) {
    if (_lifecycle && _lifecycleObserver) _lifecycle->removeObserver(_lifecycleObserver);
    _lifecycle = lifecycle;
    _lifecycleObserver = lifecycle->addObserver([this](platform::AppLifecycleState s) { didChangeAppLifecycleState(s); });
  }
}

void ParentalGuard::bumpRevision() {
  ++_revision;
  emit revisionChanged(_revision);
}

// ---- unlock window ------------------------------------------------------------------------

bool ParentalGuard::pinSet() const { return _service.pinSetCached(); }

// The end is exclusive: opened at 5,000 ms, the window holds through 1,204,999 and is over at
// 1,205,000. The clock decides, so a late timer cannot prolong it.
bool ParentalGuard::unlocked() {
  if (!_unlockAtMs) return false;
  if (Clock::monotonicMs() - *_unlockAtMs < kUnlockWindowMs) return true;
  noteExpired();
  return false;
}

bool ParentalGuard::restricting() { return pinSet() && !unlocked(); }

void ParentalGuard::markUnlocked() {
  if (!pinSet()) return;
  _unlockAtMs = Clock::monotonicMs();
  _expiryNoted = false;
  _windowTimer.start(int(kUnlockWindowMs));
  bumpRevision();
}

// A timer that fires early is restarted for the rest: at 1,199,960 ms into the window, left is 40
// and the window stays open for those 40 ms.
void ParentalGuard::onTimerEnd() {
  if (!_unlockAtMs) return;
  const qint64 left = *_unlockAtMs + kUnlockWindowMs - Clock::monotonicMs();
  if (left > 0) {
    _windowTimer.start(int(left));
    return;
  }
  noteExpired();
}

// Both the timer and a query can notice the same expiry; the flag lets only the first announce it,
// until markUnlocked() or a lock clears it.
void ParentalGuard::noteExpired() {
  if (_expiryNoted) return;
  _expiryNoted = true;
  _windowTimer.stop();
  // A query that finds the window passed must not notify listeners in the middle of it.
  QMetaObject::invokeMethod(this, &ParentalGuard::bumpRevision, Qt::QueuedConnection);
}

// Without a recorded unlock there is nothing to close, so pausing a locked application causes no
// revision bump. The epoch advances only here, not on expiry or PIN removal.
void ParentalGuard::lockNow() {
  _windowTimer.stop();
  if (!_unlockAtMs) return;
  _unlockAtMs.reset();
  _expiryNoted = false;
  ++_lockEpoch;
  bumpRevision();
}

void ParentalGuard::didChangeAppLifecycleState(platform::AppLifecycleState state) {
  using S = platform::AppLifecycleState;
  if (state == S::Paused || state == S::Hidden || state == S::Detached) lockNow();
}

void ParentalGuard::onServiceRevision() {
  // With the PIN gone the window is dropped too, or a PIN set soon afterwards would start out
  // unlocked.
  if (!pinSet()) {
    _unlockAtMs.reset();
    _expiryNoted = false;
    _windowTimer.stop();
  }
  bumpRevision();
}

// ---- queries ------------------------------------------------------------------------------

bool ParentalGuard::categoryBlocked(const std::optional<QString>& category) const {
  if (!category || category->isEmpty()) return false;
  return _service.lockedGroupsCached().contains(*category) || AdultMatcher::isAdultCategory(*category);
}

bool ParentalGuard::nameAdult(const QString& name) { return !name.isEmpty() && AdultMatcher::isAdultName(name); }

bool ParentalGuard::isBlocked(const std::optional<QString>& category, const QString& name) {
  return restricting() && (categoryBlocked(category) || nameAdult(name));
}

bool ParentalGuard::isCategoryBlocked(const std::optional<QString>& category) {
  return restricting() && categoryBlocked(category);
}

bool ParentalGuard::isHidden(const Channel& item) { return isBlocked(item.groupTitle(), item.name()); }

bool ParentalGuard::isUnverifiedId(const QString& id) { return id.startsWith(u"cwx_"); }

bool ParentalGuard::isUnverifiedEntry(const Channel& entry) { return isUnverifiedId(entry.id()); }

bool ParentalGuard::isLegacyEpisode(const Channel& item) {
  return isLegacyEpisodeFields(item.groupTitle(), item.id(), item.name(), item.type());
}

// Recognises an episode by its shape: with group "Dark", type "series" and an id starting "ep_",
// the name "Dark S1 E3" leaves " S1 E3", which matches.
bool ParentalGuard::isLegacyEpisodeFields(const std::optional<QString>& group, const QString& id, const QString& name,
                                          const QString& type) {
  static const QRegularExpression kEpisodeTail(QStringLiteral("^ S\\d+ E"));
  if (type != u"series" || !group || group->isEmpty() || !id.startsWith(u"ep_")) return false;
  if (!name.startsWith(*group)) return false;
  return kEpisodeTail.match(name.mid(group->size())).hasMatch();
}

bool ParentalGuard::isHiddenEntry(const Channel& entry) {
  if (isHidden(entry)) return true;
  return restricting() && (isLegacyEpisode(entry) || isUnverifiedEntry(entry));
}

// Unlike isBlocked(), this ignores the unlock window: an item stays protected while it is
// temporarily visible.
bool ParentalGuard::isProtected(const std::optional<QString>& category, const QString& name) const {
  return pinSet() && (categoryBlocked(category) || nameAdult(name));
}

bool ParentalGuard::isProtectedEntry(const std::optional<QString>& group, const QString& id, const QString& name,
                                     const QString& type) const {
  if (isProtected(group, name)) return true;
  return pinSet() && (isLegacyEpisodeFields(group, id, name, type) || isUnverifiedId(id));
}

ChannelListPtr ParentalGuard::filterVisible(const ChannelListPtr& list) {
  if (!list || list->isEmpty() || !restricting()) return list;
  const ChannelList* key = list.get();
  if (auto it = _memo.find(key); it != _memo.end()) {
    const FilterMemo& m = it->second;
    // An address can be reused by a new list after the old one is freed, so the weak pointer must
    // still be alive for the entry to count.
    if (!m.list.expired() && m.revision == _revision && m.length == list->size()) {
      if (m.same) return list;
      if (ChannelListPtr kept = m.filtered.lock()) return kept;
    }
  }
  ChannelList visible;
  bool hidden = false;
  for (qsizetype i = 0; i < list->size(); ++i) {
    const Channel& c = list->at(i);
    if (categoryBlocked(c.groupTitle()) || nameAdult(c.name())) {
      // Copying starts at the first hidden item: if that is index 2, items 0 and 1 are copied now
      // and later visible ones appended. A list with nothing hidden is never copied.
      if (!hidden) {
        hidden = true;
        visible.reserve(list->size());
        for (qsizetype j = 0; j < i; ++j) visible << list->at(j);
      }
      continue;
    }
    if (hidden) visible << c;
  }
  if (qsizetype(_memo.size()) >= kMemoSweepAt)
    std::erase_if(_memo, [this](const auto& kv) {
      // An entry marked same never has a filtered copy, so its empty weak pointer must not count
      // as expired.
      return kv.second.list.expired() || kv.second.revision != _revision || (!kv.second.same && kv.second.filtered.expired());
    });
  FilterMemo memo;
  memo.list = list;
  memo.revision = _revision;
  memo.length = list->size();
  memo.same = !hidden;
  if (!hidden) {
    _memo[key] = memo;
    return list;
  }
  ChannelListPtr filtered = std::make_shared<const ChannelList>(std::move(visible));
  memo.filtered = filtered;
  _memo[key] = memo;
  return filtered;
}

// ---- prompts ------------------------------------------------------------------------------

Task<bool> ParentalGuard::ensureAllowed(QPointer<QObject> context, std::optional<QString> category, QString name) {
  if (!isBlocked(category, name)) co_return true;
  co_return co_await prompt(context);
}

Task<bool> ParentalGuard::ensureAllowedResolved(QPointer<QObject> context, Channel item, bool categoryVerified) {
  // The resolved item's category may not be the one the protected entry had.
  if (!categoryVerified && restricting() && !isHidden(item)) co_return co_await prompt(context);
  co_return co_await ensureAllowed(context, item.groupTitle(), item.name());
}

Task<bool> ParentalGuard::ensureAllowedEntry(QPointer<QObject> context, Channel entry) {
  // These entries pass the category and name test, so ensureAllowed() would let them through
  // without asking.
  if (isHiddenEntry(entry) && !isHidden(entry)) co_return co_await prompt(context);
  co_return co_await ensureAllowed(context, entry.groupTitle(), entry.name());
}

Task<bool> ParentalGuard::prompt(QPointer<QObject> context) {
  QFuture<bool> shared;
  if (_pending) {
    shared = *_pending;
  } else {
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    shared = promise->future();
    // Set before runPrompt() starts, because that may finish without suspending and clear
    // _pending; setting it afterwards would leave an old answer for later callers.
    _pending = shared;
    runPrompt(context, promise);  // detached; settles the promise and clears _pending
  }
  co_return co_await shared;
}

Task<void> ParentalGuard::runPrompt(QPointer<QObject> context, std::shared_ptr<QPromise<bool>> promise) {
  const bool hadContext = !context.isNull();
  try {
    bool ok = false;
    // Without a prompter the answer stays false, so the item does not open.
    if (_prompter) {
      const QString title = _promptTitle ? _promptTitle() : QString();
      ok = co_await _prompter->verify(context, title);
    }
    // A PIN entered after the asking screen closed opens nothing.
    if (ok && hadContext && context.isNull()) ok = false;
    // The window opens and _pending clears before the result is published, so a resumed caller
    // sees the unlocked state and a new request gets a new prompt.
    if (ok) markUnlocked();
    _pending.reset();
    promise->addResult(ok);
  } catch (...) {
    // Cleared on failure too, so the next request can prompt again; those waiting on this one
    // receive the exception.
    _pending.reset();
    promise->setException(std::current_exception());
  }
  promise->finish();
}

}  // namespace ombrix
