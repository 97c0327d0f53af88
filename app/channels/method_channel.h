#pragma once
// A named method channel with the standard method-call encoding. Calls never throw: a
// missing handler gives NotImplemented, a time-out an Error with the code "timeout".
#include "channels/binary_messenger.h"
#include "channels/standard_codec.h"

#include <QPointer>
#include <qcoro/qcorotask.h>

namespace ombrix::channels {

class MethodChannel {
public:
  static constexpr int kDefaultTimeoutMs = 10000;

  MethodChannel(QString name, BinaryMessenger* messenger);

  const QString& name() const { return _name; }

  // Handler side: one call at a time on the messenger's thread. An empty handler
  // removes the channel's handler.
  using Handler = std::function<MethodResult(const MethodCall& call)>;
  void setMethodCallHandler(Handler handler);

  // Calling side. timeoutMs <= 0 waits without limit.
  void invokeMethod(const QString& method, const QVariant& arguments,
                    std::function<void(MethodResult)> done, int timeoutMs = kDefaultTimeoutMs) const;
  QCoro::Task<MethodResult> invoke(QString method, QVariant arguments = {},
                                   int timeoutMs = kDefaultTimeoutMs) const;

private:
  QString _name;
  QPointer<BinaryMessenger> _messenger;
};

}  // namespace ombrix::channels
