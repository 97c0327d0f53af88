/*
 * Checks how DeviceIdChannel turns a host's reply into an optional id with its source. The tests
 * play the host through a LocalMessenger, on the same channel name the client uses. The client
 * reports a missing, silent or failing host and an unusable id alike, as an empty optional.
 */
#include "channels/channel_names.h"
#include "channels/method_channel.h"
#include "core/device_id_channel.h"

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::channels;

namespace {

// Holds both ends of one call. The handler captures reply by reference, which works because
// waitFor returns only after the client has its answer.
std::optional<StableDeviceId> askWith(std::function<MethodResult()> reply, int timeoutMs = 0) {
  LocalMessenger messenger;
  MethodChannel host(QString::fromLatin1(kDeviceChannel), &messenger);
  host.setMethodCallHandler([&](const MethodCall& call) {
    EXPECT_EQ(call.method, "getStableDeviceId");
    return reply();
  });
  DeviceIdChannel client(&messenger, timeoutMs);
  return QCoro::waitFor(client.getStableDeviceId());
}

}  // namespace

// The id decides whether there is a result: it must be a non-empty string, so the number 12345
// gives none, while " x " is kept with its spaces. A missing source or one that is no string, such
// as 7, only becomes "unknown".
TEST(DeviceIdChannel, RepliesOfEveryShape) {
  struct Case {
    const char* name;
    MethodResult reply;
    std::optional<QString> id;
    QString source;
  } cases[] = {
      {"hardware", MethodResult::success(QVariantMap{{"id", "{ABC-1}"}, {"source", "hardware"}}), "{ABC-1}", "hardware"},
      {"untrimmed id kept", MethodResult::success(QVariantMap{{"id", " x "}, {"source", "registry"}}), " x ", "registry"},
      {"numeric source", MethodResult::success(QVariantMap{{"id", "abc"}, {"source", 7}}), "abc", "unknown"},
      {"missing source", MethodResult::success(QVariantMap{{"id", "abc"}}), "abc", "unknown"},
      {"numeric id", MethodResult::success(QVariantMap{{"id", 12345}, {"source", "hardware"}}), std::nullopt, {}},
      {"host found none", MethodResult::success(QVariantMap{{"id", ""}, {"source", "none"}}), std::nullopt, {}},
      {"not a map", MethodResult::success(QStringLiteral("abc")), std::nullopt, {}},
      {"error", MethodResult::error("E", "boom"), std::nullopt, {}},
      {"not implemented", MethodResult::notImplemented(), std::nullopt, {}},
  };
  for (const Case& c : cases) {
    const auto got = askWith([&] { return c.reply; });
    ASSERT_EQ(got.has_value(), c.id.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->id, *c.id) << c.name;
      EXPECT_EQ(got->source, c.source) << c.name;
    }
  }
}

TEST(DeviceIdChannel, NoHostSideAndSilentHostGiveNone) {
  EXPECT_EQ(DeviceIdChannel::kTimeoutMs, 3000);
  LocalMessenger empty;
  // The temporary client lives to the end of the full expression, and so past the wait.
  EXPECT_FALSE(QCoro::waitFor(DeviceIdChannel(&empty).getStableDeviceId()).has_value());
  EXPECT_FALSE(QCoro::waitFor(DeviceIdChannel(nullptr).getStableDeviceId()).has_value());

  LocalMessenger silent;
  silent.setMessageHandler(QString::fromLatin1(kDeviceChannel), [](const QByteArray&, BinaryReply) {});
  // The handler never answers, so the client's own limit, cut to 60 ms here, ends the call.
  EXPECT_FALSE(QCoro::waitFor(DeviceIdChannel(&silent, 60).getStableDeviceId()).has_value());
}
