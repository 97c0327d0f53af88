#include <gtest/gtest.h>

#include "playback_fixture.h"
#include "utils/player_diag.h"

using namespace ombrix;

namespace {

TEST(PlayerDiag, Tokens) {
  EXPECT_EQ(PlayerDiag::token(std::nullopt), QStringLiteral("-"));
  EXPECT_EQ(PlayerDiag::token(QString()), QStringLiteral("-"));
  EXPECT_EQ(PlayerDiag::token(QStringLiteral("a/b:c d.e_f-g")), QStringLiteral("a_b_c_d.e_f-g"));
  const QString sixty(60, u'x');
  EXPECT_EQ(PlayerDiag::token(sixty).size(), 40);
  EXPECT_EQ(PlayerDiag::token(sixty, 12).size(), 12);
  // One mark per character, also outside the basic plane.
  EXPECT_EQ(PlayerDiag::token(QString::fromUtf8("é😀")), QStringLiteral("__"));
}

TEST(PlayerDiag, UrlForms) {
  EXPECT_EQ(PlayerDiag::urlForm(QStringLiteral("http://h/live/u/p/1.M3U8")), QStringLiteral("m3u8"));
  EXPECT_EQ(PlayerDiag::urlForm(QStringLiteral("http://h/hls/index.m3u8?token=1")), QStringLiteral("m3u8"));
  EXPECT_EQ(PlayerDiag::urlForm(QStringLiteral("http://h/live/u/p/1.ts")), QStringLiteral("ts"));
  EXPECT_EQ(PlayerDiag::urlForm(QStringLiteral("http://h/movie/u/p/1.mkv")), QStringLiteral("other"));
}

TEST(PlayerDiag, ReasonCodes) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "st"},
      {"   ", "st"},
      {"open-failed", "of"},
      {"open-failed: 403", "of"},
      {"live-eof", "le"},
      {"live-stall", "ls"},
      {"  buffer-stall  ", "bs"},
      {"no-first-frame", "nf"},
      {"decode-exhausted", "de"},
      {"bg-return", "br"},
      {"go-live", "gl"},
      {"open-timeout", "oe"},
      {"slot-held", "sh"},
      {"rung-slot", "rs"},
      {"props-timeout", "pt"},
      {"setup-deadline", "sd"},
      {"stop-timeout", "so"},
      {"dispose-timeout", "dt"},
      {"lock-held", "lh"},
      {"Buffer-stall", "xx"},
      {"Open-failed", "xx"},
      {"something", "xx"},
  };
  for (const auto& [reason, code] : cases)
    EXPECT_EQ(PlayerDiag::reasonCode(QString::fromLatin1(reason)), QString::fromLatin1(code)) << reason;
}

TEST(PlayerDiag, LineOfARecoveryHistory) {
  PlayerDiagInputs in;
  in.ahead = 0.0;
  in.openMs = 840;
  in.reason = QStringLiteral("no-first-frame");
  in.n = 2;
  in.rung = QStringLiteral("copyBack");
  in.step = 2;
  in.stopMs = 12;
  in.up = 37;
  in.urlForm = QStringLiteral("m3u8");
  EXPECT_EQ(PlayerDiag::line(in), QStringLiteral("n=2 r=nf s=2 u=m3u8 g=copy ahead=0.0 stop=12 open=840 up=37 rss=na"));
}

TEST(PlayerDiag, LineNumbersAreBounded) {
  PlayerDiagInputs in;
  in.ahead = -3.2;
  in.n = 123456;
  in.step = -1;
  in.rung = QStringLiteral("software");
  in.urlForm = QStringLiteral("http://evil");
  in.up = 5'000'000;
  QString line = PlayerDiag::line(in);
  EXPECT_EQ(line, QStringLiteral("n=99999 r=st s=na u=other g=soft ahead=0.0 stop=na open=na up=999999 rss=na"));
  in.ahead = 1200;
  in.rung = QStringLiteral("turbo");
  line = PlayerDiag::line(in);
  EXPECT_TRUE(line.contains(QStringLiteral("ahead=999.9")));
  EXPECT_TRUE(line.contains(QStringLiteral("g=xx")));
  in.ahead = std::nan("");
  EXPECT_TRUE(PlayerDiag::line(in).contains(QStringLiteral("ahead=na")));
  EXPECT_LE(PlayerDiag::line(in).size(), PlayerDiag::kLineMax);
}

TEST(PlayerDiag, WedgeDetailCarriesNoUrlOrCredential) {
  PlayerDiagInputs in;
  in.reason = QStringLiteral("open-failed http://user:secret@host/live/user/secret/1.ts");
  in.urlForm = PlayerDiag::urlForm(QStringLiteral("http://host/live/user/secret/1.ts"));
  const QString line = PlayerDiag::line(in);
  const QString detail = PlayerDiag::wedgeDetail(line, in.reason);
  EXPECT_TRUE(detail.startsWith(QStringLiteral("W:open-failed_http___"))) << detail.toStdString();
  EXPECT_TRUE(detail.contains(QStringLiteral(" S10|O15|L2|P8|D30 \u00B7 n=0 r=of")));
  EXPECT_FALSE(detail.contains(QStringLiteral("://")));
  EXPECT_FALSE(detail.contains(QStringLiteral("secret")));
  EXPECT_FALSE(PlayerDiag::token(QStringLiteral("http://h/live/alice/s3cret/1.ts"), 80).contains(u"s3cret"));
  EXPECT_LE(detail.size(), PlayerDiag::kWedgeMax);

  // A line handed in from elsewhere is cleaned too.
  const QString forged = PlayerDiag::wedgeDetail(QStringLiteral("see https://h/x?p=1&q=2"), QStringLiteral("r"));
  EXPECT_FALSE(forged.contains(QStringLiteral("://")));
  EXPECT_TRUE(forged.endsWith(QStringLiteral("see https:_/h/x_p=1_q=2")));
  EXPECT_EQ(PlayerDiag::wedgeDetail(QString(300, u'a'), QStringLiteral("r")).size(), PlayerDiag::kWedgeMax);
}

}  // namespace
