#pragma once
// The native-player side of a host that has none (this desktop, the Windows host): the method
// channel answers every call "not implemented" and the event channel refuses to stream, so no
// hello ever comes. The bridge turns that into "missing-plugin" for every call and "no-hello"
// for a create after its 2 s wait.
#include "channels/binary_messenger.h"
#include "channels/standard_codec.h"

#include <QPointer>

namespace ombrix {

class NoNativeMedia3 {
public:
  explicit NoNativeMedia3(channels::BinaryMessenger& messenger);
  ~NoNativeMedia3();
  NoNativeMedia3(const NoNativeMedia3&) = delete;
  NoNativeMedia3& operator=(const NoNativeMedia3&) = delete;

  static channels::MethodResult handle(const channels::MethodCall& call);

private:
  QPointer<channels::BinaryMessenger> _messenger;
};

}  // namespace ombrix
