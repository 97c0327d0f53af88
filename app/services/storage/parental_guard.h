#pragma once
// The application-wide gate of the parental lock. While a PIN is set it decides what is
// hidden now, asks for the PIN (one prompt at a time) before a protected item opens, and a
// correct PIN opens a 1200 s window on the monotonic clock in which nothing is hidden. The
// window closes early when the application is paused, hidden or detached.
// Owner-thread (UI) object.
#include <QObject>
#include <QPointer>
#include <QString>

#include <QFuture>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "models/channel.h"
#include "platform/async.h"
#include "platform/timer.h"
#include "services/storage/parental_service.h"
#include "platform/lifecycle.h"
#include "utils/arabic_content.h"  // ChannelList, ChannelListPtr

namespace ombrix {

// Asks the user for the parental PIN (the PIN pad). Answers true for a correct PIN, and at
// once when no PIN is set.
class PinPrompter {
public:
  virtual ~PinPrompter() = default;
  virtual platform::Task<bool> verify(QPointer<QObject> context, QString title) = 0;
};

class ParentalGuard : public QObject {
  Q_OBJECT

public:
  static constexpr qint64 kUnlockWindowMs = 1'200'000;

  // The process-wide guard over ParentalService::instance().
  static ParentalGuard& instance();
  explicit ParentalGuard(ParentalService& service, QObject* parent = nullptr);
  ~ParentalGuard() override;

  void setPinPrompter(std::shared_ptr<PinPrompter> prompter);
  // The prompt's title in the application's language (the application sets it; none before).
  void setPromptTitle(std::function<QString()> title);

  // Runs ParentalService::init; the first call also follows the service's revision. A
  // tracker given here is followed from then on (it replaces an earlier one).
  void init(platform::LifecycleTracker* lifecycle = nullptr);

  int revision() const { return _revision; }
  int lockEpoch() const { return _lockEpoch; }

  // ---- queries --------------------------------------------------------------------------
  bool pinSet() const;
  bool unlocked();
  bool restricting();
  bool isBlocked(const std::optional<QString>& category, const QString& name);
  bool isCategoryBlocked(const std::optional<QString>& category);
  bool isHidden(const Channel& item);
  static bool isUnverifiedId(const QString& id);
  static bool isUnverifiedEntry(const Channel& entry);
  static bool isLegacyEpisode(const Channel& item);
  static bool isLegacyEpisodeFields(const std::optional<QString>& group, const QString& id, const QString& name,
                                    const QString& type);
  bool isHiddenEntry(const Channel& entry);
  bool isProtected(const std::optional<QString>& category, const QString& name) const;
  bool isProtectedEntry(const std::optional<QString>& group, const QString& id, const QString& name,
                        const QString& type) const;
  // The list without the items hidden now; the same list object when nothing is hidden.
  // Remembered per list object until the revision changes. Both lists are held weakly: a
  // filtered copy lives only as long as its users, so a replaced list leaves nothing behind.
  ChannelListPtr filterVisible(const ChannelListPtr& list);

  // ---- actions --------------------------------------------------------------------------
  platform::Task<bool> ensureAllowed(QPointer<QObject> context, std::optional<QString> category, QString name);
  platform::Task<bool> ensureAllowedResolved(QPointer<QObject> context, Channel item, bool categoryVerified);
  platform::Task<bool> ensureAllowedEntry(QPointer<QObject> context, Channel entry);
  void markUnlocked();
  void lockNow();
  void didChangeAppLifecycleState(platform::AppLifecycleState state);

  int memoSize() const { return int(_memo.size()); }  // test hook

signals:
  void revisionChanged(int revision);

private:
  struct FilterMemo {
    std::weak_ptr<const ChannelList> list;
    int revision = 0;
    qsizetype length = 0;
    bool same = false;                              // the result is the list itself
    std::weak_ptr<const ChannelList> filtered;      // otherwise the filtered copy
  };

  bool categoryBlocked(const std::optional<QString>& category) const;
  static bool nameAdult(const QString& name);
  void bumpRevision();
  void noteExpired();
  void onTimerEnd();
  void onServiceRevision();
  platform::Task<bool> prompt(QPointer<QObject> context);
  platform::Task<void> runPrompt(QPointer<QObject> context, std::shared_ptr<QPromise<bool>> promise);

  ParentalService& _service;
  std::shared_ptr<PinPrompter> _prompter;
  std::function<QString()> _promptTitle;
  int _revision = 0;
  int _lockEpoch = 0;
  std::optional<qint64> _unlockAtMs;  // monotonic
  bool _expiryNoted = false;
  platform::Timer _windowTimer;
  bool _registered = false;
  std::optional<QFuture<bool>> _pending;
  std::unordered_map<const ChannelList*, FilterMemo> _memo;
  QPointer<platform::LifecycleTracker> _lifecycle;
  int _lifecycleObserver = 0;
};

}  // namespace ombrix
