#pragma once
// A named stream of values from native code to the application. The application subscribes
// with "listen" (and ends with "cancel") as method calls on the channel; the native side then
// sends each value, as a method-result envelope, on the channel's sink: success for a value,
// error for a stream error, the empty envelope for the end of the stream. Both sides run on
// the messenger's thread.
#include "channels/binary_messenger.h"
#include "channels/standard_codec.h"

#include <QPointer>
#include <functional>
#include <memory>

namespace ombrix::channels {

class EventChannel {
public:
  EventChannel(QString name, BinaryMessenger* messenger);

  const QString& name() const { return _name; }
  // Where the native side delivers the values of this channel.
  static QString sinkName(const QString& name);

  // ---- application side ----
  struct Listener {
    std::function<void(const QVariant& value)> onEvent;
    std::function<void(const QString& code, const QString& message)> onError;  // may be empty
    std::function<void()> onEnd;                                              // may be empty
    // Called once with whether the native side accepted "listen"; may be empty.
    std::function<void(bool accepted)> onSubscribed;
  };
  // Installs the sink first and then asks for the stream, so no value sent in answer to
  // "listen" is lost. A later listen replaces the earlier listener.
  void listen(Listener listener) const;
  // Removes the sink and tells the native side.
  void cancel() const;

  // ---- native side ----
  class Sink {
  public:
    Sink(QString sinkName, QPointer<BinaryMessenger> messenger);
    void success(const QVariant& value) const;
    void error(const QString& code, const QString& message = {}) const;
    void endOfStream() const;

  private:
    void post(const QByteArray& envelope) const;
    QString _sinkName;
    QPointer<BinaryMessenger> _messenger;
  };
  struct StreamHandler {
    // Answer of "listen": empty for success, else an error code.
    std::function<QString(std::shared_ptr<Sink> sink)> onListen;
    std::function<void()> onCancel;  // may be empty
  };
  // An empty onListen removes the handler (every "listen" is then "not implemented").
  void setStreamHandler(StreamHandler handler) const;

private:
  QString _name;
  QPointer<BinaryMessenger> _messenger;
};

}  // namespace ombrix::channels
