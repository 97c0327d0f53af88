/*
 * Runs the message codecs, the method channels and the host's device and window channels against
 * each other inside one process. A LocalMessenger stands between the two ends of a channel. A
 * caller encodes a method name and arguments, the handler registered under the channel name
 * answers, and the reply comes back through the event loop as a MethodResult. The tests therefore
 * have to turn that loop, with QCoro::waitFor or processEvents, before they look at a result. The
 * codec tests need no loop and work on bytes directly.
 */
#include "channels/channel_names.h"
#include "channels/method_channel.h"
#include "channels/standard_codec.h"
#include "core/device_id_channel.h"
#include "host_channels.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::channels;

namespace {

// Stricter than QVariant's own ==, which compares numbers across types: an int 1 equals a
// qlonglong 1 there. Comparing the type ids first makes a value that came back in another width
// count as different. Lists and maps are walked element by element so that the same strictness
// holds at every depth.
bool sameValue(const QVariant& a, const QVariant& b) {
  if (a.typeId() != b.typeId()) return false;
  if (a.typeId() == QMetaType::QVariantList) {
    const auto la = a.toList(), lb = b.toList();
    if (la.size() != lb.size()) return false;
    for (qsizetype i = 0; i < la.size(); ++i) {
      if (!sameValue(la[i], lb[i])) return false;
    }
    return true;
  }
  if (a.typeId() == QMetaType::QVariantMap) {
    const auto ma = a.toMap(), mb = b.toMap();
    // QVariantMap keeps its keys sorted, so insertion order plays no part. Equal key lists also
    // mean that the lookup in mb below cannot fall back to a default value.
    if (ma.keys() != mb.keys()) return false;
    for (auto it = ma.cbegin(); it != ma.cend(); ++it) {
      if (!sameValue(it.value(), mb.value(it.key()))) return false;
    }
    return true;
  }
  // Two invalid variants, the null of these messages, count as equal.
  return a == b || (!a.isValid() && !b.isValid());
}

// No time-out unless a test asks for one: replies come through the event loop, however busy.
MethodResult call(BinaryMessenger& messenger, const char* channel, const QString& method, int timeoutMs = 0) {
  MethodChannel ch(QString::fromLatin1(channel), &messenger);
  // waitFor turns the event loop until the call has ended, so the local channel outlives its own
  // call. The empty braces send an invalid QVariant as the arguments.
  return QCoro::waitFor(ch.invoke(method, {}, timeoutMs));
}

}  // namespace

// Each value has to survive encode and decode with its type intact. The list holds both ends of
// the int range, qlonglong values beyond it, strings on each side of the size encodings, and
// nested containers.
TEST(StandardCodec, RoundTripsEveryKind) {
  const QVariant values[] = {
      QVariant(),
      true,
      false,
      0,
      -1,
      std::numeric_limits<int>::max(),
      std::numeric_limits<int>::min(),
      QVariant::fromValue(qlonglong(1) << 40),
      QVariant::fromValue(std::numeric_limits<qlonglong>::min()),
      3.25,
      -0.0,
      QString(),
      QStringLiteral("Ombrix ✓ Ünïcode 📺"),
      QString(300, QLatin1Char('x')),      // two-byte size
      QString(70000, QLatin1Char('y')),    // four-byte size
      QByteArray("\x00\x01\xff", 3),
      QVariantList{1, QStringLiteral("a"), 2.5, QVariant(), QVariantList{true}},
      QVariantMap{{"id", "{ABC}"}, {"n", qlonglong(5)}, {"nested", QVariantMap{{"d", 1.5}, {"l", QVariantList{}}}}},
  };
  for (const QVariant& v : values) {
    const QByteArray bytes = StandardMessageCodec::encode(v);
    const auto back = StandardMessageCodec::decode(bytes);
    // An encoded null decodes to a filled optional holding an invalid QVariant. An empty optional
    // means failure, so the two must not be confused.
    ASSERT_TRUE(back.has_value()) << v.typeName();
    EXPECT_TRUE(sameValue(v, *back)) << v.typeName() << " " << v.toString().left(40).toStdString();
  }
}

// Pins the exact bytes, which a round trip cannot do: an encoder and a decoder that share a
// mistake would still agree with each other.
TEST(StandardCodec, WireLayoutOfKnownValues) {
  // A double after a string is padded to an 8-byte boundary of the message.
  const QByteArray list = StandardMessageCodec::encode(QVariantList{QStringLiteral("a"), 1.0});
  // 0c 02 opens a list of two, 07 01 61 is the string "a", and 06 at offset 5 announces the
  // double. Its eight bytes would start at offset 6, so two zero bytes move them to offset 8. The
  // little-endian 1.0 then ends the 16-byte message.
  EXPECT_EQ(list.toHex(), QByteArray("0c02070161060000000000000000f03f"));
  EXPECT_EQ(StandardMessageCodec::encode(7).toHex(), QByteArray("0307000000"));
  // The same number as a qlonglong takes tag 04 and eight bytes instead of tag 03 and four, so the
  // C++ type chosen by the sender decides the wire form.
  EXPECT_EQ(StandardMessageCodec::encode(QVariant::fromValue(qlonglong(7))).toHex(), QByteArray("040700000000000000"));
  // Typed lists from the other side decode to plain lists.
  const auto ints = StandardMessageCodec::decode(QByteArray::fromHex("090200000100000002000000"));
  // In the bytes above, 09 02 ends at offset 2. Two zero bytes bring the first int32 to offset 4,
  // its own boundary, and 1 and 2 follow as four bytes each.
  ASSERT_TRUE(ints);
  EXPECT_EQ(ints->toList(), (QVariantList{1, 2}));
}

// Decoding has to fail with an empty optional for each of these, and not return a partial value.
// In the last entry the 0c bytes read in pairs, as a list tag and a size of 12, so 200 of them
// open 100 lists inside each other.
TEST(StandardCodec, RejectsMalformedInput) {
  const QByteArray bad[] = {
      QByteArray(),                              // nothing
      QByteArray::fromHex("03010000"),           // short int32
      QByteArray::fromHex("0705616263"),         // string shorter than its size
      QByteArray::fromHex("0cff"),               // truncated size
      QByteArray::fromHex("0cfeffff"),           // list claiming 65535 elements
      QByteArray::fromHex("0d01"),               // map without entries
      QByteArray::fromHex("0f"),                 // unknown tag
      QByteArray::fromHex("0000"),               // trailing bytes
      QByteArray(200, '\x0c').append('\x00'),    // nesting far too deep
  };
  for (const QByteArray& b : bad) EXPECT_FALSE(StandardMessageCodec::decode(b).has_value()) << b.toHex().toStdString();
}

TEST(StandardMethodCodec, CallsAndEnvelopes) {
  const MethodCall callIn{QStringLiteral("getStableDeviceId"), QVariantMap{{"x", 1}}};
  const auto callOut = StandardMethodCodec::decodeMethodCall(StandardMethodCodec::encodeMethodCall(callIn));
  ASSERT_TRUE(callOut);
  EXPECT_EQ(callOut->method, callIn.method);
  EXPECT_TRUE(sameValue(callOut->arguments, callIn.arguments));
  // A lone integer is a readable value but no method call, because it does not start with a method
  // name.
  EXPECT_FALSE(StandardMethodCodec::decodeMethodCall(StandardMessageCodec::encode(5)).has_value());

  // An empty reply is how "not implemented" travels, so it has to hold in both directions: the
  // encoder writes no bytes, and the decoder reads no bytes as that kind.
  EXPECT_TRUE(StandardMethodCodec::encodeResult(MethodResult::notImplemented()).isEmpty());
  EXPECT_EQ(StandardMethodCodec::decodeResult({}).kind, MethodResult::Kind::NotImplemented);
  const auto ok = StandardMethodCodec::decodeResult(StandardMethodCodec::encodeResult(MethodResult::success(true)));
  EXPECT_TRUE(ok.isSuccess());
  EXPECT_EQ(ok.value, QVariant(true));
  const auto err = StandardMethodCodec::decodeResult(
      StandardMethodCodec::encodeResult(MethodResult::error("E1", "broken", QVariantList{1})));
  EXPECT_EQ(err.kind, MethodResult::Kind::Error);
  EXPECT_EQ(err.errorCode, "E1");
  EXPECT_EQ(err.errorMessage, "broken");
  // A first byte of 2 opens no known envelope. It becomes the code decode_error, and is not taken
  // for "not implemented", which only the empty reply means.
  EXPECT_EQ(StandardMethodCodec::decodeResult(QByteArray::fromHex("02")).errorCode, "decode_error");
}

TEST(StandardMethodCodec, ErrorEnvelopesFromOtherSenders) {
  // Builds an error reply by hand: the byte 1, then the parts one after another with no count in
  // front. This allows shapes that encodeResult is not asked for here, such as a fourth value or a
  // code of the wrong type.
  const auto envelope = [](QVariantList parts) {
    QByteArray out(1, '\x01');
    for (const QVariant& v : parts) StandardMessageCodec::writeValue(out, v);
    return out;
  };
  // The usable envelopes hold a code, a message and details, with an optional stack trace as
  // fourth value. The code must be a string, while the message and the stack trace may be a string
  // or null. A fifth value spoils the envelope.
  const struct {
    const char* name;
    QByteArray bytes;
    const char* code;  // "decode_error" when the envelope is unusable
  } cases[] = {
      {"null message", envelope({QStringLiteral("E"), QVariant(), QVariant()}), "E"},
      {"trailing stack trace", envelope({QStringLiteral("E"), QStringLiteral("m"), 3, QStringLiteral("at x")}), "E"},
      {"null stack trace", envelope({QStringLiteral("E"), QStringLiteral("m"), QVariant(), QVariant()}), "E"},
      {"numeric stack trace", envelope({QStringLiteral("E"), QStringLiteral("m"), QVariant(), 5}), "decode_error"},
      {"numeric message", envelope({QStringLiteral("E"), 5, QVariant()}), "decode_error"},
      {"numeric code", envelope({5, QStringLiteral("m"), QVariant()}), "decode_error"},
      {"two values too many", envelope({QStringLiteral("E"), QVariant(), QVariant(), QString(), QString()}), "decode_error"},
  };
  for (const auto& c : cases) {
    const MethodResult r = StandardMethodCodec::decodeResult(c.bytes);
    // Usable or not, the result is an Error. Only the code tells the sender's own error from one
    // that could not be read.
    EXPECT_EQ(r.kind, MethodResult::Kind::Error) << c.name;
    EXPECT_EQ(r.errorCode, QString::fromLatin1(c.code)) << c.name;
  }
}

TEST(MethodChannel, MissingHandlerIsNotImplementedAndSilenceTimesOut) {
  LocalMessenger messenger;
  // No handler was ever set under this name, so the messenger answers by itself and the call needs
  // no time-out to end.
  EXPECT_EQ(call(messenger, "nobody.home", "ping").kind, MethodResult::Kind::NotImplemented);

  // This handler exists but drops its reply object unanswered. Dropping it does not count as an
  // answer, so only the time-out of the call can end the wait.
  messenger.setMessageHandler("silent", [](const QByteArray&, BinaryReply) {});
  QElapsedTimer t;
  t.start();
  const MethodResult r = call(messenger, "silent", "ping", 80);
  EXPECT_EQ(r.kind, MethodResult::Kind::Error);
  EXPECT_EQ(r.errorCode, "timeout");
  // The bound lies 10 ms under the 80 asked for, room for a timer that fires slightly early. There
  // is no upper bound, so a slow machine does not fail the test.
  EXPECT_GE(t.elapsed(), 70);

  MethodChannel echo("echo", &messenger);
  // Sends back the method and the arguments it received, so one reply shows that both passed
  // through the codec in each direction.
  echo.setMethodCallHandler([](const MethodCall& c) { return MethodResult::success(QVariantList{c.method, c.arguments}); });
  const MethodResult e = QCoro::waitFor(echo.invoke("hello", QVariantMap{{"k", "v"}}));
  ASSERT_TRUE(e.isSuccess());
  EXPECT_EQ(e.value.toList().at(0).toString(), "hello");
  EXPECT_EQ(e.value.toList().at(1).toMap().value("k").toString(), "v");
}

// Runs one call and hands its result to the caller's slot.
QCoro::Task<void> invokeInto(MethodChannel* channel, QString method, int timeoutMs, std::optional<MethodResult>* out) {
  // A named local lives in the coroutine frame, so it stays valid while the call is suspended. The
  // channel and the result slot are plain pointers, and the caller must keep both alive until the
  // task has ended.
  const QVariant noArguments;
  *out = co_await channel->invoke(std::move(method), noArguments, timeoutMs);
}

TEST(MethodChannel, ManyCallsInFlightEachAnswerOnce) {
  LocalMessenger messenger;
  MethodChannel echo("echo", &messenger);
  echo.setMethodCallHandler([](const MethodCall& c) { return MethodResult::success(c.method); });
  // Sized once and never grown: the coroutines hold pointers to these elements, and a reallocation
  // would leave them pointing at freed memory.
  std::vector<std::optional<MethodResult>> results(64);
  std::vector<QCoro::Task<void>> calls;
  // A QCoro task starts running when it is created, so all 64 calls are under way before the first
  // wait below. Each method name is its own index, so a reply given to the wrong call shows up as
  // a wrong number.
  for (size_t i = 0; i < results.size(); ++i) calls.push_back(invokeInto(&echo, QString::number(i), 0, &results[i]));
  for (auto& c : calls) QCoro::waitFor(std::move(c));
  for (size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(results[i]);
    EXPECT_EQ(results[i]->value.toString(), QString::number(i));
  }
}

TEST(MethodChannel, MessengerGoneBeforeTheReplyEndsTheCallAndItsTimer) {
  auto messenger = std::make_unique<LocalMessenger>();
  bool asked = false;
  messenger->setMessageHandler("silent", [&asked](const QByteArray&, BinaryReply) { asked = true; });
  MethodChannel channel("silent", messenger.get());
  // Declared before the task because the coroutine writes here when it ends. The local named call
  // below hides the helper function of that name for the rest of this test.
  std::optional<MethodResult> result;
  // With a limit of 60 seconds, an end by time-out would carry the code "timeout" and come late.
  // The code channel_closed further down shows that losing the messenger ended the call.
  auto call = invokeInto(&channel, "ping", 60000, &result);
  while (!asked) QCoreApplication::processEvents();
  // Done only after the handler has run, so the call is truly waiting for its reply when the
  // messenger goes.
  messenger.reset();
  EXPECT_FALSE(result);  // answered on a later turn, never inside the messenger's teardown
  QCoro::waitFor(std::move(call));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->kind, MethodResult::Kind::Error);
  EXPECT_EQ(result->errorCode, "channel_closed");

  // A channel whose messenger is gone answers "not implemented".
  EXPECT_EQ(QCoro::waitFor(channel.invoke("ping")).kind, MethodResult::Kind::NotImplemented);
}

// The messages are sent raw, past the encoding that invoke would do. They are an empty message, an
// unknown tag, a value that is no call, and a valid call followed by one byte too many.
TEST(MethodChannel, UnreadableCallIsNotImplementedNeverAnError) {
  LocalMessenger messenger;
  MethodChannel channel("c", &messenger);
  int handled = 0;
  channel.setMethodCallHandler([&](const MethodCall&) {
    ++handled;
    return MethodResult::success(true);
  });
  const QByteArray bad[] = {QByteArray(), QByteArray::fromHex("0f"), StandardMessageCodec::encode(5),
                            StandardMethodCodec::encodeMethodCall({"m", {}}).append('\x00')};
  for (const QByteArray& message : bad) {
    // The optional keeps "no reply yet" apart from "an empty reply", and the empty one is the
    // expected answer.
    std::optional<QByteArray> reply;
    messenger.send("c", message, [&](const QByteArray& bytes) { reply = bytes; });
    // The reply arrives on a later turn of the loop. Twenty turns are allowed, so a reply that
    // never comes fails the check below instead of hanging the test.
    for (int i = 0; i < 20 && !reply; ++i) QCoreApplication::processEvents();
    ASSERT_TRUE(reply.has_value()) << message.toHex().toStdString();
    EXPECT_TRUE(reply->isEmpty()) << message.toHex().toStdString();
  }
  EXPECT_EQ(handled, 0);
}

TEST(HostChannels, DeviceChannelAnswersThroughTheCodec) {
  LocalMessenger messenger;
  // The facts are functions passed in by the test, so the replies do not depend on the machine it
  // runs on.
  host::DeviceFactsProvider facts{
      [] { return QVariantMap{{"totalMemMb", 8192}, {"isTv", false}, {"appBuild", 25}}; },
      [] { return QVariantMap{{"id", "{0A1B}"}, {"source", "hardware"}}; }};
  // Has to exist before the first call: a channel without a handler would answer "not
  // implemented".
  host::HostChannels channels(messenger, nullptr, facts);

  const MethodResult profile = call(messenger, kDeviceChannel, "getDeviceProfile");
  ASSERT_TRUE(profile.isSuccess());
  // The type is checked as well as the value, because an int that returned as a qlonglong would
  // still pass toInt().
  EXPECT_EQ(profile.value.toMap().value("totalMemMb").typeId(), QMetaType::Int);
  EXPECT_EQ(profile.value.toMap().value("appBuild").toInt(), 25);
  const MethodResult id = call(messenger, kDeviceChannel, "getStableDeviceId");
  EXPECT_EQ(id.value.toMap().value("source").toString(), "hardware");
  const MethodResult firebase = call(messenger, kDeviceChannel, "hasFirebaseConfig");
  ASSERT_TRUE(firebase.isSuccess());
  // Neither facts map mentions this, yet the channel answers with success and false, which differs
  // from "not implemented".
  EXPECT_EQ(firebase.value, QVariant(false));
  // Method names match exactly: another case, an empty name or a name the channel does not know
  // gets "not implemented".
  for (const char* m : {"getDisplayInfo", "setTestFlags", "GetDeviceProfile", ""}) {
    EXPECT_EQ(call(messenger, kDeviceChannel, m).kind, MethodResult::Kind::NotImplemented) << m;
  }
  EXPECT_EQ(call(messenger, kWindowChannel, "getDisplayInfo").kind, MethodResult::Kind::NotImplemented);

  // The application's client reads the same reply.
  DeviceIdChannel client(&messenger);
  const auto stable = QCoro::waitFor(client.getStableDeviceId());
  ASSERT_TRUE(stable.has_value());
  EXPECT_EQ(stable->id, "{0A1B}");
}

// Uses the host's own facts, whose values depend on the machine. The test therefore checks mostly
// names, types and how the entries relate to each other.
TEST(HostChannels, RealFactsKeepTheirKeysAndWireTypes) {
  LocalMessenger messenger;
  host::HostChannels channels(messenger, nullptr);
  const MethodResult profile = call(messenger, kDeviceChannel, "getDeviceProfile");
  ASSERT_TRUE(profile.isSuccess());
  ASSERT_EQ(profile.value.typeId(), QMetaType::QVariantMap);
  const QVariantMap m = profile.value.toMap();
  const struct {
    const char* key;
    QMetaType::Type type;
    // False marks a key that may be missing on some machines. When it is present, its type still
    // has to match.
    bool always;
  } keys[] = {
      {"totalMemMb", QMetaType::Int, true},     {"isTv", QMetaType::Bool, true},
      {"isTablet", QMetaType::Bool, true},      {"manufacturer", QMetaType::QString, false},
      {"model", QMetaType::QString, false},     {"sdk", QMetaType::Int, false},
      {"osRelease", QMetaType::QString, false}, {"appVersionName", QMetaType::QString, true},
      {"appBuild", QMetaType::Int, true},
  };
  QStringList known;
  for (const auto& k : keys) {
    known << QString::fromLatin1(k.key);
    if (k.always) {
      EXPECT_TRUE(m.contains(k.key)) << k.key;
    }
    if (m.contains(k.key)) {
      EXPECT_EQ(m.value(k.key).typeId(), int(k.type)) << k.key;
    }
  }
  // The reverse check: a key missing from the table fails, so a new fact has to be entered there
  // with its type.
  for (const QString& key : m.keys()) EXPECT_TRUE(known.contains(key)) << key.toStdString();
  EXPECT_EQ(m.value("isTv"), QVariant(false));
  EXPECT_EQ(m.value("isTablet"), QVariant(false));
  // These two literals follow the application's version and build number and have to change
  // together with them.
  EXPECT_EQ(m.value("appVersionName"), QVariant(QStringLiteral("2.3.0")));
  EXPECT_EQ(m.value("appBuild"), QVariant(25));
  // The two are reported together or both left out.
  EXPECT_EQ(m.contains("sdk"), m.contains("osRelease"));

  const MethodResult id = call(messenger, kDeviceChannel, "getStableDeviceId");
  ASSERT_TRUE(id.isSuccess());
  const QVariantMap idMap = id.value.toMap();
  EXPECT_EQ(idMap.keys(), (QStringList{"id", "source"}));
  EXPECT_EQ(idMap.value("id").typeId(), QMetaType::QString);
  EXPECT_TRUE((QStringList{"hardware", "registry", "none"}).contains(idMap.value("source").toString()));
  // The id is empty exactly when the source is "none", so neither an empty id with a real source
  // nor an id without one gets through.
  EXPECT_EQ(idMap.value("id").toString().isEmpty(), idMap.value("source") == QVariant(QStringLiteral("none")));
}

TEST(HostChannels, WindowFullScreenToggleRestoresGeometry) {
  LocalMessenger messenger;
  // Declared before the channels, which receive its address, so it is destroyed after them.
  QWindow window;
  window.setGeometry(100, 120, 1100, 700);
  window.show();
  host::HostChannels channels(messenger, &window, {[] { return QVariantMap(); }, [] { return QVariantMap(); }});
  EXPECT_EQ(call(messenger, kWindowChannel, "isFullScreen").value, QVariant(false));
  const MethodResult t1 = call(messenger, kWindowChannel, "toggleFullScreen");
  // The reply carries the state after the toggle, not the one before it.
  EXPECT_EQ(t1.value, QVariant(true));
  EXPECT_EQ(call(messenger, kWindowChannel, "isFullScreen").value, QVariant(true));
  call(messenger, kWindowChannel, "toggleFullScreen");
  EXPECT_EQ(call(messenger, kWindowChannel, "isFullScreen").value, QVariant(false));
  // Position and size both have to come back, so the geometry in use before full screen must be
  // the one restored.
  EXPECT_EQ(window.geometry(), QRect(100, 120, 1100, 700));
}
