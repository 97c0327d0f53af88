#include "media3/no_native_media3.h"

#include "channels/channel_names.h"
#include "channels/method_channel.h"
#include "media3/media3_events.h"
#include "platform/log.h"

namespace ombrix {

NoNativeMedia3::NoNativeMedia3(channels::BinaryMessenger& messenger) : _messenger(&messenger) {
  channels::MethodChannel methods(QString::fromLatin1(channels::kMedia3Channel), &messenger);
  methods.setMethodCallHandler(&NoNativeMedia3::handle);
  // "listen" and "cancel" of the event channel are not implemented either: no stream, no hello.
  channels::MethodChannel events(QString::fromLatin1(channels::kMedia3EventChannel), &messenger);
  events.setMethodCallHandler(&NoNativeMedia3::handle);
}

NoNativeMedia3::~NoNativeMedia3() {
  if (!_messenger) return;
  _messenger->setMessageHandler(QString::fromLatin1(channels::kMedia3Channel), {});
  _messenger->setMessageHandler(QString::fromLatin1(channels::kMedia3EventChannel), {});
}

channels::MethodResult NoNativeMedia3::handle(const channels::MethodCall& call) {
  // The method name only: arguments carry stream URLs and headers.
  platform::logLine("Media3", QStringLiteral("no native player here: %1").arg(media3Token(call.method, 32)),
                    platform::LogLevel::Debug);
  return channels::MethodResult::notImplemented();
}

}  // namespace ombrix
