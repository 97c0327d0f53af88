// Opening My Library: the favourites resolve first; the screen goes on top only while the
// route that asked is still there, a failed resolution is told instead of an empty library,
// and from a phone section page the page stays until the library takes its place.
#include "library_support.h"

#include "screens/library/library_routes.h"
#include "ui/engine/navigator.h"
#include "widgets/phone_browser/phone_notch_rail.h"

#include <stdexcept>

namespace ombrix::libtest {
namespace {

QString topOf(ui::ViewHarness& h) {
  ui::Route* r = h.navigator().currentRoute();
  return r ? r->name() : QString();
}

class LibraryOpeningTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto home = h.navigator().push(std::make_unique<ui::Route>(QStringLiteral("home")));
    Q_UNUSED(home)
  }
  void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

  // Steps whose resolution waits for the gate; placing pushes a plain "library" route.
  LibraryOpening steps(bool fail = false) {
    LibraryOpening s;
    const Gate g = gate;
    s.resolve = [g, fail]() -> platform::Task<LibraryFavorites> {
      Gate waitFor = g;
      auto waiting = waitFor.wait();
      co_await waiting;
      if (fail) throw std::runtime_error("catalogue closed");
      LibraryFavorites out;
      out.found = {item("News", "live", "http://127.0.0.1:9/live/1.ts")};
      out.unavailable = {item("Heat", "movie", "http://127.0.0.1:9/movie/2.mp4", "unavail:t")};
      co_return out;
    };
    s.place = [this](QList<Channel> items) {
      placed << items;
      ++places;
      auto pushed = h.navigator().push(std::make_unique<ui::Route>(QStringLiteral("library")));
      Q_UNUSED(pushed)
    };
    s.failed = [this] { ++failures; };
    return s;
  }

  ui::ViewHarness h;
  Gate gate;
  QList<Channel> placed;
  int places = 0;
  int failures = 0;
};

TEST_F(LibraryOpeningTest, PlacedOnlyWhileTheAskerIsOnTopAndAFailureIsTold) {
  struct Case {
    const char* name;
    bool fail;
    bool screenOpenedMeanwhile;
    int places;
    int failures;
    QString top;
  };
  const Case cases[] = {
      {"resolved, home on top", false, false, 1, 0, "library"},
      {"resolved, the guide opened meanwhile", false, true, 0, 0, "guide"},
      {"failed, home on top", true, false, 0, 1, "home"},
      {"failed, the guide opened meanwhile", true, true, 0, 0, "guide"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    while (h.navigator().depth() > 1) h.navigator().pop();
    gate = Gate();
    placed.clear();
    places = failures = 0;
    auto opening = openLibraryWhenResolved(h.navigator(), steps(c.fail));
    // A second ask while the first resolves is dropped.
    auto again = openLibraryWhenResolved(h.navigator(), steps(c.fail));
    if (c.screenOpenedMeanwhile) {
      auto guide = h.navigator().push(std::make_unique<ui::Route>(QStringLiteral("guide")));
      Q_UNUSED(guide)
    }
    settle();
    EXPECT_EQ(topOf(h), c.screenOpenedMeanwhile ? "guide" : "home");
    gate.open();
    ASSERT_TRUE(pump(h, [&] { return opening.isReady() && again.isReady(); }));
    EXPECT_EQ(places, c.places);
    EXPECT_EQ(failures, c.failures);
    EXPECT_EQ(topOf(h), c.top);
    EXPECT_EQ(placed.size(), c.places ? 2 : 0);  // the found item, then the unavailable one
  }
}

// The phone rail's switch: the section page stays while the favourites resolve; the library
// then replaces it, and whoever pushed the page goes on waiting until the library closes.
TEST_F(LibraryOpeningTest, FromAPhoneSectionPageThePageStaysUntilTheLibraryTakesItsPlace) {
  platform::Task<QVariant> page = h.navigator().push(std::make_unique<ui::Route>(QStringLiteral("phone_browser")));
  platform::Task<QVariant> following = phone_notch_rail::followSectionSwitches(std::move(page));
  LibraryOpening s = steps();
  const auto place = phone_notch_rail::placeOverSection(h.navigator());
  s.place = [this, place](QList<Channel> items) {
    placed << items;
    place([this]() -> ui::Route* {
      auto route = std::make_unique<ui::Route>(QStringLiteral("library"));
      ui::Route* raw = route.get();
      auto pushed = h.navigator().push(std::move(route));
      Q_UNUSED(pushed)
      return raw;
    });
  };
  auto opening = openLibraryWhenResolved(h.navigator(), std::move(s));
  settle();
  EXPECT_EQ(topOf(h), "phone_browser");
  EXPECT_FALSE(following.isReady());

  gate.open();
  ASSERT_TRUE(pump(h, [&] { return opening.isReady(); }));
  EXPECT_EQ(topOf(h), "library");
  EXPECT_EQ(h.navigator().depth(), 2);  // home, library
  settle();
  EXPECT_FALSE(following.isReady());

  h.navigator().pop();
  ASSERT_TRUE(pump(h, [&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the popped route goes
    return following.isReady();
  }));
  EXPECT_EQ(topOf(h), "home");
}

}  // namespace
}  // namespace ombrix::libtest
