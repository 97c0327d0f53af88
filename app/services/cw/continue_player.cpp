/*
 * Opens a chosen channel in the player, first resolving movies and series to something playable.
 * open lets one request through at a time and runs openSteps, which asks the permission gates,
 * looks up the stored entry and calls the resolver. The result goes to handOver, which checks the
 * link and starts the player, or becomes a message key for the user. The object or the screen can
 * disappear during a wait, so openSteps tests isShown after each one before going on.
 */
#include "services/cw/continue_player.h"

#include <QObject>

#include "platform/timer.h"
#include "services/cloudsync/cloudsync_models.h"

namespace ombrix {

using platform::Task;

FavUnavailableReason ContinuePlayer::reasonOf(const QString& id) {
  if (id.startsWith(QLatin1String("unavail:s:"))) return FavUnavailableReason::similar;
  if (id.startsWith(QLatin1String("unavail:v:"))) return FavUnavailableReason::otherVersion;
  return FavUnavailableReason::absent;
}

void ContinuePlayer::handOver(QObject* context, const Channel& channel, const OpenPlayer& openPlayer) {
  // Released before the player starts, so another channel can be opened while this one plays.
  _busy = false;
  // Links may come from another device: only network schemes the players take are opened.
  if (!isValidStreamUrl(channel.streamUrl())) {
    if (_deps.showMessage) _deps.showMessage(QStringLiteral("favUnavailableMessage"));
    return;
  }
  if (_deps.route) {
    _deps.route(context, channel, openPlayer);
  } else if (openPlayer) {
    auto playing = openPlayer(channel);  // goes on by itself once dropped
    Q_UNUSED(playing)
  }
}

Task<void> ContinuePlayer::open(QObject* context, Channel channel, OpenPlayer openPlayer,
                                std::function<bool()> screenShown) {
  // A second request during a running one is dropped without a message.
  if (_busy) co_return;
  _busy = true;
  const std::weak_ptr<int> alive = _alive;
  try {
    auto steps = openSteps(QPointer<QObject>(context), channel, openPlayer, screenShown);
    co_await steps;
  } catch (...) {
  }
  // An expired pointer means this object was destroyed during the wait and _busy no longer exists.
  // Exceptions end above, so a failed run still releases the flag.
  if (!alive.expired()) _busy = false;
}

Task<void> ContinuePlayer::openSteps(QPointer<QObject> context, Channel channel, OpenPlayer openPlayer,
                                     std::function<bool()> shown) {
  const std::weak_ptr<int> alive = _alive;
  // A null context from the start is allowed. Only one that was there and has since been destroyed
  // counts as closed.
  const bool hadContext = !context.isNull();
  auto isShown = [&] { return !alive.expired() && (!hadContext || context) && (!shown || shown()); };
  if (_deps.ensureAllowedEntry) {
    auto gate = _deps.ensureAllowedEntry(channel);
    const bool allowed = co_await gate;
    if (!allowed || !isShown()) co_return;
  }
  const QString type = channel.type().toLower();
  const bool vod = type == QLatin1String("movie") || type == QLatin1String("series");
  const bool linkless = vod && channel.streamUrl().trimmed().isEmpty();
  auto say = [&](const char* key) {
    if (isShown() && _deps.showMessage) _deps.showMessage(QString::fromLatin1(key));
  };
  // Without a resolver, or below without a stored entry, the channel's own link is played as it
  // is; a movie or series that has no link gets the failure message.
  if (!vod || !_deps.resolver) {
    if (linkless) say("cwResolveFailedMessage");
    else handOver(context.data(), channel, openPlayer);
    co_return;
  }
  const std::optional<Stored> stored = _deps.storedEntry ? _deps.storedEntry(channel.id()) : std::nullopt;
  if (!isShown()) co_return;
  if (!stored) {
    if (linkless) say("cwResolveFailedMessage");
    else handOver(context.data(), channel, openPlayer);
    co_return;
  }

  // Shared with the timer callback, which captures copies and not this, so it can test alive after
  // the object is gone. The message appears only if no answer has come within kFindingDelayMs.
  auto finding = std::make_shared<bool>(false);
  auto answered = std::make_shared<bool>(false);
  QObject timerGuard;
  const std::function<bool()> shownCopy = shown;
  const auto showMessage = _deps.showMessage;
  platform::Timer::singleShot(kFindingDelayMs, &timerGuard, [finding, answered, alive, shownCopy, showMessage, context,
                                                             hadContext] {
    if (*answered || alive.expired() || (hadContext && !context) || (shownCopy && !shownCopy())) return;
    *finding = true;
    if (showMessage) showMessage(QStringLiteral("cwFindingMessage"));
  });
  const bool pin = _deps.pinSet ? _deps.pinSet() : false;
  auto resolving = _deps.resolver->resolve(CwResolver::Entry::of(stored->channel, stored->extras), pin);
  const CwResolution answer = co_await resolving;
  *answered = true;
  if (!isShown()) co_return;
  auto hideFinding = [&] {
    if (*finding && _deps.hideMessage) {
      try {
        _deps.hideMessage();
      } catch (...) {
      }
    }
  };

  if (const CwPlayable* p = std::get_if<CwPlayable>(&answer)) {
    hideFinding();
    // The entry's own item passed ensureAllowedEntry at the start, so it skips the second gate and
    // the move.
    if (p->via == CwVia::own) {
      handOver(context.data(), p->channel, openPlayer);
      co_return;
    }
    bool trusted = p->categoryVerified;
    // A match by id does not vouch for a legacy episode: even with categoryVerified true, the gate
    // is then told false.
    if (p->via == CwVia::sameId && _deps.isLegacyEpisode && _deps.isLegacyEpisode(stored->channel)) trusted = false;
    bool allowed = true;
    if (_deps.ensureAllowedResolved) {
      auto gate = _deps.ensureAllowedResolved(p->channel, trusted);
      allowed = co_await gate;
    }
    if (!allowed || !isShown()) co_return;
    // Awaited before playback, so the move has finished or failed by then; a failure does not stop
    // the player from opening.
    if (_deps.rehome) {
      try {
        auto move = _deps.rehome(*stored, p->channel);
        co_await move;
      } catch (...) {
      }
    }
    if (!isShown()) co_return;
    handOver(context.data(), p->channel, openPlayer);
    co_return;
  }
  if (std::holds_alternative<CwNotHere>(answer)) {
    say("favUnavailableMessage");
  } else if (const CwAmbiguous* a = std::get_if<CwAmbiguous>(&answer)) {
    // One candidate gives the other-version message; any other count, such as 3, gives the
    // ambiguous one.
    say(a->count == 1 ? "favOtherVersionMessage" : "cwAmbiguousMessage");
  } else if (const CwUndecided* u = std::get_if<CwUndecided>(&answer)) {
    switch (u->why) {
      case CwWhy::needsCatalog:
        say("cwNeedsCatalogMessage");
        break;
      case CwWhy::noName:
      case CwWhy::unsafeLink:
        say("favUnavailableMessage");
        break;
      case CwWhy::timeout:
      case CwWhy::network:
        say("cwResolveFailedMessage");
        break;
    }
  }
}

}  // namespace ombrix
