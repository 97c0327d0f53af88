/*
 * Reads the four lab settings into one in-memory state and sends a single message with test flags
 * to the native side. Loading replaces missing, unknown or unreadable values with defaults, then
 * raises the revision, notifies listeners and triggers the message. The messenger must be set
 * before the load, because the first send attempt uses up the only one even when there is no
 * messenger.
 */
#include "services/playback/player_lab.h"

#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <optional>

#include "channels/channel_names.h"
#include "channels/method_channel.h"
#include "platform/async_event.h"
#include "services/storage/storage_service.h"

namespace ombrix {

namespace {

struct LabState {
  // These starting values match the fallbacks in PlayerLab::load; keep the two in step.
  LabTeardown teardown = LabTeardown::contain;
  LabVideoPath videoPath = LabVideoPath::standard;
  LabSurface surface = LabSurface::imageReader;
  bool overlay = true;
  int revision = 0;
};

LabState& labState() {
  static LabState s;
  return s;
}

struct LabNativeState {
  // The messenger is not owned. QPointer turns null when it is destroyed, which setTestFlags
  // checks before sending.
  QPointer<channels::BinaryMessenger> messenger;
  bool sent = false;
};

LabNativeState& labNativeState() {
  static LabNativeState s;
  return s;
}

// These names are compared with the stored texts and also form the toString results, so renaming
// one makes an existing stored value fall back to the default.
const char* labMemberName(LabTeardown v) { return v == LabTeardown::normal ? "normal" : "contain"; }
const char* labMemberName(LabVideoPath v) { return v == LabVideoPath::gpu ? "gpu" : "standard"; }
const char* labMemberName(LabSurface v) { return v == LabSurface::surfaceTexture ? "surfaceTexture" : "imageReader"; }

// The member whose name is the stored text exactly; the default otherwise.
template <class E>
E readLabMember(const std::function<std::optional<QString>()>& read, std::initializer_list<E> members, E fallback) {
  // A missing value, an unknown text and a throwing read all end in the fallback. The comparison
  // is case-sensitive: "gpu" selects the GPU path, "GPU" gives standard.
  try {
    const std::optional<QString> stored = read();
    if (!stored) return fallback;
    for (E m : members)
      if (*stored == QLatin1String(labMemberName(m))) return m;
  } catch (const std::exception&) {
  }
  return fallback;
}

// Shared by the waiting coroutine and the reply handler, so the event exists for as long as either
// still holds it.
struct LabCallState {
  AsyncEvent done;
};

}  // namespace

PlayerLab& PlayerLab::instance() {
  static PlayerLab* notifier = new PlayerLab();  // lives until exit
  return *notifier;
}

void PlayerLab::load() {
  LabState& s = labState();
  StorageService& store = StorageService::instance();
  s.teardown = readLabMember<LabTeardown>([&] { return store.getPlayerLabTeardown(); },
                                          {LabTeardown::normal, LabTeardown::contain}, LabTeardown::contain);
  s.videoPath = readLabMember<LabVideoPath>([&] { return store.getPlayerLabPath(); },
                                            {LabVideoPath::standard, LabVideoPath::gpu}, LabVideoPath::standard);
  s.surface = readLabMember<LabSurface>([&] { return store.getPlayerLabSurface(); },
                                        {LabSurface::imageReader, LabSurface::surfaceTexture}, LabSurface::imageReader);
  try {
    s.overlay = store.getPlayerLabOverlay().value_or(true);
  } catch (const std::exception&) {
    s.overlay = true;
  }
  // Raised after all four settings are in place, so a slot on revisionChanged reads the new values
  // together.
  ++s.revision;
  emit instance().revisionChanged(s.revision);
  // The task is not awaited, so loading does not wait for the native answer.
  LabNative::setTestFlags();
}

LabTeardown PlayerLab::teardown() { return labState().teardown; }
LabVideoPath PlayerLab::videoPath() { return labState().videoPath; }
LabSurface PlayerLab::surface() { return labState().surface; }
bool PlayerLab::overlay() { return labState().overlay; }
int PlayerLab::revision() { return labState().revision; }

QString PlayerLab::toString(LabTeardown v) { return QStringLiteral("LabTeardown.") + QLatin1String(labMemberName(v)); }
QString PlayerLab::toString(LabVideoPath v) { return QStringLiteral("LabVideoPath.") + QLatin1String(labMemberName(v)); }
QString PlayerLab::toString(LabSurface v) { return QStringLiteral("LabSurface.") + QLatin1String(labMemberName(v)); }

// Puts the defaults and revision 0 back without emitting revisionChanged.
void PlayerLab::resetForTests() { labState() = LabState(); }

void LabNative::setMessenger(channels::BinaryMessenger* messenger) { labNativeState().messenger = messenger; }

platform::Task<void> LabNative::setTestFlags() {
  LabNativeState& s = labNativeState();
  if (s.sent) co_return;
  // Set before the messenger check and before the wait, so a second call returns at once even
  // while the first is still waiting.
  s.sent = true;
  if (!s.messenger) co_return;
  const auto call = std::make_shared<LabCallState>();
  const channels::MethodChannel channel(QString::fromLatin1(channels::kDeviceChannel), s.messenger);
  QVariantMap flags;
  // Both flags are constants and do not follow the loaded settings; a stored "surfaceTexture"
  // surface does not change this message.
  flags.insert(QStringLiteral("surfaceTexture"), false);
  flags.insert(QStringLiteral("verbose"), false);
  // The answer (true, an error or "not implemented") changes nothing here.
  channel.invokeMethod(QStringLiteral("setTestFlags"), flags, [call](channels::MethodResult) { call->done.set(); },
                       kTimeoutMs);
  // Ends when the reply handler sets the event. The 3000 ms limit is passed to invokeMethod; the
  // wait has none of its own.
  co_await call->done.wait();
}

void LabNative::resetForTests() {
  LabNativeState& s = labNativeState();
  // Allows one more send; the messenger stays as it was set.
  s.sent = false;
}

}  // namespace ombrix
