#pragma once
// Playing a past programme: the checks that refuse it at once (parental lock, not aired yet,
// older than the archive, remembered failures), the offset between the programme's UTC start
// and the panel's wall clock, the attempts (the learned URL form, the other form, then a short
// sweep of hour and duration variants), opening the player through the engine port, and what
// is learned afterwards (form, hour shift, exact duration) once the play lasted. Also the hour
// shift chip's logic with its 300 ms save debounce.
//
// The catch-up screen owns one of these and fills its account values (prefs, fingerprint,
// panel offset and zone, listing, archive days, credentials). UI-thread object; every wait
// re-checks that the object and its screen are still there.
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "models/channel.h"
#include "platform/async.h"
#include "platform/timer.h"
#include "services/catchup/catchup_model.h"
#include "services/catchup/catchup_negative_cache.h"
#include "services/catchup/catchup_probe.h"
#include "platform/shared_result.h"

namespace ombrix {

// The one call playback needs of the engine layer: open the standard player on an item and
// complete when that player closed. True when the engine reported a decoded video format.
class CatchupEnginePort {
public:
  virtual ~CatchupEnginePort() = default;
  virtual platform::Task<bool> open(Channel item) = 0;
};

enum class CatchupMessage { notAired, outsideArchive, playFailed, streamUnavailable };

struct CatchupSweepHit {
  QString label;  // "off-2", "off+1", "dur", "dur-q"
  QString url;
  CatchupForm form = CatchupForm::path;
  int hourDelta = 0;
  bool exact = false;
};

class CatchupPlayback : public QObject {
  Q_OBJECT

public:
  static constexpr int kSweepLimitMs = 4000;
  static constexpr int kShiftSaveMs = 300;
  static constexpr int kMeasureWaitMs = 3000;
  static constexpr int kKeyUpGuardMs = 400;
  static constexpr qint64 kLearnKeepSec = 30;
  static constexpr qint64 kLearnUndoSec = 8;

  explicit CatchupPlayback(std::shared_ptr<CatchupEnginePort> engine, QObject* parent = nullptr);
  ~CatchupPlayback() override;

  // ---- the screen's values ----
  CatchupPrefs prefs;
  std::optional<QString> fingerprint;      // "" is used as the account when none
  std::optional<qint64> panelOffset;
  std::optional<QString> panelZone;
  SharedResult<std::optional<qint64>> measurement;  // running panel-offset measurement
  std::optional<CatchupListing> listing;
  int archiveDays = 0;
  CatchupNegativeCache negative;
  std::function<std::optional<CatchupCreds>(const Channel&)> credsFor;
  std::function<void(CatchupMessage)> onMessage;
  std::function<void()> onRedraw;         // a channel became blocked
  std::function<void()> onPlayerClosed;   // give the focus back
  // Wraps the player's open so that the screen's key-up guard can tell whether the activation
  // key is still held once the player closed (then it calls onStillDown). Without one the open
  // runs as it is.
  std::function<platform::Task<bool>(std::function<platform::Task<bool>()> open, std::function<void()> onStillDown)>
      guardOpen;
  bool shown = true;

  QString account() const { return fingerprint.value_or(QString()); }
  int shiftHours() const { return prefs.shiftHours; }
  bool playBusy() const { return _busy; }
  qint64 keyUpGuardUntilMs() const { return _keyUpGuardMs; }

  // Plays unless a play is already being prepared or running.
  platform::Task<void> requestPlay(Channel channel, CatchupProgramme programme);
  platform::Task<qint64> offsetForPlay(qint64 startSec);
  bool negBlocked(const Channel& channel, const CatchupProgramme& programme) const;
  static Channel syntheticFor(const Channel& channel, const CatchupProgramme& programme, const QString& url);

  void bumpShift(int delta);
  void flushShift();
  // The shift editor's keys close it through this (screens/catchup/catchup_shift_keys.h).
  std::function<void()> closeShiftEditor;
  // The screen closes: probes and the sweep stop, a pending shift is stored.
  void close();

signals:
  void shiftChanged(int hours);

private:
  struct Learn {
    int previousShift = 0;
    bool previousExact = false;
    bool shiftLearned = false;
    bool exactLearned = false;
  };
  platform::Task<void> playProgramme(Channel channel, CatchupProgramme programme);
  platform::Task<CatchupProbeResult> probe(QString url, std::optional<platform::CancelToken> token = std::nullopt);
  static bool sweepable(const CatchupProbeResult& result);
  platform::Task<std::optional<CatchupSweepHit>> sweep(CatchupCreds creds, CatchupProgramme programme, qint64 offset,
                                                       QSet<QString> tried);
  void learnVariant(const CatchupSweepHit& hit);
  void settleLearn(bool keep, qint64 seconds);
  void afterPlay(CatchupForm form, qint64 seconds, bool confirmed);
  void negRemember(const Channel& channel, const CatchupProgramme& programme, bool firstWasEmpty);
  platform::Task<void> play(Channel channel, CatchupProgramme programme, QString url, CatchupForm form);
  void message(CatchupMessage m);
  bool alive() const { return shown && !_closed; }
  qint64 nowSec() const;

  std::shared_ptr<CatchupEnginePort> _engine;
  bool _busy = false;
  bool _closed = false;
  platform::CancelToken _probeToken;
  std::optional<platform::CancelToken> _sweepToken;
  std::optional<Learn> _pendingLearn;
  qint64 _keyUpGuardMs = 0;
  bool _shiftDirty = false;
  platform::Timer _shiftSave;
  int _closeFlushId = 0;
};

}  // namespace ombrix
