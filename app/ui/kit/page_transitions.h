#pragma once
// Page routes and how they change pages. Screens open their pages with these: most with the
// instant fadeSlideRoute, the home and settings screens also with tovraRoute (a short fade
// and slide) and snapRoute (a plain fade); both fall back to the instant route when motion
// is not full. The route carries its transition; the page stack view animates it.
#include "ui/engine/navigator.h"

#include <memory>

namespace ombrix::kit {

enum class PageTransition { none, tovra, snap };

struct PageOptions {
  // Always laid out left to right, also under a right-to-left language (the player).
  bool alwaysLeftToRight = false;
};

class PageRoute : public ui::Route {
  Q_OBJECT
  Q_PROPERTY(QString transition READ transitionName CONSTANT)
  Q_PROPERTY(int forwardMs READ forwardMs CONSTANT)
  Q_PROPERTY(int reverseMs READ reverseMs CONSTANT)
  Q_PROPERTY(bool alwaysLeftToRight READ alwaysLeftToRight CONSTANT)

public:
  PageRoute(QString name, QUrl view, QObject* viewModel, PageTransition transition, int forwardMs, int reverseMs,
            PageOptions options);

  PageTransition transition() const { return _transition; }
  QString transitionName() const;
  int forwardMs() const { return _forwardMs; }
  int reverseMs() const { return _reverseMs; }
  bool alwaysLeftToRight() const { return _options.alwaysLeftToRight; }

private:
  PageTransition _transition;
  int _forwardMs;
  int _reverseMs;
  PageOptions _options;
};

// Shown and removed at once.
std::unique_ptr<PageRoute> fadeSlideRoute(QString name, QUrl view, QObject* viewModel, PageOptions options = {});
// Fades in while sliding up from 2 % of its height (120 ms in, 200 ms out, ease-out
// cubic); the instant route when animations are removed or the interface is calm.
std::unique_ptr<PageRoute> tovraRoute(QString name, QUrl view, QObject* viewModel, PageOptions options = {});
// A plain 120 ms fade; the instant route when snapRouteDuration() is zero.
std::unique_ptr<PageRoute> snapRoute(QString name, QUrl view, QObject* viewModel, PageOptions options = {});
// 120 ms at full motion, else zero.
int snapRouteDuration();

}  // namespace ombrix::kit
