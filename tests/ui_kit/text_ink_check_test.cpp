// The ink check itself on drawn controls: letters moved off their control's middle, or past
// its edge, are found whatever the text's box says; two-line controls, headings at a panel's
// top, clipped texts and icons are not asked to be centred.
#include <QQuickItem>
#include <QQuickView>
#include <gtest/gtest.h>

#include "support/text_ink_check.h"
#include "ui/engine/render_harness.h"

namespace ombrix {
namespace {

// The kind of each fault: how the letters are off.
QStringList kinds(const QStringList& faults) {
  QStringList out;
  for (const QString& f : faults) {
    for (const char* kind : {"leave", "below", "above", "right", "left"}) {
      if (f.contains(QStringLiteral(" %1 ").arg(QLatin1String(kind)))) out << QString::fromLatin1(kind);
    }
  }
  return out;
}

TEST(TextInkCheckTest, LettersOffTheirControlsMiddleOrPastItsEdgeAreFound) {
  struct Case {
    const char* which;
    double dx, dy;
    QStringList expected;
    const char* text = "Default";
    int px = 16;
  };
  const Case cases[] = {
      {"pill", 0, 0, {}},
      {"pill", 0, 10, {"below"}},          // 5 px low, inside its border
      {"pill", 0, -10, {"above"}},
      {"pill", 0, 30, {"leave", "below"}},  // the lower letters cross the bottom border
      {"button", 0, 0, {}},
      {"button", 30, 0, {"right"}},
      {"button", -30, 0, {"left"}},
      {"row", 0, 0, {}},
      {"row", 0, 14, {"below"}},  // the label 7 px under its tick
      {"tile", 0, 10, {}},        // a title over a subtitle: not a one-line control
      {"panel", 0, 0, {}},
      {"clipped", 0, 12, {}},
      {"icon", 0, 12, {}},
      // Arabic hangs lower than Latin in its line: centred by its own font it is at the middle.
      {"pill", 0, 0, {}, "افتراضي"},
      {"pill", 0, 10, {"below"}, "افتراضي"},
      {"pill", 0, 30, {"leave", "below"}, "العربية"},
      {"row", 0, 0, {}, "ملاءمة"},
      {"row", 0, -14, {"above"}, "الجودة"},
      {"button", 0, 0, {}, "نشط"},
      // Symbols alone have no line of letters: the symbol font floats ❚❚ 4.5 px above its line's
      // middle at 32 px, so its shape, not its line, is what is to sit at the middle.
      {"button", 0, -8, {}, "❚❚", 32},
      {"button", 0, 8, {"below"}, "❚❚", 32},
      {"button", 0, -24, {"above"}, "❚❚", 32},
      {"pill", 0, 0, {}, "▶"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1 '%2' dx %3 dy %4")
                     .arg(QLatin1String(c.which), QString::fromUtf8(c.text))
                     .arg(c.dx)
                     .arg(c.dy)
                     .toStdString());
    ui::RenderHarness r(QSize(480, 240));
    ASSERT_TRUE(r.load(QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/ui_kit/qml/InkTexts.qml")),
                       {{"which", QString::fromLatin1(c.which)},
                        {"text", QString::fromUtf8(c.text)},
                        {"px", c.px},
                        {"dx", c.dx},
                        {"dy", c.dy}}))
        << r.errors().join('\n').toStdString();
    r.grab();
    QQuickItem* root = r.view()->rootObject();
    const QStringList faults = render_check::misplacedTexts(root);
    EXPECT_EQ(kinds(faults), c.expected) << faults.join(QStringLiteral("; ")).toStdString();
    // The view is left as it was: the texts show again.
    for (QQuickItem* item : root->findChildren<QQuickItem*>()) {
      if (item->inherits("QQuickText")) {
        EXPECT_EQ(item->opacity(), 1.0);
      }
    }
  }
}

}  // namespace
}  // namespace ombrix
