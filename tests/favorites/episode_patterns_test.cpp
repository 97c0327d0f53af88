// The episode-name scanners are hand-written so they stay linear on names full of blanks;
// these tests hold them to the patterns they stand for.
#include <QRandomGenerator>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "services/fav/identity_codec.h"
#include "utils/fav_match.h"

using namespace ombrix;

namespace {

// Joins 1 to 13 random fragments, as the upper bound of bounded is exclusive. Whole pieces such as
// "S1" and "E2" make real episode names likely enough, while tabs, double blanks, dashes and
// newlines produce the near-misses.
QString randomName(QRandomGenerator& rng) {
  static const QStringList alphabet = {QStringLiteral("a"), QStringLiteral(" "), QStringLiteral("  "),
                                       QStringLiteral("\t"), QStringLiteral("-"), QStringLiteral("\u2013"),
                                       QStringLiteral("\u00B7"), QStringLiteral(":"), QStringLiteral("S"),
                                       QStringLiteral("E"), QStringLiteral("1"), QStringLiteral("23"),
                                       QStringLiteral("S1"), QStringLiteral("E2"), QStringLiteral("\n")};
  QString s;
  const int len = int(rng.bounded(1, 14));
  for (int i = 0; i < len; ++i) s += alphabet.at(int(rng.bounded(alphabet.size())));
  return s;
}

TEST(EpisodePatterns, EpisodeOfAgreesWithItsPattern) {
  // In "a - S1 E23" the lazy group gives "a", then season 1 and episode 23. The lookahead refuses
  // an episode number of more than four digits instead of cutting it short.
  const QRegularExpression re(QStringLiteral(
      "^(.+?)(?:\\s*[-\u2013\u2014\u00B7:]\\s*|\\s+)S(\\d{1,3})\\s*E(\\d{1,4})(?!\\d)"));
  // The fixed seed makes every run test the same names, so a failure can be repeated.
  QRandomGenerator rng(7);
  for (int round = 0; round < 50000; ++round) {
    const QString name = randomName(rng);
    std::optional<EpisodeRef> want;
    // The pattern sees the trimmed name while the scanner gets the raw one, so the scanner has to
    // cope with outer blanks by itself.
    if (const auto m = re.match(name.trimmed()); m.hasMatch() && !m.captured(1).trimmed().isEmpty())
      want = EpisodeRef{m.captured(1).trimmed(), m.captured(2).toInt(), m.captured(3).toInt()};
    const auto got = FavMatch::episodeOf(name);
    // Comparing presence first makes the dereferences below valid, since past the continue both
    // sides hold a value.
    ASSERT_EQ(got.has_value(), want.has_value()) << name.toStdString();
    if (!got) continue;
    ASSERT_EQ(got->series, want->series) << name.toStdString();
    ASSERT_EQ(got->season, want->season) << name.toStdString();
    ASSERT_EQ(got->episode, want->episode) << name.toStdString();
  }
}

TEST(EpisodePatterns, FromEpisodeNameAgreesWithItsPatterns) {
  const QRegularExpression spaced(QStringLiteral("^(.+?) S(\\d{1,4}) E(\\d{1,4})(?!\\d)"));
  const QRegularExpression dashed(QStringLiteral("^(.+?)\\s+[-\u2013\u2014]\\s+S(\\d{1,4})E(\\d{1,4})(?!\\d)"));
  // The spaced pattern leaves the separator in the series: "a - S1 E2" captures "a -", and this
  // reduces it to "a".
  const QRegularExpression trailing(QStringLiteral("[\\s\\-\u2013\u2014\u00B7:|]+$"));
  QRandomGenerator rng(11);
  for (int round = 0; round < 50000; ++round) {
    const QString name = randomName(rng);
    auto m = spaced.match(name);
    // The order matters: the dashed form counts only if the spaced one finds nothing. Neither is
    // given a trimmed name here.
    if (!m.hasMatch()) m = dashed.match(name);
    std::optional<EpisodeRef> want;
    if (m.hasMatch()) {
      QString series = m.captured(1);
      series.remove(trailing);
      series = series.trimmed();
      // A name such as "- S1 E2" matches, but nothing is left of its series, so it is no episode.
      if (!series.isEmpty()) want = EpisodeRef{series, m.captured(2).toInt(), m.captured(3).toInt()};
    }
    const auto got = IdentityCodec::fromEpisodeName(name);
    ASSERT_EQ(got.has_value(), want.has_value()) << name.toStdString();
    if (!got) continue;
    ASSERT_EQ(got->series, want->series) << name.toStdString();
    ASSERT_EQ(got->season, want->season) << name.toStdString();
    ASSERT_EQ(got->episode, want->episode) << name.toStdString();
  }
}

TEST(EpisodePatterns, BlankHeavyNamesAreNoEpisode) {
  // Near-misses between long blank runs (their speed is in bench_favorites).
  const QString blanks(20000, u' ');
  // Both markers look right up to the E but have no digit after it, so a scan must go through both
  // blank runs before it can give up.
  const QString nasty = QStringLiteral("a") + blanks + QStringLiteral("S1 E? x") + blanks + QStringLiteral("S1 Ex");
  EXPECT_FALSE(FavMatch::episodeOf(nasty));
  EXPECT_FALSE(IdentityCodec::fromEpisodeName(nasty));
}

}  // namespace
