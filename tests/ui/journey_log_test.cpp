#include "platform/log.h"
#include "services/crash/crash_scrubber.h"
#include "ui/engine/journey_log.h"
#include "ui/engine/navigator.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace ombrix;
using namespace ombrix::ui;

namespace {

std::mutex g_linesMutex;
QStringList g_lines;

void captureLine(platform::LogLevel, const QString& line) {
  std::lock_guard lock(g_linesMutex);
  if (line.startsWith(QLatin1String("[Journey] "))) g_lines << line.mid(10);
}

QStringList takeLines() {
  std::lock_guard lock(g_linesMutex);
  return std::exchange(g_lines, {});
}

// A screen that keeps its focus as data, as most screens do.
class GridModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString focusId READ focusId NOTIFY focusIdChanged)
  Q_PROPERTY(int railCursor READ railCursor NOTIFY focusIdChanged)
  Q_PROPERTY(QString title READ title CONSTANT)

public:
  QString focusId() const { return _focusId; }
  int railCursor() const { return _rail; }
  QString title() const { return QStringLiteral("not focus state"); }
  void move(const QString& id, int rail) {
    _focusId = id;
    _rail = rail;
    emit focusIdChanged();
  }

signals:
  void focusIdChanged();

private:
  QString _focusId = QStringLiteral("tile:0");
  int _rail = 0;
};

// A screen that gets ready after it shows: its gate and `loading` come first among its
// properties, its focus state after them.
class LoadingModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString gate READ gate NOTIFY readyChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY readyChanged)
  Q_PROPERTY(QString zone READ zone CONSTANT)

public:
  QString gate() const { return _loading ? QStringLiteral("indexing") : QStringLiteral("ready"); }
  bool loading() const { return _loading; }
  QString zone() const { return QStringLiteral("grid"); }
  void ready() {
    _loading = false;
    emit readyChanged();
  }

signals:
  void readyChanged();

private:
  bool _loading = true;
};

// A player screen: what it plays is part of its focus line.
class PlayingModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString playingTitle READ playingTitle CONSTANT)
  Q_PROPERTY(bool playingNow READ playingNow CONSTANT)

public:
  explicit PlayingModel(QString title) : _title(std::move(title)) {}
  QString playingTitle() const { return _title; }
  bool playingNow() const { return true; }

private:
  QString _title;
};

// The trace is on for the managers made inside the fixture, lines are captured.
struct JourneyLogTest : ::testing::Test {
  JourneyLogTest() {
    setJourneyLogEnabled(true);
    platform::setLogSink(&captureLine);
  }
  ~JourneyLogTest() override {
    platform::setLogSink(nullptr);
    setJourneyLogEnabled(false);
    takeLines();
  }
};

TEST_F(JourneyLogTest, RoutesAndFocusChangesAreTracedWithTheRouteAndItsFocusState) {
  GridModel grid;
  {
    FocusManager focus;
    Navigator nav(focus, focus.rootScope());
    nav.show(std::make_unique<Route>(QStringLiteral("home")));
    auto screen = std::make_unique<Route>(QStringLiteral("browser"), Route::Kind::Page, QUrl(), &grid);
    Route* browser = screen.get();
    FocusNode field(QStringLiteral("search-field"));
    field.setParent(&browser->focusScope());
    nav.show(std::move(screen));
    ASSERT_TRUE(field.requestFocus());
    grid.move(QStringLiteral("tile:3"), 2);
    grid.move(QStringLiteral("tile:3"), 2);  // no change: no second line
    ASSERT_TRUE(nav.pop());
    EXPECT_EQ(takeLines(), (QStringList{
                               "push route=home depth=1 top=home",
                               "focus route=home node=route:home",
                               "push route=browser depth=2 top=browser",
                               "focus route=browser node=route:browser focusId=tile:0 railCursor=0",
                               "focus route=browser node=search-field focusId=tile:0 railCursor=0",
                               "focus route=browser node=search-field focusId=tile:3 railCursor=2",
                               "pop route=browser depth=1 top=home",
                               "focus route=- node=root-scope",
                               "focus route=home node=route:home",
                           }));
  }
  // The trace is bound to its manager: a focus state change after it went says nothing.
  takeLines();
  grid.move(QStringLiteral("tile:4"), 0);
  EXPECT_EQ(takeLines(), QStringList());
}

TEST_F(JourneyLogTest, WhatSaysAScreenIsStillGettingReadyClosesItsFocusLineAndEachChangeIsTraced) {
  LoadingModel guide;
  FocusManager focus;
  Navigator nav(focus, focus.rootScope());
  nav.show(std::make_unique<Route>(QStringLiteral("guide"), Route::Kind::Page, QUrl(), &guide));
  guide.ready();
  EXPECT_EQ(takeLines(), (QStringList{
                             "push route=guide depth=1 top=guide",
                             "focus route=guide node=route:guide zone=grid gate=indexing loading=true",
                             "focus route=guide node=route:guide zone=grid gate=ready loading=false",
                         }));
}

TEST_F(JourneyLogTest, OffItSaysNothing) {
  setJourneyLogEnabled(false);
  FocusManager focus;
  Navigator nav(focus, focus.rootScope());
  nav.show(std::make_unique<Route>(QStringLiteral("home")));
  nav.show(std::make_unique<Route>(QStringLiteral("settings")));
  nav.pop();
  EXPECT_TRUE(takeLines().isEmpty());
}

TEST_F(JourneyLogTest, TheWatchdogSaysWhenTheUiThreadIsBlockedMoreThanTwoSeconds) {
  FocusManager focus;
  Navigator nav(focus, focus.rootScope());
  // Before the first route (the root view loading) a block does not count.
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 600) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  std::this_thread::sleep_for(std::chrono::milliseconds(2600));
  t.restart();
  while (t.elapsed() < 600) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_TRUE(takeLines().isEmpty());

  // After it, the loop answers a few pings, then is blocked.
  nav.show(std::make_unique<Route>(QStringLiteral("home")));
  t.restart();
  while (t.elapsed() < 800) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  takeLines();

  std::this_thread::sleep_for(std::chrono::milliseconds(2600));
  t.restart();
  QStringList lines;
  while (t.elapsed() < 10000 && lines.size() < 2) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    lines += takeLines();
  }
  ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines[0].startsWith("watchdog: the UI thread has not answered for ")) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].startsWith("watchdog: the UI thread answered after ")) << lines[1].toStdString();
}

// Per watchdog interval of 100 ms: what of the run-queue time excuses the UI thread's lateness.
TEST(JourneyWatchdogTest, OnlyTheUiThreadsOwnQueueTimeAndTheRenderThreadsWhileItWaitsForItCount) {
  constexpr qint64 ms = 1000000;
  struct Case {
    const char* what;
    qint64 ui, render;
    bool waiting;
    qint64 excused;
  } cases[] = {
      {"the UI thread queued", 40 * ms, 0, false, 40 * ms},
      {"the render thread queued while the UI thread is blocked on something else", 0, 90 * ms, false, 0},
      {"the render thread queued while the UI thread waits for its sync", 0, 90 * ms, true, 90 * ms},
      {"both queued at once while it waits: the longer wait, once", 60 * ms, 80 * ms, true, 80 * ms},
      {"never more than the interval", 100 * ms, 100 * ms, true, 100 * ms},
      {"a counter that went back gives nothing", -5 * ms, -5 * ms, true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(journey::excusedQueueNs(c.ui, c.render, c.waiting, 100 * ms), c.excused) << c.what;
  }
}

// A thread's wait for a core, read every 100 ms: the kernel adds a wait to its counter only
// once the thread gets a core, so a thread that stands in the queue for seconds reads as not
// waiting at all until then.
TEST(JourneyWatchdogTest, AThreadStillWaitingForACoreCountsAsQueuedBeforeTheKernelSaysSo) {
  constexpr qint64 ms = 1000000;
  using journey::ThreadTimes;
  const ThreadTimes queued{500 * ms, 80 * ms, 40, true};  // runnable, no core since
  struct Step {
    ThreadTimes now;
    qint64 queued;
  };
  struct Case {
    const char* what;
    ThreadTimes start;
    std::vector<Step> steps;
  } cases[] = {
      {"a wait that ended within the interval, as the kernel reports it",
       {500 * ms, 80 * ms, 40, false},
       {{{510 * ms, 120 * ms, 41, false}, 40 * ms}}},
      {"runnable at both readings and given no core: the whole interval, each time",
       queued,
       {{queued, 100 * ms}, {queued, 100 * ms}, {queued, 100 * ms}}},
      {"once it runs, only the part of the wait not counted yet (330 reported, 300 counted)",
       queued,
       {{queued, 100 * ms}, {queued, 100 * ms}, {queued, 100 * ms}, {{505 * ms, 410 * ms, 41, false}, 30 * ms}}},
      {"running the whole interval is no wait", queued, {{{600 * ms, 80 * ms, 40, true}, 0}}},
      {"asleep at both readings is no wait", {500 * ms, 80 * ms, 40, false}, {{{500 * ms, 80 * ms, 40, false}, 0}}},
      {"woken within the interval and not run yet: counted once it runs",
       {500 * ms, 80 * ms, 40, false},
       {{queued, 0}, {{520 * ms, 230 * ms, 41, false}, 100 * ms}}},
      {"an unreadable thread gives nothing", {-1, -1, -1, false}, {{queued, 0}, {queued, 100 * ms}}},
  };
  for (const Case& c : cases) {
    ThreadTimes before = c.start;
    qint64 credited = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(journey::queuedBetween(before, c.steps[i].now, 100 * ms, credited), c.steps[i].queued)
          << c.what << ", reading " << i + 1;
      before = c.steps[i].now;
    }
  }
}

// Per watchdog interval of 100 ms: a process the machine gave almost no core excuses the
// longest wait of any of its threads; one that ran is judged by its UI and frame threads alone.
TEST(JourneyWatchdogTest, AProcessGivenNoCoreExcusesItsLongestWaitingThread) {
  constexpr qint64 ms = 1000000;
  struct Case {
    const char* what;
    qint64 ran, queued, excused;
  } cases[] = {
      {"no thread ran, one stood in the queue all along", 0, 100 * ms, 100 * ms},
      {"a few ms ran, one thread queued part of the interval", 6 * ms, 70 * ms, 70 * ms},
      {"the process ran a tenth of a core: not starved", 10 * ms, 100 * ms, 0},
      {"the process ran (a thread computing): not starved", 90 * ms, 100 * ms, 0},
      {"nothing ran and nothing waited for a core (all asleep)", 0, 0, 0},
      {"never more than the interval", 0, 300 * ms, 100 * ms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(journey::starvedProcessNs(c.ran, c.queued, 100 * ms), c.excused) << c.what;
  }
}

// The running program passes its log lines through the crash scrubber, whose rules by shape
// take a long run of letters, digits, "_" and "=" for a token. The trace keeps the titles and
// ids the driver reads (an episode's, a catch-up programme's), while logins still go.
TEST_F(JourneyLogTest, TitlesStayAsTheyAreAndLoginsStillGo) {
  struct Filtered {
    Filtered() { platform::setLogFilter(&scrubLogLine); }
    ~Filtered() { platform::setLogFilter(nullptr); }
  } filtered;
  const struct {
    const char* title;
    const char* traced;
  } cases[] = {
      {"The Analysts S01E01 · Episode 1", "playingTitle=The_Analysts_S01E01_·_Episode_1"},
      {"Demo News HD at 14:00 · Demo News HD", "playingTitle=Demo_News_HD_at_14:00_·_Demo_News_HD"},
      {"Crimson Frontier 2 (2020)", "playingTitle=Crimson_Frontier_2_(2020)"},
  };
  for (const auto& c : cases) {
    PlayingModel player(QString::fromUtf8(c.title));
    FocusManager focus;
    Navigator nav(focus, focus.rootScope());
    nav.show(std::make_unique<Route>(QStringLiteral("PlayerScreen"), Route::Kind::Page, QUrl(), &player));
    const QStringList lines = takeLines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().contains(QString::fromUtf8(c.traced))) << lines.last().toStdString();
  }
  takeLines();  // the screens that went
  journey::snackShown(QStringLiteral("Could not open http://bob:s3cret@line.example.tv/live/bob/s3cret/1.ts"));
  const QStringList lines = takeLines();
  ASSERT_EQ(lines.size(), 1);
  EXPECT_FALSE(lines.first().contains(QLatin1String("s3cret"))) << lines.first().toStdString();
  EXPECT_FALSE(lines.first().contains(QLatin1String("bob"))) << lines.first().toStdString();
}

TEST_F(JourneyLogTest, LanguageAndPlaylistLinesSayWhatIsInUse) {
  const Qt::LayoutDirection before = QGuiApplication::layoutDirection();
  QGuiApplication::setLayoutDirection(Qt::RightToLeft);
  journey::languageShown(QStringLiteral("ar"));
  QGuiApplication::setLayoutDirection(Qt::LeftToRight);
  journey::languageShown(QStringLiteral("en"));
  QGuiApplication::setLayoutDirection(before);
  journey::playlistActive(QStringLiteral("demo-xtream"));
  journey::playlistActive(QString());
  EXPECT_EQ(takeLines(), (QStringList{"language=ar direction=rtl", "language=en direction=ltr",
                                      "playlist active=demo-xtream", "playlist active=-"}));
}

}  // namespace

#include "journey_log_test.moc"
