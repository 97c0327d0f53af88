// The overlap check itself on placed texts: a text's outline drawn as copies of it is one
// text; another string, the same string in another size, or a copy beyond the outline's reach
// stands over it.
#include <QQuickItem>
#include <QQuickView>
#include <gtest/gtest.h>

#include <cmath>

#include "support/overlap_check.h"
#include "ui/engine/render_harness.h"

namespace ombrix {
namespace {

QVariantMap placed(const char* text, double dx, double dy, int px = 32, bool bold = false) {
  return {{"text", QString::fromUtf8(text)}, {"dx", dx}, {"dy", dy}, {"px", px}, {"bold", bold},
          {"colour", "black"}};
}

// A face with four hard diagonal copies under it and a soft ring of copies `reach` out.
QVariantList outlined(const char* text, double reach, double top = 0) {
  QVariantList out;
  for (int k = 0; k < 8; ++k)
    out << placed(text, reach * std::cos(k * M_PI / 4), top + reach * std::sin(k * M_PI / 4));
  for (const double dx : {-1.5, 1.5})
    for (const double dy : {-1.5, 1.5}) out << placed(text, dx, top + dy);
  out << placed(text, 0, top);
  return out;
}

TEST(OverlapCheckTest, ATextsOutlineCopiesAreOneTextOtherTextsOverItAreNot) {
  struct Case {
    const char* name;
    QVariantList texts;
    int faults;
  };
  QVariantList withOther = outlined("Hello there", 4);
  withOther << placed("Goodbye", 0, 0);
  // Two lines of one block: their outlines reach into each other, their letters do not.
  const QVariantList twoLines = outlined("Hello there", 4) + outlined("and welcome", 4, 44);
  const Case cases[] = {
      {"outline and soft ring", outlined("Hello there", 4), 0},
      {"two outlined lines", twoLines, 0},
      {"a few tenths apart", {placed("Hello", 0, 0), placed("Hello", 0.3, -0.4), placed("Hello", 0.7, 0.7)}, 0},
      {"another string on the outlined text", withOther, 1},
      {"another string at the same place", {placed("Hello", 0, 0), placed("Hallo", 0, 0)}, 1},
      {"another line too close", outlined("Hello there", 4) + outlined("and welcome", 4, 20), 1},
      {"the same string beyond the outline", {placed("Hello", 0, 0), placed("Hello", 6, 0)}, 1},
      {"the same string in another size", {placed("Hello", 0, 0), placed("Hello", 0, 0, 34)}, 1},
      {"the same string in another weight", {placed("Hello", 0, 0), placed("Hello", 0, 0, 32, true)}, 1},
      // Each is within the reach of a third drawn after them, but that one is another size.
      {"copies apart with no face between", {placed("Hello", -4, 0), placed("Hello", 4, 0), placed("Hello", 0, 0, 34)}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::RenderHarness r(QSize(480, 200));
    ASSERT_TRUE(r.load(QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/ui_kit/qml/OverlapTexts.qml")),
                       {{"texts", c.texts}}))
        << r.errors().join('\n').toStdString();
    r.grab();
    const QStringList over = render_check::overlaps(r.view()->rootObject());
    EXPECT_EQ(over.size(), c.faults) << over.join(QStringLiteral("; ")).toStdString();
  }
}

}  // namespace
}  // namespace ombrix
