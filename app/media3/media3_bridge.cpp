/*
 * Carries player commands to the native side over a method channel and brings its events back as
 * signals. Live commands go through invokeLive, which turns channel failures into exceptions; VOD
 * commands go through invokeVod, which wraps it and maps error codes. Creating a session first
 * waits for the native hello event, with a time limit, and the event stream is subscribed again if
 * nobody is listening. After a wait the code checks that the bridge still exists, since it may be
 * destroyed meanwhile.
 */
#include "media3/media3_bridge.h"

#include <QCoreApplication>
#include <algorithm>
#include <coroutine>

#include "channels/channel_names.h"
#include "channels/event_channel.h"
#include "channels/method_channel.h"
#include "media3/media3_wire.h"
#include "platform/log.h"
#include "platform/timer.h"

namespace ombrix {

namespace {

QVariantMap headerMap(const QMap<QString, QString>& headers) {
  QVariantMap out;
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) out.insert(it.key(), it.value());
  return out;
}

QVariantMap sessionArgs(int sessionId) { return {{QStringLiteral("sessionId"), sessionId}}; }

QString channelName() { return QString::fromLatin1(channels::kMedia3Channel); }

}  // namespace

// ---- records and errors -----------------------------------------------------------------------

QVariantMap Media3OpenArgs::toMap() const {
  return {{QStringLiteral("sessionId"), sessionId}, {QStringLiteral("openId"), openId},
          {QStringLiteral("url"), url},             {QStringLiteral("userAgent"), userAgent},
          {QStringLiteral("headers"), headerMap(headers)}, {QStringLiteral("mediaType"), mediaType},
          {QStringLiteral("muted"), muted}};
}

// Extends the live map, so both kinds of open share the base keys; "live" set to false is what
// marks this one. A negative start is sent as 0.
QVariantMap Media3VodOpenArgs::toMap() const {
  QVariantMap m = Media3OpenArgs::toMap();
  m.insert(QStringLiteral("startPositionMs"), std::max<qint64>(startPositionMs, 0));
  m.insert(QStringLiteral("playWhenReady"), playWhenReady);
  m.insert(QStringLiteral("loadRetry"), loadRetry);
  m.insert(QStringLiteral("live"), false);
  return m;
}

// Leaves out the url and the headers. The start is printed as given, so -500 shows as -500 here
// although toMap sends 0.
QString Media3VodOpenArgs::toString() const {
  return QStringLiteral("Media3VodOpenArgs(sid=%1, oid=%2, %3, start=%4ms)")
      .arg(sessionId)
      .arg(openId)
      .arg(media3Token(mediaType, 16))
      .arg(startPositionMs);
}

Media3Unavailable::Media3Unavailable(QString reason)
    : std::runtime_error(("Media3Unavailable(" + reason + ")").toStdString()), _reason(std::move(reason)) {}

QString Media3Unavailable::toString() const { return QStringLiteral("Media3Unavailable(") + _reason + u')'; }

// The base class is initialised first, so the text is composed before the moves empty both
// strings. Only what() is redacted; _code and _message keep the text as received.
Media3PlatformError::Media3PlatformError(QString code, QString message)
    : std::runtime_error(platform::redact(code + QStringLiteral(": ") + message).toStdString()),
      _code(std::move(code)),
      _message(std::move(message)) {}

const QStringList& Media3VodException::knownCodes() {
  static const QStringList kCodes = {
      QStringLiteral("NOT_VOD"),       QStringLiteral("NOT_SEEKABLE"), QStringLiteral("STALE_TRACKS"),
      QStringLiteral("UNSUPPORTED_TRACK"), QStringLiteral("MODE_MISMATCH"), QStringLiteral("NO_SESSION"),
      QStringLiteral("BAD_ARGS"),      QStringLiteral("OPEN_FAILED"),  QStringLiteral("INTERNAL")};
  return kCodes;
}

// Listed codes pass unchanged. Others are reduced by media3Token, and if nothing is left of them
// the code becomes INTERNAL, so callers do not get an empty code.
QString Media3VodException::mapCode(const QString& nativeCode) {
  if (knownCodes().contains(nativeCode)) return nativeCode;
  const QString token = media3Token(nativeCode, 24);
  return token.isEmpty() ? QStringLiteral("INTERNAL") : token;
}

Media3VodException::Media3VodException(QString code)
    : std::runtime_error(("Media3VodException(" + code + ")").toStdString()), _code(std::move(code)) {}

QString Media3VodException::toString() const { return QStringLiteral("Media3VodException(") + _code + u')'; }

// ---- the hello gate -----------------------------------------------------------------------------

// One create waiting for the first hello; the first of the hello, the time limit and the
// bridge's end decides it. The waiter resumes on a later turn of the loop.
struct MethodChannelMedia3Bridge::HelloWait {
  bool done = false;
  bool opened = false;
  std::coroutine_handle<> waiter;

  // The first call decides and later ones do nothing, so a time limit that fires after the hello
  // cannot turn success into failure.
  void finish(bool ok) {
    if (done) return;
    done = true;
    opened = ok;
    // The handle is taken out before use, so it is resumed at most once. Queueing keeps the waiter
    // from running inside the event dispatch or the bridge's destructor, which may be what called
    // finish.
    if (auto h = std::exchange(waiter, {}))
      QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
  }
};

namespace {

// Not an aggregate on purpose (GCC 12 and awaiter temporaries); always a named local.
template <class Wait>
class HelloAwaiter {
public:
  explicit HelloAwaiter(std::shared_ptr<Wait> wait) : _wait(std::move(wait)) {}
  // If the wait was decided before the co_await, the coroutine goes on without suspending; finish
  // would not resume it later.
  bool await_ready() const noexcept { return _wait->done; }
  void await_suspend(std::coroutine_handle<> h) noexcept { _wait->waiter = h; }
  bool await_resume() const noexcept { return _wait->opened; }

private:
  // Shared with the bridge's list and the timer, so the result is still readable after the bridge
  // is gone.
  std::shared_ptr<Wait> _wait;
};

}  // namespace

// ---- the bridge ---------------------------------------------------------------------------------

MethodChannelMedia3Bridge::MethodChannelMedia3Bridge(channels::BinaryMessenger* messenger, QObject* parent)
    : QObject(parent), _messenger(messenger) {
  subscribe();
}

MethodChannelMedia3Bridge::~MethodChannelMedia3Bridge() {
  // Pending creates are released as failed. They resume on a later turn, find their guarded
  // pointer null and throw Media3Unavailable, instead of staying suspended for ever.
  auto waits = std::move(_helloWaits);
  for (const auto& w : waits) w->finish(false);
}

namespace {
// Returns the pointer by reference, so instance and attach can fill the same slot while
// nativeSideAnnounced can look without creating a bridge.
MethodChannelMedia3Bridge*& processBridge() {
  static MethodChannelMedia3Bridge* bridge = nullptr;
  return bridge;
}
}  // namespace

MethodChannelMedia3Bridge& MethodChannelMedia3Bridge::instance() {
  auto*& bridge = processBridge();
  // Without a messenger the constructor's subscribe returns at once; the subscription is made when
  // attach supplies one.
  if (!bridge) bridge = new MethodChannelMedia3Bridge(nullptr);  // lives until exit
  return *bridge;
}

bool MethodChannelMedia3Bridge::nativeSideAnnounced() {
  const MethodChannelMedia3Bridge* bridge = processBridge();
  return bridge && bridge->_helloSeen;
}

void MethodChannelMedia3Bridge::attach(channels::BinaryMessenger* messenger) {
  auto*& bridge = processBridge();
  if (!bridge) {
    bridge = new MethodChannelMedia3Bridge(messenger);  // lives until exit
    return;
  }
  bridge->rebind(messenger);
}

void MethodChannelMedia3Bridge::rebind(channels::BinaryMessenger* messenger) {
  // The same messenger again keeps the present subscription instead of adding another.
  if (_messenger == messenger) return;
  _messenger = messenger;
  subscribe();
}

void MethodChannelMedia3Bridge::subscribe() {
  if (!_messenger) return;
  QPointer<MethodChannelMedia3Bridge> self(this);
  const channels::EventChannel events(QString::fromLatin1(channels::kMedia3EventChannel), _messenger.data());
  channels::EventChannel::Listener listener;
  // The listener is owned by the channel side and may outlive the bridge, hence the guarded
  // pointer.
  listener.onEvent = [self](const QVariant& value) {
    if (self) self->dispatch(value);
  };
  // Stream errors are ignored and the subscription stays; so is a refused subscription (a host
  // without the native player never sends anything).
  listener.onError = [](const QString&, const QString&) {};
  listener.onSubscribed = [self](bool accepted) {
    if (self) {
      self->_subscribing = false;
      self->_listening = accepted;
    }
    if (!accepted) platform::logLine("Media3", QStringLiteral("no native event stream on this host"), platform::LogLevel::Debug);
  };
  // Both flags are set before listen, so an answer that arrives during the call is not
  // overwritten. While _subscribing is true, create does not subscribe a second time.
  _subscribing = true;
  _listening = false;
  events.listen(std::move(listener));
}

// Each raw value is offered to both parsers, so one event can give a VOD signal and a live one.
void MethodChannelMedia3Bridge::dispatch(const QVariant& raw) {
  QPointer<MethodChannelMedia3Bridge> self(this);
  if (const auto vod = parseMedia3VodEvent(raw)) emit vodEvent(*vod);
  // A vodEvent handler may have destroyed the bridge, so nothing of it may be touched before this
  // check.
  if (!self) return;
  const auto live = parseMedia3Event(raw);
  if (!live) return;
  // The gate opens before the signal, so handlers of the hello event already see the native side
  // as announced. Waiting creates still resume later, because finish queues them.
  if (live->is<Media3Hello>()) openHelloGate();
  emit event(*live);
}

void MethodChannelMedia3Bridge::openHelloGate() {
  if (_helloSeen) return;
  // Set before the waits are released, so a create that starts from now on skips waiting.
  _helloSeen = true;
  auto waits = std::move(_helloWaits);
  _helloWaits.clear();
  for (const auto& w : waits) w->finish(true);
}

platform::Task<bool> MethodChannelMedia3Bridge::waitForHello() {
  if (_helloSeen) co_return true;
  // Waits that ran out of time stay in the list until the next call sweeps them here.
  std::erase_if(_helloWaits, [](const std::shared_ptr<HelloWait>& w) { return w->done; });
  auto wait = std::make_shared<HelloWait>();
  _helloWaits.push_back(wait);
  // The timer keeps its own share of the wait; if the hello came first, its finish(false) has no
  // effect.
  platform::Timer::singleShot(kHelloWaitMs, this, [wait] { wait->finish(false); });
  HelloAwaiter<HelloWait> awaiter(wait);
  // The bridge may be gone when this resumes, so what follows uses locals only.
  const bool opened = co_await awaiter;
  co_return opened;
}

platform::Task<QVariant> MethodChannelMedia3Bridge::invokeLive(QString method, QVariant arguments) {
  // No time limit here: the controllers bound every call themselves.
  const channels::MethodChannel channel(channelName(), _messenger.data());
  auto calling = channel.invoke(method, std::move(arguments), 0);
  channels::MethodResult result = co_await calling;
  // A missing handler means there is no native player and throws Media3Unavailable; an error reply
  // means the player refused and throws Media3PlatformError. Callers can tell the two apart by
  // type.
  switch (result.kind) {
    case channels::MethodResult::Kind::NotImplemented: throw Media3Unavailable(QStringLiteral("missing-plugin"));
    case channels::MethodResult::Kind::Error:
      platform::logLine("Media3", QStringLiteral("%1 failed: %2 %3")
                                      .arg(media3Token(method, 24), media3Token(result.errorCode, 24),
                                           media3Token(result.errorMessage, 120)),
                        platform::LogLevel::Warning);
      throw Media3PlatformError(result.errorCode, result.errorMessage);
    case channels::MethodResult::Kind::Success: break;
  }
  QVariant value = std::move(result.value);
  co_return value;
}

// Only Media3PlatformError is translated. Media3Unavailable passes through unchanged, so VOD
// callers must be ready for both types. A NO_SESSION reply, for example, arrives as
// Media3VodException with that same code.
platform::Task<QVariant> MethodChannelMedia3Bridge::invokeVod(QString method, QVariant arguments) {
  QString code;
  try {
    auto calling = invokeLive(std::move(method), std::move(arguments));
    QVariant value = co_await calling;
    co_return value;
  } catch (const Media3PlatformError& e) {
    code = Media3VodException::mapCode(e.code());
  }
  throw Media3VodException(code);
}

platform::Task<Media3Created> MethodChannelMedia3Bridge::create(QVariantMap args) {
  QPointer<MethodChannelMedia3Bridge> self(this);
  // A native side registered after the last subscription (it refused or was not there yet)
  // has never seen a listener, so it never says hello: ask again before waiting for it.
  if (!_helloSeen && !_listening && !_subscribing) subscribe();
  if (!_helloSeen) {
    auto waiting = waitForHello();
    const bool opened = co_await waiting;
    // Checked before the outcome, because invokeLive below reads the messenger from the bridge.
    if (!self) throw Media3Unavailable(QStringLiteral("missing-plugin"));
    if (!opened) throw Media3Unavailable(QStringLiteral("no-hello"));
  }
  auto calling = invokeLive(QStringLiteral("create"), args);
  const QVariant reply = co_await calling;
  if (reply.isNull()) throw Media3PlatformError(QStringLiteral("CREATE_FAILED"), QStringLiteral("create returned no session"));
  // A reply that is not a map becomes an empty one, so both ids are missing and it ends in the
  // malformed error below.
  const QVariantMap m = reply.typeId() == QMetaType::QVariantMap ? reply.toMap() : QVariantMap();
  const auto sid = media3wire::intOrNull(m.value(QStringLiteral("sessionId")));
  const auto tid = media3wire::intOrNull(m.value(QStringLiteral("textureId")));
  if (!sid || !tid) throw Media3PlatformError(QStringLiteral("CREATE_FAILED"), QStringLiteral("create reply malformed"));
  Media3Created created{*sid, *tid, media3wire::toInt(m.value(QStringLiteral("graveyard")))};
  co_return created;
}

platform::Task<void> MethodChannelMedia3Bridge::open(Media3OpenArgs args) {
  auto calling = invokeLive(QStringLiteral("open"), args.toMap());
  co_await calling;
}

platform::Task<void> MethodChannelMedia3Bridge::stop(int sessionId) {
  auto calling = invokeLive(QStringLiteral("stop"), sessionArgs(sessionId));
  co_await calling;
}

// The volume is sent as given, with no clamping here.
platform::Task<void> MethodChannelMedia3Bridge::setVolume(int sessionId, double volume) {
  QVariantMap args = sessionArgs(sessionId);
  args.insert(QStringLiteral("volume"), volume);
  auto calling = invokeLive(QStringLiteral("setVolume"), args);
  co_await calling;
}

platform::Task<Media3TeardownInfo> MethodChannelMedia3Bridge::dispose(int sessionId) {
  auto calling = invokeLive(QStringLiteral("dispose"), sessionArgs(sessionId));
  const QVariant reply = co_await calling;
  Media3TeardownInfo info;
  // An empty reply is read as a session that was already disposed of, not as an error.
  if (reply.isNull()) {
    info.already = true;
    co_return info;
  }
  const QVariantMap m = reply.typeId() == QMetaType::QVariantMap ? reply.toMap() : QVariantMap();
  info.ms = media3wire::toInt64(m.value(QStringLiteral("ms")));
  info.timedOut = media3wire::toFlag(m.value(QStringLiteral("timedOut")));
  info.already = media3wire::toFlag(m.value(QStringLiteral("already")));
  co_return info;
}

// Calls the same native "open" as the live path; the difference lies in the map from toMap and in
// the error type.
platform::Task<void> MethodChannelMedia3Bridge::openVod(Media3VodOpenArgs args) {
  auto calling = invokeVod(QStringLiteral("open"), args.toMap());
  co_await calling;
}

platform::Task<void> MethodChannelMedia3Bridge::play(int sessionId) {
  auto calling = invokeVod(QStringLiteral("play"), sessionArgs(sessionId));
  co_await calling;
}

platform::Task<void> MethodChannelMedia3Bridge::pause(int sessionId) {
  auto calling = invokeVod(QStringLiteral("pause"), sessionArgs(sessionId));
  co_await calling;
}

platform::Task<void> MethodChannelMedia3Bridge::seekTo(int sessionId, qint64 positionMs, QString mode) {
  QVariantMap args = sessionArgs(sessionId);
  args.insert(QStringLiteral("positionMs"), std::max<qint64>(positionMs, 0));
  // An unrecognised mode is left out of the arguments instead of being sent or refused; the seek
  // itself still goes ahead. A negative position has been raised to 0 above.
  if (mode == u"exact" || mode == u"closestSync" || mode == u"previousSync") args.insert(QStringLiteral("mode"), mode);
  auto calling = invokeVod(QStringLiteral("seekTo"), args);
  co_await calling;
}

// A refusal such as STALE_TRACKS or UNSUPPORTED_TRACK reaches the caller as the code of a
// Media3VodException.
platform::Task<void> MethodChannelMedia3Bridge::selectAudioTrack(int sessionId, int group, int index, int rev) {
  QVariantMap args = sessionArgs(sessionId);
  args.insert(QStringLiteral("group"), group);
  args.insert(QStringLiteral("index"), index);
  args.insert(QStringLiteral("rev"), rev);
  auto calling = invokeVod(QStringLiteral("selectAudioTrack"), args);
  co_await calling;
}

// Takes the same arguments as the audio call; only the method name tells the native side which
// kind of track is meant.
platform::Task<void> MethodChannelMedia3Bridge::selectTextTrack(int sessionId, int group, int index, int rev) {
  QVariantMap args = sessionArgs(sessionId);
  args.insert(QStringLiteral("group"), group);
  args.insert(QStringLiteral("index"), index);
  args.insert(QStringLiteral("rev"), rev);
  auto calling = invokeVod(QStringLiteral("selectTextTrack"), args);
  co_await calling;
}

// Sends just the session and the flag, with no track, so choosing a text track remains a separate
// call.
platform::Task<void> MethodChannelMedia3Bridge::setTextEnabled(int sessionId, bool enabled) {
  QVariantMap args = sessionArgs(sessionId);
  args.insert(QStringLiteral("enabled"), enabled);
  auto calling = invokeVod(QStringLiteral("setTextEnabled"), args);
  co_await calling;
}

}  // namespace ombrix
