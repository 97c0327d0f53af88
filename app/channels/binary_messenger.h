#pragma once
// Byte messages between the application and native code over named channels. The host
// and the application share one messenger; every delivery and every reply runs on the
// messenger's thread on a later turn of its event loop, never inside the caller's stack.
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>

namespace ombrix::channels {

// Called once with the reply bytes; empty bytes mean "not implemented".
using BinaryReply = std::function<void(const QByteArray& reply)>;
using BinaryHandler = std::function<void(const QByteArray& message, BinaryReply reply)>;

class BinaryMessenger : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~BinaryMessenger() override = default;

  // A channel without a handler replies with empty bytes.
  virtual void send(const QString& channel, const QByteArray& message, BinaryReply reply) = 0;
  // Replaces the channel's handler; an empty handler removes it.
  virtual void setMessageHandler(const QString& channel, BinaryHandler handler) = 0;
  virtual bool hasHandler(const QString& channel) const = 0;
};

class LocalMessenger final : public BinaryMessenger {
  Q_OBJECT
public:
  using BinaryMessenger::BinaryMessenger;

  void send(const QString& channel, const QByteArray& message, BinaryReply reply) override;
  void setMessageHandler(const QString& channel, BinaryHandler handler) override;
  bool hasHandler(const QString& channel) const override;

private:
  QHash<QString, BinaryHandler> _handlers;
};

}  // namespace ombrix::channels
