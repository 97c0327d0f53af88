/*
 * Pins down the exact text of the URLs built for the provider and the check that decides which
 * stream URLs are accepted. Logins full of reserved characters are compared with the literal
 * encoded URL, and for the query form are also parsed back. Tables then cover how kind, id and
 * extension shape a stream URL.
 */
#include "services/xtream/xtream_url.h"

#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include "services/xtream/xtream_client.h"

using namespace ombrix;

namespace {

// Between them the two logins hold the characters that end or split parts of a URL, plus a blank
// and a non-ASCII letter.
const QString kHostilePass = QStringLiteral("p&ss#w+rd %/?x=1");
const QString kHostileUser = QStringLiteral("ü ser&a=b");

}  // namespace

TEST(XtreamUrl, QueryValuesAreEncodedOnceAndReadBackAsTyped) {
  const QString url = xtream_url::actionUrl(QStringLiteral("http://h:8080"), kHostileUser, kHostilePass,
                                            QStringLiteral("get_vod_streams"), {{QStringLiteral("category_id"), "1 2"}});
  EXPECT_EQ(url, "http://h:8080/player_api.php?username=%C3%BC%20ser%26a%3Db&password=p%26ss%23w%2Brd%20%25%2F%3Fx%3D1"
                 "&action=get_vod_streams&category_id=1%202");
  // The query is split while still encoded and each value is decoded afterwards. Decoding first
  // would turn %26 back into "&" and cut the password short.
  const QUrlQuery query(QUrl(url).query(QUrl::FullyEncoded));
  EXPECT_EQ(query.queryItemValue("password", QUrl::FullyDecoded), kHostilePass);
  EXPECT_EQ(query.queryItemValue("username", QUrl::FullyDecoded), kHostileUser);
  EXPECT_FALSE(QUrl(url).hasFragment()) << "a '#' in the password must not start a fragment";
}

TEST(XtreamUrl, LaterParameterOfTheSameNameReplacesTheValueInPlace) {
  // The last value wins but keeps the first position: a=1, b=2, a=3 becomes a=3 and then b=2.
  EXPECT_EQ(xtream_url::scriptUrl("http://h", "x.php", {{"a", "1"}, {"b", "2"}, {"a", "3"}}), "http://h/x.php?a=3&b=2");
  // Only one trailing slash is removed.
  EXPECT_EQ(xtream_url::serverBase("http://h//"), "http://h/");
  EXPECT_EQ(xtream_url::pathUrl("http://h", {"live", "a/b", "c d"}), "http://h/live/a%2Fb/c%20d");
}

TEST(XtreamUrl, StreamUrlForms) {
  // Live ignores the extension and uses .ts, and so does the unknown kind "radio". For the others
  // a null or empty extension means mp4, and a query stuck to the extension does not reach the
  // URL. An id that is empty or not purely digits gives an empty URL.
  const struct {
    const char* base;
    const char* id;
    const char* kind;
    std::optional<QString> ext;
    const char* url;
  } cases[] = {
      {"http://h:1/", "5", "live", QStringLiteral("m3u8"), "http://h:1/live/u/p/5.ts"},
      {"http://h:1", "5", "movie", std::nullopt, "http://h:1/movie/u/p/5.mp4"},
      {"http://h:1", "5", "movie", QString(), "http://h:1/movie/u/p/5.mp4"},
      {"http://h:1", "5", "movie", QStringLiteral("mkv"), "http://h:1/movie/u/p/5.mkv"},
      {"http://h:1", "5", "episode", QStringLiteral("avi"), "http://h:1/series/u/p/5.avi"},
      {"http://h:1", "5", "series", std::nullopt, "http://h:1/series/u/p/5.mp4"},
      {"http://h:1", "5", "radio", QStringLiteral("mp3"), "http://h:1/live/u/p/5.ts"},
      {"http://h:1", "5", "movie", QStringLiteral("mp4?x=1"), "http://h:1/movie/u/p/5.mp4"},
      {"http://h:1", "5a", "movie", std::nullopt, ""},
      {"http://h:1", "", "live", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(XtreamClient::buildStreamUrl(c.base, "u", "p", c.id, c.kind, c.ext), QString::fromUtf8(c.url))
        << c.kind << " " << c.id;
  }
  EXPECT_EQ(XtreamClient::buildStreamUrl("http://h", kHostileUser, kHostilePass, "9", "live"),
            "http://h/live/%C3%BC%20ser%26a%3Db/p%26ss%23w%2Brd%20%25%2F%3Fx%3D1/9.ts");
}

TEST(XtreamUrl, StreamUrlTest) {
  // Length matters as well as scheme: 11 characters are refused and 12 accepted. Outer blanks and
  // upper case are tolerated, a blank inside is not.
  const struct {
    const char* url;
    bool valid;
  } cases[] = {
      {"http://abc", false},  // ten characters
      {"http://abcd", false},
      {"http://abcde", true},
      {"  RTSP://A.B/CD  ", true},
      {"rtmp://host/app", true},
      {"rtmps://host/app", true},
      {"rtsps://host/cam", true},
      {"srt://host:9000", true},
      {"mms://host/stream", true},
      {"mmsh://host/stream", true},
      {"https://h/a b.ts", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)//", false},
      {"udp://239.0.0.1:1234", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(XtreamClient::isValidStreamUrl(QString::fromUtf8(c.url)), c.valid) << c.url;
}
