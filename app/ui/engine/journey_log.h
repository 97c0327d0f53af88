#pragma once
// The journey trace: where the interface is, for a test that drives the real program from
// outside with keys and waits on these lines. On OMBRIX_JOURNEY_LOG=1 (read once) it writes
// "[Journey] ..." lines for every route pushed or popped, every focus change (the focused
// node, its route and the route view model's focus state, with `playingNow`, what plays and
// whether the controls show on a player screen, the day and pane state on catch-up, what a
// browser shows and the master search's hit and drawn rows), where each key-down went and a
// key-down a rule refused, the language and
// direction in use, the playlist in use, and a watchdog line when the UI thread did not answer for more than 2 s.
// Off, each hook is one test of a flag.
#include <QObject>
#include <QPointer>
#include <QString>

class QQuickWindow;

namespace ombrix::ui {

class FocusManager;
class FocusNode;
struct KeyEvent;
class Navigator;
class Route;

bool journeyLogEnabled();
// Tests turn the trace on and off; the program reads the environment only.
void setJourneyLogEnabled(bool enabled);

namespace journey {

// The focus manager whose focus is traced (the first one made while the trace is on) and the
// watchdog on the thread that made it; detach stops the watchdog.
void attach(FocusManager& focus);
void detach(FocusManager& focus);

// Marks the spans in which the UI thread waits for the window's render thread (a frame's sync),
// and writes "drawn n=<count>" once a frame that holds the first <count> route and focus lines
// is on screen: synchronised after them, with no page animating in or out, and swapped. Each
// such line asks the window for a frame, so one comes even where nothing moved.
void watchWindow(QQuickWindow& window);
// Whether a page animates in or out (PageStack): a frame drawn meanwhile shows the screen below.
void pagesAnimating(bool running);
// Route and focus lines written so far in this process (what "drawn n=" counts).
qint64 tracedLines();
// "language=<code> direction=ltr|rtl": the language in use and the direction the application
// lays out in now.
void languageShown(const QString& code);
// "snack <text>": a notice the snack bar shows.
void snackShown(const QString& text);
// "playlist active=<id>": the playlist in use changed ("" for none).
void playlistActive(const QString& id);
// How much of one watchdog interval the UI thread's lateness is excused: its own time in the
// run queue and, only while it waits for the render thread, that thread's or that of the
// threads it waits for in turn (the software GL driver's, the X connection's reader): the
// longest of them, overlapping waits once, never more than the interval.
qint64 excusedQueueNs(qint64 uiQueuedNs, qint64 renderQueuedNs, bool waitingForRender, qint64 intervalNs);

// One reading of a thread from /proc: time run and time waited in the run queue (ns), how often
// it was given a core, and whether it is runnable now; -1 where the kernel does not say.
struct ThreadTimes {
  qint64 runNs = -1;
  qint64 queuedNs = -1;
  qint64 slices = -1;
  bool runnable = false;
  bool inIo = false;  // in an uninterruptible wait (disk)
};
// How long a thread stood in the run queue between two readings `intervalNs` apart (at most
// that). The kernel adds a wait to `queuedNs` only once the thread gets a core, so a thread
// runnable at both readings that was given none in between is counted as queued for the whole
// interval, and that time is kept in `creditedNs` and taken off the wait the kernel reports
// later.
qint64 queuedBetween(const ThreadTimes& before, const ThreadTimes& now, qint64 intervalNs, qint64& creditedNs);
// How much of one watchdog interval is excused because the whole process was given almost no
// core (it ran less than a tenth of the interval) while one of its threads stood in the run
// queue: whatever the UI thread waited on then, nothing of ours could run. The longest such
// wait counts, never more than the interval; a process that ran is judged thread by thread.
qint64 starvedProcessNs(qint64 processRanNs, qint64 longestQueuedNs, qint64 intervalNs);

// "key <name> down -> <node>" (the node whose handler took it, "global" for a global
// handler, "nobody" when none did): where each key-down went.
void keyDispatched(const KeyEvent& event, const QString& by);
// "key <name> dropped: <why>": a key-down that reached a handler which refused it by a rule.
void keyDropped(const KeyEvent& event, const QString& why);

void routeShown(Navigator& navigator, Route& route);
void routePopped(Navigator& navigator, const Route& route);
void focusChanged(const FocusManager& focus);

// "route=<name> node=<label> <view model focus state>" for the focused node.
QString describeFocus(const FocusNode* node);

// Hears the focus-state signals of one route's view model (it lives as the route's child).
class FocusStateWatch : public QObject {
  Q_OBJECT
public:
  FocusStateWatch(QObject* viewModel, FocusManager& focus, Route& route);
  Q_INVOKABLE void changed();

private:
  QPointer<QObject> _focus;  // the FocusManager
};

}  // namespace journey
}  // namespace ombrix::ui
