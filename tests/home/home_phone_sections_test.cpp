// The phone home's section route: home waits on the phone browser's route through every
// notch-rail switch (each replaced page pops with the replacing route's result) and takes
// its focus back only when the last section page closes.
#include "home_test_support.h"

#include "ui/kit/tv_remote_keys.h"
#include "widgets/phone_browser/phone_notch_rail.h"

#include <QTest>
#include <gtest/gtest.h>

namespace ombrix::testing {
namespace {

namespace keys = ui::keys;

class HomePhoneSectionsTest : public HomeFixture {
protected:
  void TearDown() override { kit::tvResetActivationMemoryForTests(); }

  // A stand-in for a section page: a route with a focus node that takes the focus.
  platform::Task<QVariant> pushPage(const QString& section) {
    sections << section;
    auto route = std::make_unique<ui::Route>(QStringLiteral("phone_browser"));
    auto node = std::make_unique<ui::FocusNode>(QStringLiteral("page.") + section);
    node->setParent(&route->focusScope());
    ui::FocusNode* raw = node.get();
    pages.push_back(std::move(node));
    platform::Task<QVariant> pushed = h.navigator().push(std::move(route));
    raw->requestFocus();
    return pushed;
  }
  // What the page's rail does: the current page gives way to the target's.
  void railSwitch(const QString& section) {
    phone_notch_rail::replaceSectionRoute(h.navigator(), [this, section] { return pushPage(section); });
    h.advance(0);
  }

  QStringList sections;
  std::vector<std::unique_ptr<ui::FocusNode>> pages;
  int factReads = 0;
};

TEST_F(HomePhoneSectionsTest, RailSwitchesKeepHomeWaitingUntilTheLastPageCloses) {
  fake.forcedLayout = HomeV2Layout::phone;
  fake.registered << QStringLiteral("phone_browser");
  HomePorts ports = fake.ports();
  ports.facts = [this] {
    ++factReads;
    return fake.facts;
  };
  ports.openPhoneBrowser = [this](const QString& section, bool focusSearch) {
    EXPECT_FALSE(focusSearch);
    return pushPage(section);
  };
  HomeScreen& home = start({390, 844}, std::move(ports));
  ui::Route* homeRoute = h.navigator().currentRoute();
  ASSERT_TRUE(homeRoute);
  // As the running program wires it: home coming back on top is a return from a screen.
  QObject::connect(homeRoute, &ui::Route::currentChanged, &home, [&home, homeRoute] {
    if (homeRoute->isCurrent()) home.returnedFromScreen(true);
  });

  home.setFocused(homeid::series);
  ASSERT_EQ(home.focusId(), homeid::series);
  h.tap(keys::Enter);
  h.advance(200);
  ASSERT_EQ(sections, QStringList{"series"});
  EXPECT_TRUE(fake.opened.isEmpty()) << "the phone section goes through its own route";

  const int readsBefore = factReads;
  railSwitch(QStringLiteral("live"));
  railSwitch(QStringLiteral("movies"));
  EXPECT_EQ(sections, (QStringList{"series", "live", "movies"}));
  EXPECT_EQ(h.navigator().depth(), 2) << "each switch replaces the page";
  EXPECT_TRUE(pages.back()->hasPrimaryFocus());
  EXPECT_FALSE(home.focusNode().hasFocus());
  EXPECT_EQ(factReads, readsBefore) << "home did not take the switches for a return";

  // Back closes the last section page: home is on top, focused where it was.
  ASSERT_TRUE(h.navigator().maybePop());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        h.advance(0);
        return factReads > readsBefore;
      },
      5000));
  EXPECT_TRUE(home.focusNode().hasPrimaryFocus());
  EXPECT_EQ(home.focusId(), homeid::series);
  EXPECT_EQ(h.navigator().currentRoute(), homeRoute);

  // The home keys work again: the same tile opens a fresh section route.
  h.advance(1000);
  h.tap(keys::Enter);
  h.advance(200);
  EXPECT_EQ(sections.size(), 4);
  EXPECT_EQ(sections.last(), "series");
}

}  // namespace
}  // namespace ombrix::testing
