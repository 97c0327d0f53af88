#pragma once
// The engine's standard message codec and the method-call encoding on top of it.
// Values are QVariants of these kinds: null (invalid QVariant), bool, int (int32),
// qlonglong (int64), double, QString, QByteArray, QVariantList and QVariantMap.
// Typed numeric lists on the wire decode to a QVariantList of numbers. Maps with
// non-text keys decode with their keys turned into text (QVariantMap has text keys).
#include <QByteArray>
#include <QString>
#include <QVariant>
#include <optional>

namespace ombrix::channels {

class StandardMessageCodec {
public:
  static QByteArray encode(const QVariant& value);
  // nullopt when the bytes are not one complete, well-formed value.
  static std::optional<QVariant> decode(const QByteArray& bytes);

  // Streaming forms used by the method codec.
  static void writeValue(QByteArray& out, const QVariant& value);
  static bool readValue(const QByteArray& in, qsizetype& pos, QVariant& out, int depth = 0);
};

struct MethodCall {
  QString method;
  QVariant arguments;
};

// The outcome of one method call as the calling side sees it.
struct MethodResult {
  enum class Kind { Success, Error, NotImplemented };
  Kind kind = Kind::NotImplemented;
  QVariant value;             // Success
  QString errorCode;          // Error
  QString errorMessage;       // Error
  QVariant errorDetails;      // Error

  static MethodResult success(QVariant v = {}) { return {Kind::Success, std::move(v), {}, {}, {}}; }
  static MethodResult error(QString code, QString message = {}, QVariant details = {}) {
    return {Kind::Error, {}, std::move(code), std::move(message), std::move(details)};
  }
  static MethodResult notImplemented() { return {}; }
  bool isSuccess() const { return kind == Kind::Success; }
};

class StandardMethodCodec {
public:
  static QByteArray encodeMethodCall(const MethodCall& call);
  static std::optional<MethodCall> decodeMethodCall(const QByteArray& bytes);

  // "not implemented" is the empty envelope.
  static QByteArray encodeResult(const MethodResult& result);
  // An empty envelope decodes to NotImplemented; a malformed one to an Error
  // with the code "decode_error".
  static MethodResult decodeResult(const QByteArray& bytes);
};

}  // namespace ombrix::channels
