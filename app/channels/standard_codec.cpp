/*
 * Turns QVariants into tagged bytes and back, and builds method calls and result envelopes from
 * those values. writeValue and readValue do the work, calling themselves for lists and maps; the
 * method codec puts several values into one buffer and passes a single position through the reads.
 * Padding is counted from the start of that buffer, so a value can't be encoded on its own and
 * pasted in later. Reading checks lengths before it allocates, and the outer decoders accept only
 * input that is used up to its last byte.
 */
#include "channels/standard_codec.h"

#include <QStringList>
#include <QtEndian>
#include <cstring>
#include <limits>

namespace ombrix::channels {
namespace {

// The first byte of a value. writeValue doesn't emit kLargeInt or the typed numeric lists; they
// are only read, so a decoded typed list goes out again as a kList.
enum Tag : quint8 {
  kNull = 0, kTrue = 1, kFalse = 2, kInt32 = 3, kInt64 = 4, kLargeInt = 5, kFloat64 = 6,
  kString = 7, kUint8List = 8, kInt32List = 9, kInt64List = 10, kFloat64List = 11,
  kList = 12, kMap = 13, kFloat32List = 14,
};

// The outermost value has depth 0, so 64 levels below it are read and the next is refused. This
// bounds the recursion of readValue.
constexpr int kMaxDepth = 64;

template <typename T>
void writeRaw(QByteArray& out, T v) {
  T le = qToLittleEndian(v);
  out.append(reinterpret_cast<const char*>(&le), sizeof(T));
}

// Sizes up to 253 take one byte; 254 and 255 announce a two-byte or four-byte size. So 253 is the
// byte 253, 254 becomes 254 followed by FE 00, and 65536 becomes 255 followed by four bytes.
void writeSize(QByteArray& out, quint32 size) {
  if (size < 254) {
    out.append(char(size));
  } else if (size <= 0xffff) {
    out.append(char(254));
    writeRaw<quint16>(out, quint16(size));
  } else {
    out.append(char(255));
    writeRaw<quint32>(out, size);
  }
}

// Pads with zeros up to a multiple of alignment. A lone double has its tag at 0, seven zeros and
// its number at 8; behind a result's kind byte the tag is at 1 and six zeros follow. Reader::align
// must skip the same count.
void writeAlignment(QByteArray& out, int alignment) {
  const qsizetype mod = out.size() % alignment;
  if (mod != 0) out.append(QByteArray(alignment - mod, '\0'));
}

// Picks the width by value: an unsigned 3000000000 doesn't fit in 32 signed bits, goes out as
// kInt64 and comes back as qlonglong.
void writeInt(QByteArray& out, qint64 v) {
  if (v >= std::numeric_limits<qint32>::min() && v <= std::numeric_limits<qint32>::max()) {
    out.append(char(kInt32));
    writeRaw<qint32>(out, qint32(v));
  } else {
    out.append(char(kInt64));
    writeRaw<qint64>(out, v);
  }
}

// Cursor over the input. pos is the caller's variable, so nested reads and the caller move
// together; after a failure it may stand partway through a value, and the whole decode has to be
// given up.
struct Reader {
  const QByteArray& in;
  qsizetype& pos;

  // Compares with the bytes left instead of adding n to pos, so a huge n can't overflow the sum.
  bool has(qsizetype n) const { return n >= 0 && pos <= in.size() && in.size() - pos >= n; }
  template <typename T>
  bool raw(T& v) {
    if (!has(sizeof(T))) return false;
    // Copied through memcpy because a number may start at any address, such as right after a tag.
    T le;
    std::memcpy(&le, in.constData() + pos, sizeof(T));
    v = qFromLittleEndian(le);
    pos += sizeof(T);
    return true;
  }
  bool size(quint32& v) {
    quint8 b;
    if (!raw(b)) return false;
    if (b < 254) { v = b; return true; }
    if (b == 254) { quint16 s; if (!raw(s)) return false; v = s; return true; }
    return raw(v);
  }
  bool align(int alignment) {
    const qsizetype mod = pos % alignment;
    if (mod == 0) return true;
    if (!has(alignment - mod)) return false;
    pos += alignment - mod;
    return true;
  }
  bool bytes(quint32 n, QByteArray& out) {
    if (!has(n)) return false;
    out = in.mid(pos, n);
    pos += n;
    return true;
  }
};

// T is the type on the wire and V the one stored in the QVariant, so a float list comes out as
// doubles.
template <typename T, typename V>
bool readTypedList(Reader& r, int alignment, QVariant& out) {
  quint32 n;
  if (!r.size(n) || !r.align(alignment)) return false;
  // Checked before reserve, so a large count in a short message allocates nothing; it also covers
  // each raw call in the loop, whose result is therefore not tested.
  if (!r.has(qsizetype(n) * qsizetype(sizeof(T)))) return false;
  QVariantList list;
  list.reserve(n);
  for (quint32 i = 0; i < n; ++i) {
    T v{};
    r.raw(v);
    list.append(QVariant::fromValue(V(v)));
  }
  out = list;
  return true;
}

}  // namespace

void StandardMessageCodec::writeValue(QByteArray& out, const QVariant& value) {
  if (!value.isValid() || value.typeId() == QMetaType::Nullptr) {
    out.append(char(kNull));
    return;
  }
  switch (value.typeId()) {
    case QMetaType::Bool:
      out.append(char(value.toBool() ? kTrue : kFalse));
      return;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::UInt:
      writeInt(out, value.toLongLong());
      return;
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
      // 64-bit values keep their width so the other side sees the type it was sent.
      out.append(char(kInt64));
      writeRaw<qint64>(out, value.toLongLong());
      return;
    case QMetaType::Double:
    case QMetaType::Float:
      out.append(char(kFloat64));
      writeAlignment(out, 8);
      writeRaw<double>(out, value.toDouble());
      return;
    case QMetaType::QString: {
      const QByteArray utf8 = value.toString().toUtf8();
      out.append(char(kString));
      writeSize(out, quint32(utf8.size()));
      out.append(utf8);
      return;
    }
    case QMetaType::QByteArray: {
      const QByteArray bytes = value.toByteArray();
      out.append(char(kUint8List));
      writeSize(out, quint32(bytes.size()));
      out.append(bytes);
      return;
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
      const QVariantList list = value.toList();
      out.append(char(kList));
      writeSize(out, quint32(list.size()));
      for (const QVariant& v : list) writeValue(out, v);
      return;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
      // QVariantMap is sorted by key, so a hash gives the same bytes whatever its iteration order.
      const QVariantMap map = value.toMap();
      out.append(char(kMap));
      writeSize(out, quint32(map.size()));
      for (auto it = map.cbegin(); it != map.cend(); ++it) {
        writeValue(out, it.key());
        writeValue(out, it.value());
      }
      return;
    }
    default:
      // Anything else has no wire form; it travels as null rather than as a guess.
      out.append(char(kNull));
      return;
  }
}

// Reads one value at pos and leaves pos behind it; bytes that follow are the caller's concern.
// Returns false for an unknown tag, a truncated value or too much nesting.
bool StandardMessageCodec::readValue(const QByteArray& in, qsizetype& pos, QVariant& out, int depth) {
  if (depth > kMaxDepth) return false;
  Reader r{in, pos};
  quint8 tag;
  if (!r.raw(tag)) return false;
  switch (tag) {
    case kNull: out = QVariant(); return true;
    case kTrue: out = true; return true;
    case kFalse: out = false; return true;
    case kInt32: { qint32 v; if (!r.raw(v)) return false; out = int(v); return true; }
    case kInt64: { qint64 v; if (!r.raw(v)) return false; out = qlonglong(v); return true; }
    // A large integer arrives as text and stays a QString; it is not converted to a number.
    case kLargeInt:
    case kString: {
      quint32 n; QByteArray b;
      if (!r.size(n) || !r.bytes(n, b)) return false;
      out = QString::fromUtf8(b);
      return true;
    }
    case kFloat64: { double v; if (!r.align(8) || !r.raw(v)) return false; out = v; return true; }
    case kUint8List: {
      quint32 n; QByteArray b;
      if (!r.size(n) || !r.bytes(n, b)) return false;
      out = b;
      return true;
    }
    case kInt32List: return readTypedList<qint32, int>(r, 4, out);
    case kInt64List: return readTypedList<qint64, qlonglong>(r, 8, out);
    case kFloat64List: return readTypedList<double, double>(r, 8, out);
    case kFloat32List: return readTypedList<float, double>(r, 4, out);
    case kList: {
      quint32 n;
      if (!r.size(n) || !r.has(n)) return false;  // every element takes at least one byte
      QVariantList list;
      list.reserve(n);
      for (quint32 i = 0; i < n; ++i) {
        QVariant v;
        if (!readValue(in, pos, v, depth + 1)) return false;
        list.append(v);
      }
      out = list;
      return true;
    }
    case kMap: {
      quint32 n;
      // A key and a value take at least one byte each, so a count of 3 with 5 bytes left fails
      // before the loop.
      if (!r.size(n) || !r.has(qsizetype(n) * 2)) return false;
      QVariantMap map;
      for (quint32 i = 0; i < n; ++i) {
        QVariant k, v;
        if (!readValue(in, pos, k, depth + 1) || !readValue(in, pos, v, depth + 1)) return false;
        // Keys that turn into the same text collapse and the last one wins, as with the int 1 and
        // the text "1".
        map.insert(k.toString(), v);
      }
      out = map;
      return true;
    }
    default:
      return false;
  }
}

QByteArray StandardMessageCodec::encode(const QVariant& value) {
  QByteArray out;
  writeValue(out, value);
  return out;
}

std::optional<QVariant> StandardMessageCodec::decode(const QByteArray& bytes) {
  qsizetype pos = 0;
  QVariant v;
  // Bytes left over after the value make the whole input invalid.
  if (!readValue(bytes, pos, v) || pos != bytes.size()) return std::nullopt;
  return v;
}

// Name and arguments stand back to back without a count, so decodeMethodCall has to read them in
// this order.
QByteArray StandardMethodCodec::encodeMethodCall(const MethodCall& call) {
  QByteArray out;
  StandardMessageCodec::writeValue(out, call.method);
  StandardMessageCodec::writeValue(out, call.arguments);
  return out;
}

std::optional<MethodCall> StandardMethodCodec::decodeMethodCall(const QByteArray& bytes) {
  qsizetype pos = 0;
  QVariant name, args;
  if (!StandardMessageCodec::readValue(bytes, pos, name) || name.typeId() != QMetaType::QString) {
    return std::nullopt;
  }
  if (!StandardMessageCodec::readValue(bytes, pos, args) || pos != bytes.size()) return std::nullopt;
  return MethodCall{name.toString(), args};
}

QByteArray StandardMethodCodec::encodeResult(const MethodResult& result) {
  QByteArray out;
  switch (result.kind) {
    case MethodResult::Kind::NotImplemented:
      return out;
    case MethodResult::Kind::Success:
      out.append(char(0));
      StandardMessageCodec::writeValue(out, result.value);
      return out;
    case MethodResult::Kind::Error:
      out.append(char(1));
      StandardMessageCodec::writeValue(out, result.errorCode);
      // A null message is sent as null and an empty one as empty text, so the difference survives
      // the round trip.
      StandardMessageCodec::writeValue(out, result.errorMessage.isNull() ? QVariant() : QVariant(result.errorMessage));
      StandardMessageCodec::writeValue(out, result.errorDetails);
      return out;
  }
  return out;
}

MethodResult StandardMethodCodec::decodeResult(const QByteArray& bytes) {
  if (bytes.isEmpty()) return MethodResult::notImplemented();
  const auto bad = [] { return MethodResult::error(QStringLiteral("decode_error"), QStringLiteral("malformed reply envelope")); };
  // Byte 0 is the kind; reading starts behind it but in the same buffer, which keeps the padding
  // in step with encodeResult.
  qsizetype pos = 1;
  const quint8 kind = quint8(bytes.at(0));
  if (kind == 0) {
    QVariant v;
    if (!StandardMessageCodec::readValue(bytes, pos, v) || pos != bytes.size()) return bad();
    return MethodResult::success(v);
  }
  if (kind == 1) {
    QVariant code, message, details, stacktrace;
    if (!StandardMessageCodec::readValue(bytes, pos, code) || !StandardMessageCodec::readValue(bytes, pos, message) ||
        !StandardMessageCodec::readValue(bytes, pos, details)) {
      return bad();
    }
    // Some senders append a stack trace (text or null) after the details.
    if (pos != bytes.size() && (!StandardMessageCodec::readValue(bytes, pos, stacktrace) ||
                                (stacktrace.isValid() && stacktrace.typeId() != QMetaType::QString))) {
      return bad();
    }
    if (pos != bytes.size() || code.typeId() != QMetaType::QString ||
        (message.isValid() && message.typeId() != QMetaType::QString)) {
      return bad();
    }
    return MethodResult::error(code.toString(), message.toString(), details);
  }
  return bad();
}

}  // namespace ombrix::channels
