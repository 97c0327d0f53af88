// The player's buffering spinner: dots of different strength, so that a turn shows, turned one
// dot a step by a timer while it shows; no endless animation (which would redraw the whole
// window at the display's rate over a frozen picture), and no step while hidden.
#include <QQuickItem>
#include <QQuickView>
#include <QSet>
#include <cmath>
#include <gtest/gtest.h>

#include "player_test_support.h"
#include "support/idle_frames.h"
#include "ui/engine/render_harness.h"
#include "ui/kit/motion_policy.h"

using namespace ombrix;
using namespace ombrix::playertest;

namespace {

TEST(PlayerSpinner, TurnsInStepsWhileShownAndRestsWhileHidden) {
  const bool reduced = kit::UiEnvironment::instance().reduceMotion();
  kit::UiEnvironment::instance().setReduceMotion(false);
  {
    ui::RenderHarness h({200, 200});
    ASSERT_TRUE(h.load(QUrl(QStringLiteral("qrc:/player/qml/PlayerSpinner.qml"))))
        << h.errors().join('\n').toStdString();
    QQuickItem* spinner = h.view()->rootObject();
    EXPECT_TRUE(ombrix::testing::endlessAnimations(spinner).isEmpty());

    QQuickItem* wheel = spinner->childItems().value(0);
    ASSERT_NE(wheel, nullptr);
    QSet<int> strengths;
    for (QQuickItem* dot : wheel->childItems())
      if (dot->inherits("QQuickRectangle")) strengths.insert(qRound(dot->opacity() * 100));
    EXPECT_GE(strengths.size(), 6) << "a ring of alike dots shows no turn";

    QList<qreal> turns;
    QObject::connect(wheel, &QQuickItem::rotationChanged, wheel, [&] { turns << wheel->rotation(); });
    ASSERT_TRUE(waitUntil([&] { return turns.size() >= 3; }, 20000)) << "the spinner does not turn";
    for (int i = 1; i < turns.size(); ++i) EXPECT_NEAR(std::fmod(turns[i] - turns[i - 1] + 360, 360), 30, 1e-6);

    QObject* stepper = nullptr;
    for (QObject* child : spinner->findChildren<QObject*>())
      if (child->inherits("QQmlTimer")) stepper = child;
    ASSERT_NE(stepper, nullptr);
    EXPECT_TRUE(stepper->property("running").toBool());
    spinner->setVisible(false);
    EXPECT_FALSE(stepper->property("running").toBool()) << "a hidden spinner still steps";
  }
  kit::UiEnvironment::instance().setReduceMotion(reduced);
}

}  // namespace
