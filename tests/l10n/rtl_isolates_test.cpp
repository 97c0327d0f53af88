// Right-to-left texts: inserted values and the tables' Latin runs are isolated, so that the
// bidirectional algorithm keeps signs, URLs and Latin names in their own order. The visual
// order is checked with the toolkit's own text layout, laid out right to left as the Arabic
// screens are.
#include "l10n/app_localizations.h"
#include "utils/bidi_isolates.h"
#include "l10n/localization_bridge.h"
#include "qstring_print.h"

#include <QFont>
#include <QGlyphRun>
#include <QQmlPropertyMap>
#include <QTextLayout>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using ombrix::AppLocalizations;
namespace bidi = ombrix::bidi;

namespace {

const QString kFsi(QChar(0x2068));
const QString kPdi(QChar(0x2069));

QString iso(const QString& s) { return kFsi + s + kPdi; }

// One line of text laid out in a right-to-left paragraph.
class RtlLine {
public:
  explicit RtlLine(const QString& text) : _layout(text, QFont(QStringLiteral("DejaVu Sans"), 24)) {
    QTextOption option;
    option.setTextDirection(Qt::RightToLeft);
    _layout.setTextOption(option);
    _layout.beginLayout();
    QTextLine line = _layout.createLine();
    line.setLineWidth(100000);
    _layout.endLayout();
  }

  // Left edge of the glyph drawn for the character at a logical position.
  qreal xOf(qsizetype index) const {
    qreal x = std::numeric_limits<qreal>::quiet_NaN();
    for (const QGlyphRun& run : _layout.glyphRuns(int(index), 1)) {
      for (const QPointF& p : run.positions()) x = std::isnan(x) ? p.x() : std::min(x, p.x());
    }
    return x;
  }

  // Whether the characters of `part` (its first occurrence) are drawn in their logical order,
  // left to right, as a left-to-right reader expects "+2", "http://" or "Sport TV+".
  ::testing::AssertionResult readsLeftToRight(const QString& part) const {
    const qsizetype at = _layout.text().indexOf(part);
    if (at < 0) return ::testing::AssertionFailure() << "no " << part.toStdString();
    qreal last = -std::numeric_limits<qreal>::infinity();
    for (qsizetype i = at; i < at + part.size(); ++i) {
      if (part.at(i - at).isSpace()) continue;
      const qreal x = xOf(i);
      if (std::isnan(x)) return ::testing::AssertionFailure() << "no glyph at " << i;
      if (x <= last) {
        return ::testing::AssertionFailure()
               << "\"" << part.toStdString() << "\" is drawn out of order at '" << QString(part.at(i - at)).toStdString()
               << "' in \"" << _layout.text().toStdString() << "\"";
      }
      last = x;
    }
    return ::testing::AssertionSuccess();
  }

  bool drawnLeftOf(const QString& a, const QString& b) const {
    return xOf(_layout.text().indexOf(a)) < xOf(_layout.text().indexOf(b));
  }

private:
  QTextLayout _layout;
};

TEST(RtlIsolates, IsolateWrapsOnceAndLeavesEmptyValues) {
  EXPECT_EQ(bidi::isolate(""), "");
  EXPECT_EQ(bidi::isolate("+2"), iso("+2"));
  EXPECT_EQ(bidi::isolate(iso("x")), iso("x"));
  // Two isolates side by side are not one: the whole is wrapped.
  EXPECT_EQ(bidi::isolate(iso("a") + iso("b")), iso(iso("a") + iso("b")));
  EXPECT_EQ(bidi::withoutIsolates(iso("Android TV") + " " + iso("AB12")), "Android TV AB12");
}

TEST(RtlIsolates, LatinRunsOfATextAreIsolated) {
  struct Case {
    QString in, out;
  };
  const Case cases[] = {
      {"أدخل رابطًا يبدأ بـ http:// أو https://", "أدخل رابطًا يبدأ بـ " + iso("http://") + " أو " + iso("https://")},
      {"الخروج من Ombrix Player؟", "الخروج من " + iso("Ombrix Player") + "؟"},
      {"A → Z", iso("A → Z")},
      {"OK: تشغيل   ضغط مطوّل على OK: خيارات", iso("OK") + ": تشغيل   ضغط مطوّل على " + iso("OK") + ": خيارات"},
      {"بدقة HD و4K", "بدقة " + iso("HD") + " و" + iso("4K")},
      {"رابط قائمة التشغيل (M3U)", "رابط قائمة التشغيل (" + iso("M3U") + ")"},
      {"تحقّق من الكابل أو Wi-Fi، ثم", "تحقّق من الكابل أو " + iso("Wi-Fi") + "، ثم"},
      {"Android TV {id}", iso("Android TV") + " {id}"},
      {"طلب Xtream.", "طلب " + iso("Xtream") + "."},
      // No Latin letter, nothing to do: digits, placeholders, arrows and Arabic text.
      {"جارٍ تحميل {name}… 2/2 — {pct}٪", "جارٍ تحميل {name}… 2/2 — {pct}٪"},
      {"← → للاختيار", "← → للاختيار"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bidi::isolateLatinRuns(c.in), c.out) << c.in.toStdString();
    // Running it again changes nothing.
    EXPECT_EQ(bidi::isolateLatinRuns(c.out), c.out) << c.in.toStdString();
  }
}

TEST(RtlIsolates, OnlyRightToLeftLanguagesIsolate) {
  const AppLocalizations ar = AppLocalizations::forLanguageCode("ar");
  const AppLocalizations fr = AppLocalizations::forLanguageCode("fr");
  EXPECT_EQ(ar.catchupShiftValue(2), iso("+2") + " س");
  EXPECT_EQ(fr._fill("catchupShiftValue", {{"h", "+2"}}), fr._s("catchupShiftValue").replace("{h}", "+2"));
  EXPECT_FALSE(fr.playlistErrUrl().contains(kFsi));
  EXPECT_TRUE(ar.playlistErrUrl().contains(iso("http://")));
  // The title of favSimilarConfirmBody is isolated in every language, once.
  EXPECT_EQ(ar.favSimilarConfirmBody(QString("Dune")).count(kFsi), 1);
  // QML reads the same isolated texts.
  ombrix::LocalizationBridge bridge("ar");
  EXPECT_EQ(bridge.text("playlistErrUrl"), ar.playlistErrUrl());
  EXPECT_EQ(bridge.strings()->value("exitTitle").toString(), ar.exitTitle());
}

// What a right-to-left layout drew without isolates: "+2 س" drawn "2+ س", «Sport TV+» drawn «+Sport TV»,
// "http://" drawn "//:http".
TEST(RtlIsolates, VisualOrderInARightToLeftLine) {
  const AppLocalizations ar = AppLocalizations::forLanguageCode("ar");

  const RtlLine shift(ar.catchupShiftValue(2));
  EXPECT_TRUE(shift.readsLeftToRight("+2"));
  // The unit follows the number in reading order, so it is drawn to its left.
  EXPECT_TRUE(shift.drawnLeftOf("س", "+2"));
  EXPECT_TRUE(RtlLine(ar.catchupShiftValue(-3)).readsLeftToRight("-3"));

  const RtlLine switching(ar.playlistSwitchingTitle("Sport TV+"));
  EXPECT_TRUE(switching.readsLeftToRight("Sport TV+"));
  EXPECT_TRUE(RtlLine(ar.playlistSwitched("Sport TV+")).readsLeftToRight("Sport TV+"));
  EXPECT_TRUE(RtlLine(ar.librarySortLabel("A-Z")).readsLeftToRight("A-Z"));

  const RtlLine url(ar.playlistErrUrl());
  EXPECT_TRUE(url.readsLeftToRight("http://"));
  EXPECT_TRUE(url.readsLeftToRight("https://"));
  // The Arabic sentence still reads right to left: "http://" comes first, so it sits right
  // of "https://".
  EXPECT_TRUE(url.drawnLeftOf("https://", "http://"));

  EXPECT_TRUE(RtlLine(ar.exitTitle()).readsLeftToRight("Ombrix Player"));
  EXPECT_TRUE(RtlLine(ar.orderAz()).readsLeftToRight("A → Z"));
  EXPECT_TRUE(RtlLine(ar.cloudSyncDeviceDefaultTv("AB12")).drawnLeftOf("Android", "TV"));
}

}  // namespace
