/*
 * Plays one archived programme: it checks permission and archive state, works out the panel's
 * offset and probes a timeshift URL before opening the engine. If the first URL form fails, it
 * tries the other and then, in some cases, a sweep of nearby hours and exact durations. Variants
 * that work are learned into prefs and saved through CatchupRepository; a fruitless sweep goes
 * into the negative cache. A wait can outlive the object, so the coroutines hold a QPointer and
 * test it before using members again.
 */
#include "services/catchup/catchup_playback.h"

#include "platform/clock.h"
#include "services/catchup/catchup_repository.h"
#include "services/catchup/catchup_url.h"
#include "services/catchup/panel_zone.h"
#include "services/storage/parental_guard.h"
#include "services/xtream/xtream_client.h"
#include "utils/app_restart.h"
#include "utils/text_sanitizer.h"

namespace ombrix {

using platform::CancelToken;
using platform::Task;

CatchupPlayback::CatchupPlayback(std::shared_ptr<CatchupEnginePort> engine, QObject* parent)
    : QObject(parent), _engine(std::move(engine)), _shiftSave([this] { flushShift(); }) {
  // A window closed within the save debounce still keeps the last shift.
  _closeFlushId = addCloseFlush([this] { flushShift(); });
}

CatchupPlayback::~CatchupPlayback() {
  // The registered callback captures this, so it has to be removed before the object is gone.
  removeCloseFlush(_closeFlushId);
  close();
}

qint64 CatchupPlayback::nowSec() const { return platform::Clock::nowMs() / 1000; }

void CatchupPlayback::message(CatchupMessage m) {
  if (alive() && onMessage) onMessage(m);
}

void CatchupPlayback::close() {
  // Makes a second call return at once, such as the destructor's after an explicit close.
  if (_closed) return;
  _closed = true;
  _probeToken.cancel();
  if (_sweepToken) _sweepToken->cancel();
  flushShift();
}

// ---- request and flow ---------------------------------------------------------------------

Task<void> CatchupPlayback::requestPlay(Channel channel, CatchupProgramme programme) {
  // A request made while another runs is dropped, not queued. The flag stays set through playback
  // too, because playProgramme awaits play.
  if (_busy) co_return;
  _busy = true;
  const QPointer<CatchupPlayback> self(this);
  try {
    co_await playProgramme(channel, programme);
  } catch (...) {
  }
  // Exceptions are swallowed above so that this reset is reached after a failure as well;
  // otherwise one error would block later requests.
  if (self) _busy = false;
}

Task<void> CatchupPlayback::playProgramme(Channel channel, CatchupProgramme programme) {
  const QPointer<CatchupPlayback> self(this);
  const QPointer<QObject> context(this);
  const bool allowed = co_await ParentalGuard::instance().ensureAllowed(context, channel.groupTitle(), channel.name());
  // A refusal ends silently, without a message.
  if (!self || !self->alive() || !allowed) co_return;

  const CatchupRowState state = catchupRowState(programme, nowSec(), archiveDays);
  if (state == CatchupRowState::notYet) {
    message(CatchupMessage::notAired);
    co_return;
  }
  if (state == CatchupRowState::outside) {
    message(CatchupMessage::outsideArchive);
    co_return;
  }
  // Covers both the single programme and its channel, and refuses before any probe is sent.
  if (negBlocked(channel, programme)) {
    message(CatchupMessage::playFailed);
    co_return;
  }

  const std::optional<CatchupCreds> creds = credsFor ? credsFor(channel) : std::nullopt;
  // Copied before the wait below, so a change of prefs.form in the meantime does not alter which
  // form counts as the first.
  const CatchupForm f1 = prefs.form;
  const qint64 offset = co_await offsetForPlay(programme.startSec);
  if (!self || !self->alive()) co_return;
  if (!creds) {
    message(CatchupMessage::playFailed);
    co_return;
  }
  const std::optional<QString> url1 = catchup_url::buildTimeshiftUrl(*creds, prefs.exactDuration, f1, nowSec(),
                                                                      offset, programme.startSec, programme.stopSec);
  if (!url1) {
    message(CatchupMessage::playFailed);
    co_return;
  }
  if (!XtreamClient::isValidStreamUrl(*url1)) {
    message(CatchupMessage::streamUnavailable);
    co_return;
  }

  const CatchupProbeResult r1 = co_await probe(*url1);
  if (!self || !self->alive()) co_return;
  // Nothing is recorded yet for the first form; afterPlay does that once playback has ended.
  if (r1.playable()) {
    co_await play(channel, programme, *url1, f1);
    co_return;
  }

  const CatchupForm f2 = otherForm(f1);
  const std::optional<QString> url2 = catchup_url::buildTimeshiftUrl(*creds, prefs.exactDuration, f2, nowSec(),
                                                                      offset, programme.startSec, programme.stopSec);
  std::optional<CatchupProbeResult> r2;
  if (url2 && XtreamClient::isValidStreamUrl(*url2)) {
    CatchupProbeResult second = co_await probe(*url2);
    if (!self || !self->alive()) co_return;
    r2 = second;
    if (second.playable()) {
      // Unlike the first form, this one is recorded on the probe alone, so the next attempt starts
      // with the form that answered even if playback ends early.
      prefs.hadSuccess = true;
      prefs.form = f2;
      CatchupRepository::instance().markSuccess(account(), f2);
      co_await play(channel, programme, *url2, f2);
      co_return;
    }
  }

  // Both forms must have been probed and answered 200 with a body that is no stream. Any other
  // outcome, such as an error status, skips the sweep and leaves the negative cache alone, so the
  // programme can be tried again at once.
  const bool sweepRan = r2 && sweepable(r1) && sweepable(*r2);
  if (sweepRan) {
    // Seeded with the addresses already probed, so the sweep does not request them again.
    QSet<QString> tried{*url1};
    if (url2) tried.insert(*url2);
    const std::optional<CatchupSweepHit> hit = co_await sweep(*creds, programme, offset, tried);
    if (!self || !self->alive()) co_return;
    if (hit) {
      // Applied before playback and only provisionally: play ends by calling settleLearn, which
      // saves the change, undoes it or leaves it as it is.
      learnVariant(*hit);
      co_await play(channel, programme, hit->url, hit->form);
      co_return;
    }
    // Only the first form's answer decides whether this failure counts towards blocking the
    // channel.
    negRemember(channel, programme, r1.cls == QLatin1String("empty"));
  }
  message(CatchupMessage::playFailed);
}

Task<void> CatchupPlayback::play(Channel channel, CatchupProgramme programme, QString url, CatchupForm form) {
  const QPointer<CatchupPlayback> self(this);
  const Channel item = syntheticFor(channel, programme, url);
  CatchupRepository::instance().cancelInFlight();
  const qint64 t0 = platform::Clock::nowMs();
  bool confirmed = false;
  // The local copy keeps the engine alive during the wait even if this object is destroyed.
  std::shared_ptr<CatchupEnginePort> engine = _engine;
  try {
    std::function<Task<bool>()> action = [engine, item]() -> Task<bool> { return engine->open(item); };
    std::function<void()> onStillDown = [self] {
      // The pointer is tested because guardOpen may call this after the object is gone.
      if (self) self->_keyUpGuardMs = platform::Clock::nowMs() + kKeyUpGuardMs;
    };
    Task<bool> guarded = guardOpen ? guardOpen(std::move(action), std::move(onStillDown)) : action();
    confirmed = co_await guarded;
  } catch (...) {
  }
  if (!self) co_return;
  // The time spent waiting is the measure of success. It counts even if opening threw, in which
  // case confirmed stays false.
  const qint64 seconds = (platform::Clock::nowMs() - t0) / 1000;
  settleLearn(seconds >= kLearnKeepSec || confirmed, seconds);
  afterPlay(form, seconds, confirmed);
  if (onPlayerClosed) onPlayerClosed();
}

// ---- offset ---------------------------------------------------------------------------------

Task<qint64> CatchupPlayback::offsetForPlay(qint64 startSec) {
  const QPointer<CatchupPlayback> self(this);
  std::optional<qint64> panel = panelOffset;
  if (!panel && !measurement.isNull()) {
    try {
      // Copies the handle, so the wait does not depend on the member, which may be replaced
      // meanwhile.
      const SharedResult<std::optional<qint64>> running = measurement;
      const std::optional<std::optional<qint64>> measured = co_await running.getWithin(kMeasureWaitMs);
      if (!self) co_return 0;
      // The screen sets the panel offset when the measurement ends; take the result too.
      if (!panelOffset && measured && *measured) panelOffset = **measured;
    } catch (...) {
    }
    // The catch path bypasses the check above, so it is repeated before panelOffset is read.
    if (!self) co_return 0;
    panel = panelOffset;
  }
  // Takes the first source that has a value: the panel offset, the listing's, then the stored one.
  // With none, the panel is taken to run on UTC.
  qint64 base = 0;
  if (panel) {
    base = *panel;
  } else if (listing && listing->serverOffsetSec) {
    base = *listing->serverOffsetSec;
  } else if (prefs.storedOffsetSec) {
    base = *prefs.storedOffsetSec;
  }
  const qint64 zoneShift = co_await PanelZone::shiftSecAsync(panelZone, nowSec(), startSec);
  if (!self) co_return 0;
  // The parts simply add up: base 7200, shiftHours -1 and no zone shift give 3600. shiftHours is
  // read after the waits, so a change made during them counts.
  co_return base + qint64(prefs.shiftHours) * 3600 + zoneShift;
}

// ---- probes and the sweep -------------------------------------------------------------------

Task<CatchupProbeResult> CatchupPlayback::probe(QString url, std::optional<CancelToken> token) {
  // Ordinary probes share the token that close cancels. The sweep passes its own, so its time
  // limit does not cancel the others.
  CatchupProbeResult result = co_await CatchupProbe::check(url, token ? *token : _probeToken);
  co_return result;
}

bool CatchupPlayback::sweepable(const CatchupProbeResult& r) {
  return r.status == 200 && (r.cls == QLatin1String("empty") || r.cls == QLatin1String("html") ||
                             r.cls == QLatin1String("json") || r.cls == QLatin1String("text"));
}

Task<std::optional<CatchupSweepHit>> CatchupPlayback::sweep(CatchupCreds creds, CatchupProgramme programme,
                                                            qint64 offset, QSet<QString> tried) {
  // Builds the candidates first, at most six, then probes them one at a time and returns the first
  // playable one. Their order is therefore their priority: hour shifts, then exact duration as
  // path, then as query.
  const QPointer<CatchupPlayback> self(this);
  const qint64 now = nowSec();
  QList<CatchupSweepHit> candidates;
  auto consider = [&](CatchupSweepHit hit, const std::optional<QString>& url) {
    // Drops unusable addresses and any seen before. The exact-duration ones can repeat an earlier
    // address when prefs.exactDuration is already on.
    if (!url || !XtreamClient::isValidStreamUrl(*url) || tried.contains(*url)) return;
    tried.insert(*url);
    hit.url = *url;
    candidates.append(std::move(hit));
  };
  for (int delta : {-2, -1, 1, 2}) {
    const qint64 shifted = offset + qint64(delta) * 3600;
    const int shift = prefs.shiftHours + delta;
    // Both the total offset and the stored hour shift must stay in range. With shiftHours 13,
    // delta 1 reaches the limit of 14 and delta 2 is skipped.
    if (qAbs(shifted) > kCatchupMaxOffsetSec || shift < kCatchupMinShift || shift > kCatchupMaxShift) continue;
    const QString label = QStringLiteral("off") + (delta > 0 ? QStringLiteral("+") : QString()) + QString::number(delta);
    consider(CatchupSweepHit{label, {}, CatchupForm::path, delta, prefs.exactDuration},
             catchup_url::buildTimeshiftUrl(creds, prefs.exactDuration, CatchupForm::path, now, shifted,
                                            programme.startSec, programme.stopSec));
  }
  consider(CatchupSweepHit{QStringLiteral("dur"), {}, CatchupForm::path, 0, true},
           catchup_url::buildTimeshiftUrl(creds, true, CatchupForm::path, now, offset, programme.startSec,
                                          programme.stopSec));
  consider(CatchupSweepHit{QStringLiteral("dur-q"), {}, CatchupForm::query, 0, true},
           catchup_url::buildTimeshiftUrl(creds, true, CatchupForm::query, now, offset, programme.startSec,
                                          programme.stopSec));

  const CancelToken token;
  _sweepToken = token;
  QObject limitGuard;
  // The limit covers the whole sweep, not each probe. It cancels the token that the loop tests and
  // that the running probe was given.
  platform::Timer::singleShot(kSweepLimitMs, &limitGuard, [token] { token.cancel(); });
  std::optional<CatchupSweepHit> found;
  for (const CatchupSweepHit& candidate : std::as_const(candidates)) {
    if (token.isCancelled() || !self || !self->alive()) break;
    const CatchupProbeResult r = co_await probe(candidate.url, token);
    if (!self) co_return std::nullopt;
    if (r.playable()) {
      found = candidate;
      break;
    }
  }
  // Clears the member only while it still holds this sweep's token, so a newer one would be left
  // in place.
  if (_sweepToken && *_sweepToken == token) _sweepToken.reset();
  co_return found;
}

// ---- learning -------------------------------------------------------------------------------

void CatchupPlayback::learnVariant(const CatchupSweepHit& hit) {
  // Must be taken before prefs change below, since settleLearn restores from it. The two flags
  // mark what really changed, so an exact duration that was already on is not saved again.
  _pendingLearn = Learn{prefs.shiftHours, prefs.exactDuration, hit.hourDelta != 0, hit.exact && !prefs.exactDuration};
  if (hit.hourDelta != 0) {
    prefs.shiftHours += hit.hourDelta;
    emit shiftChanged(prefs.shiftHours);
  }
  if (hit.exact) prefs.exactDuration = true;
}

void CatchupPlayback::settleLearn(bool keep, qint64 seconds) {
  if (!_pendingLearn) return;
  const Learn learn = *_pendingLearn;
  _pendingLearn.reset();
  // There are three outcomes: a kept variant is saved, one that ended before kLearnUndoSec is
  // rolled back, and anything between stays in prefs without being saved here.
  if (keep) {
    if (learn.shiftLearned) CatchupRepository::instance().saveShift(account(), prefs.shiftHours);
    if (learn.exactLearned) CatchupRepository::instance().saveExactDuration(account());
  } else if (seconds < kLearnUndoSec) {
    prefs.exactDuration = learn.previousExact;
    if (prefs.shiftHours != learn.previousShift) {
      prefs.shiftHours = learn.previousShift;
      emit shiftChanged(prefs.shiftHours);
    }
  }
}

void CatchupPlayback::afterPlay(CatchupForm form, qint64 seconds, bool confirmed) {
  // The same test play uses for keep: long enough, or confirmed by the engine.
  if (seconds < kLearnKeepSec && !confirmed) return;
  prefs.hadSuccess = true;
  prefs.form = form;
  CatchupRepository::instance().markSuccess(account(), form);
}

// ---- negative cache -------------------------------------------------------------------------

bool CatchupPlayback::negBlocked(const Channel& channel, const CatchupProgramme& programme) const {
  const qint64 now = nowSec();
  return negative.blocked(channel.id(), programme.startSec, now) || negative.channelMissing(channel.id(), now);
}

void CatchupPlayback::negRemember(const Channel& channel, const CatchupProgramme& programme, bool firstWasEmpty) {
  // One clock reading serves both calls, so the entry just added cannot count as expired when the
  // text is written.
  const qint64 now = nowSec();
  const bool blocked = negative.add(channel.id(), programme.startSec, now, firstWasEmpty);
  CatchupRepository::instance().saveNegative(account(), negative.encode(now));
  // Redraws only when this failure blocked the whole channel, not for a single programme.
  if (blocked && alive() && onRedraw) onRedraw();
}

// ---- the played item ------------------------------------------------------------------------

Channel CatchupPlayback::syntheticFor(const Channel& channel, const CatchupProgramme& programme, const QString& url) {
  const QString channelName = TextSanitizer::clean(channel.name());
  const QString title = programme.title.trimmed();
  ChannelFields f;
  // The prefix and start time set the item apart from its channel and from other programmes:
  // channel 12 at 1700000000 becomes "catchup_12_1700000000".
  f.id = QStringLiteral("catchup_") + channel.id() + QLatin1Char('_') + QString::number(programme.startSec);
  // A blank title leaves the cleaned channel name alone, without the separator.
  f.name = title.isEmpty() ? channelName : title + QStringLiteral(" · ") + channelName;
  f.streamUrl = url;
  f.logoUrl = channel.logoUrl();
  f.groupTitle = channel.groupTitle().value_or(QString());
  f.type = QStringLiteral("catchup");
  f.catchupDays = 0;
  return Channel(f);
}

// ---- hour shift -----------------------------------------------------------------------------

void CatchupPlayback::bumpShift(int delta) {
  const int value = qBound(kCatchupMinShift, prefs.shiftHours + delta, kCatchupMaxShift);
  // At the end of the range the bounded value is unchanged, so there is neither a signal nor a
  // save.
  if (value == prefs.shiftHours) return;
  prefs.shiftHours = value;
  emit shiftChanged(value);
  _shiftDirty = true;
  // The new shift applies at once in prefs; only the write is delayed, so that several quick steps
  // can share one save.
  _shiftSave.start(kShiftSaveMs);
}

void CatchupPlayback::flushShift() {
  _shiftSave.stop();
  // Reached from the timer, from close and from the close flush, so the flag ensures one change is
  // written once. Learned shifts do not set it; settleLearn saves those.
  if (!_shiftDirty) return;
  _shiftDirty = false;
  CatchupRepository::instance().saveShift(account(), prefs.shiftHours);
}

}  // namespace ombrix
