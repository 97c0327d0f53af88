#pragma once
// The connection check screen: runs the network diagnosis when it opens and shows it while it
// runs (seven steps with their state and detail, a verdict card with a segment bar), then the
// verdict with advice, the report code for support and a button to run it again. Leaving the
// screen cancels the check; results of a cancelled or replaced check never reach it.
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

#include "l10n/app_localizations.h"
#include "platform/async.h"
#include "services/conncheck/connection_check.h"
#include "ui/engine/view_model.h"
#include "ui/kit/guarded_dialog_route.h"
#include "ui/kit/tovra_settings_tile.h"
#include "ui/kit/tv_route_back_handler.h"
#include "widgets/playlists/cinema_button.h"

namespace ombrix::screens {

// The screen's texts, each through the localisations.
namespace connection_texts {
QString step(const AppLocalizations& s, conncheck::CheckStep step);
QString state(const AppLocalizations& s, conncheck::CheckState state);
// Empty for a pending step.
QString detail(const AppLocalizations& s, const conncheck::StepResult& result);
QString error(const AppLocalizations& s, conncheck::ErrorKind kind);
QString verdict(const AppLocalizations& s, conncheck::ConnectionVerdict verdict);
QString action(const AppLocalizations& s, conncheck::ConnectionVerdict verdict);
}  // namespace connection_texts

struct ConnectionCheckDeps {
  std::function<AppLocalizations()> strings;
  kit::DialogHost dialogs;
  // A new check for each run (default: the system's network and the settings' targets).
  std::function<std::shared_ptr<conncheck::ConnectionCheck>()> makeCheck;
  // The header's status pill (the composition root's); none: the clock alone.
  QObject* appStatus = nullptr;
};

class ConnectionCheckScreen : public ui::ViewModel {
  Q_OBJECT
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)
  // One map per step in order: key, name, state, detail, failed, icon.
  Q_PROPERTY(QVariantList steps READ steps NOTIFY changed)
  // One fill per step: "done", "running" or "pending".
  Q_PROPERTY(QStringList segments READ segments NOTIFY changed)
  Q_PROPERTY(bool running READ running NOTIFY changed)
  Q_PROPERTY(bool hasReport READ hasReport NOTIFY changed)
  // "checking" (no report yet), "green", "amber" or "red".
  Q_PROPERTY(QString verdictTone READ verdictTone NOTIFY changed)
  Q_PROPERTY(QString verdictTitle READ verdictTitle NOTIFY changed)
  Q_PROPERTY(QString verdictAction READ verdictAction NOTIFY changed)
  Q_PROPERTY(QString verdictIcon READ verdictIcon NOTIFY changed)
  Q_PROPERTY(QString reportCode READ reportCode NOTIFY changed)
  Q_PROPERTY(QObject* back READ backObject CONSTANT)
  Q_PROPERTY(QObject* run READ runObject CONSTANT)
  Q_PROPERTY(QString focusId READ focusId NOTIFY focusIdChanged)
  Q_PROPERTY(QObject* appStatus READ appStatus CONSTANT)

public:
  explicit ConnectionCheckScreen(ConnectionCheckDeps deps, QObject* parent = nullptr);
  ~ConnectionCheckScreen() override;

  static QUrl viewUrl();
  // Pushes the screen in a route that owns it; the check starts after the first frame.
  static ConnectionCheckScreen* open(ConnectionCheckDeps deps);
  // "conn-step-" and the step's name.
  static QString stepKey(conncheck::CheckStep step);

  Q_INVOKABLE QVariantMap metricsFor(double width, double height) const;

  QVariantMap texts() const;
  QVariantList steps() const;
  QStringList segments() const;
  bool running() const { return _running; }
  bool hasReport() const { return _report.has_value(); }
  const std::optional<conncheck::ConnectionReport>& report() const { return _report; }
  const conncheck::StepMap& stepMap() const { return _steps; }
  QString verdictTone() const;
  QString verdictTitle() const;
  QString verdictAction() const;
  QString verdictIcon() const;
  QString reportCode() const { return _report ? _report->reportCode : QString(); }
  QObject* backObject() const { return _back.get(); }
  QObject* runObject() const { return _run.get(); }
  widgets::CinemaButtonModel& runButton() { return *_run; }
  // "back", "run" or "".
  QString focusId() const;
  QObject* appStatus() const { return _deps.appStatus; }

  // Starts a run unless one is running; the previous check is cancelled.
  void start();

  ui::KeyResult handleKey(const ui::KeyEvent& event) override;

signals:
  void changed();
  void focusIdChanged();

private:
  static platform::Task<void> runFlow(QPointer<ConnectionCheckScreen> self, std::shared_ptr<conncheck::ConnectionCheck> check);
  void resetSteps();
  void syncRunButton();

  ConnectionCheckDeps _deps;
  QPointer<ui::Route> _route;
  std::unique_ptr<kit::TvRouteBackHandler> _backHandler;
  std::shared_ptr<conncheck::ConnectionCheck> _check;
  bool _running = false;
  std::optional<conncheck::ConnectionReport> _report;
  conncheck::StepMap _steps;
  std::unique_ptr<kit::TovraBackChipModel> _back;
  std::unique_ptr<widgets::CinemaButtonModel> _run;
};


}  // namespace ombrix::screens
