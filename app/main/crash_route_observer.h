#pragma once
// Names the page on top of the root navigator in the crash reporter's "screen" key and a
// breadcrumb. UI thread; nothing here throws.
#include <QHash>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

#include "ui/engine/frame_scheduler.h"
#include "ui/engine/navigator.h"

namespace ombrix {

class CrashReporter;

class CrashRouteObserver final : public ui::NavigatorObserver {
public:
  explicit CrashRouteObserver(CrashReporter* reporter = nullptr);
  ~CrashRouteObserver() override;

  void didPush(ui::Route* route, ui::Route* previous) override;
  void didPop(ui::Route* route, ui::Route* previous) override;
  void didReplace(ui::Route* newRoute, ui::Route* oldRoute);

  // Post-frame callbacks go here; none runs them on the next event-loop turn.
  void setFrames(ui::FrameScheduler* frames) { _frames = frames; }

  // The route's name without "/" ("/settings" → "settings"); none for "", "/" or a name
  // that does not clean to one.
  static std::optional<QString> fromSettings(const ui::Route& route);
  // The first object below the route (its view model, then the view model's children,
  // depth first) whose class name ends in "Screen" or "Page", else the view's QML file name;
  // at most 40 objects are looked at.
  static std::optional<QString> fromSubtree(const ui::Route& route);
  // Only ASCII letters, digits and "_"; must start with a letter; at most 40.
  static std::optional<QString> clean(const QString& text);

  std::optional<QString> nameOf(const ui::Route* route) const;

private:
  CrashReporter& reporter() const;
  void name(ui::Route* route, const std::optional<QString>& name);

  CrashReporter* _reporter;
  QPointer<ui::FrameScheduler> _frames;
  std::unique_ptr<QObject> _context;        // owns the connections to the routes
  QHash<const ui::Route*, QString> _names;  // "crashScreen": forgotten with the route
};

// The process's observer; the composition root registers it on the root navigator.
CrashRouteObserver& crashRouteObserver();

}  // namespace ombrix
