#pragma once
// The journey trace: where the interface is, for a test that drives the real program from
// outside with keys and waits on these lines. On OMBRIX_JOURNEY_LOG=1 (read once) it writes
// "[Journey] ..." lines for every route pushed or popped, every focus change (the focused
// node, its route and the route view model's focus state, with `playingNow` on a player
// screen, the day and pane state on catch-up, and what a browser shows) and a watchdog line when the UI thread did not answer for more than 2 s. Off, each
// hook is one test of a flag.
#include <QObject>
#include <QPointer>
#include <QString>

namespace ombrix::ui {

class FocusManager;
class FocusNode;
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
