#pragma once
// The staged loading panel every catalogue screen shows while a section loads: one status
// line naming the stage and the bytes or percentage reached, an optional bar, step pills, an
// elapsed clock and a hint once the wait grows long. SectionLoadingBodyModel is the body
// other screens embed (with their own steps, line and hint); SectionLoadingPanelModel is the
// full-screen form with a header and a failure view with Retry.
//
// UI loop only; the body's clock is a one-second platform timer (a fake clock drives it in
// tests) and counts ticks, not wall time.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "l10n/app_localizations.h"
#include "platform/timer.h"
#include "ui/engine/view_model.h"
#include "ui/kit/glow_focus_card.h"
#include "ui/kit/repeat_inert_focus.h"
#include "ui/kit/tovra_settings_tile.h"

namespace ombrix {

// One stage of a staged load.
struct LoadingPanelData {
  QString stage = QStringLiteral("checking");  // checking, categories, downloading, preparing, saving, error
  qint64 received = 0;
  qint64 total = -1;  // below 1: the provider sent no size
  std::optional<double> fraction;
  // Stage "error": the localisation key of the failure line (user_error_map::sectionFailureKey);
  // empty for "providerUnreachable".
  QString failureKey = {};

  bool operator==(const LoadingPanelData&) const = default;

  // Before any status exists, and after a failure.
  static LoadingPanelData placeholder() { return {}; }
  static LoadingPanelData failedPlaceholder(QString failureKey = {}) {
    return {QStringLiteral("error"), 0, -1, std::nullopt, std::move(failureKey)};
  }
};

namespace loading_panel {

// The four steps of a catalogue section, and the guide's.
QStringList sectionSteps();
QStringList guideSteps();

// The default status line; {name} is the section's display name.
QString lineFor(const AppLocalizations& strings, const QString& name, const LoadingPanelData& data);
// The bar's value in 0..1; none for a stage without measurable progress.
std::optional<double> progressFor(const LoadingPanelData& data);
// Bytes as mebibytes with one decimal ("0.0", "1.5").
QString mb(qint64 bytes);
// Index of the active step, or -1.
int stepIn(const QStringList& steps, const QString& stage);
// The default hint after some seconds of waiting, or none.
std::optional<QString> defaultHint(const AppLocalizations& strings, const LoadingPanelData& data, int elapsedSeconds);
// "mm:ss" with minutes uncapped ("100:00").
QString elapsedText(int elapsedSeconds);

}  // namespace loading_panel

class SectionLoadingBodyModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString line READ line NOTIFY dataChanged)
  Q_PROPERTY(bool hasProgress READ hasProgress NOTIFY dataChanged)
  Q_PROPERTY(double progress READ progressValue NOTIFY dataChanged)
  Q_PROPERTY(int stepCount READ stepCount NOTIFY dataChanged)
  Q_PROPERTY(int activeStep READ activeStep NOTIFY dataChanged)
  Q_PROPERTY(QStringList extraLines READ extraLines NOTIFY dataChanged)
  Q_PROPERTY(int elapsed READ elapsed NOTIFY elapsedChanged)
  Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY elapsedChanged)
  Q_PROPERTY(QString hint READ hint NOTIFY elapsedChanged)

public:
  using LineBuilder = std::function<QString(const AppLocalizations&, const LoadingPanelData&)>;
  using HintBuilder = std::function<std::optional<QString>(const AppLocalizations&, const LoadingPanelData&, int)>;

  struct Config {
    QString title;
    QStringList steps = loading_panel::sectionSteps();
    LineBuilder lineBuilder;  // none: the default line
    HintBuilder hintBuilder;  // none: the default hint
    QStringList extraLines;
  };

  // The clock starts at 0 now and ticks every second while the body lives.
  SectionLoadingBodyModel(std::function<AppLocalizations()> strings, Config config, LoadingPanelData data = {},
                          QObject* parent = nullptr);
  ~SectionLoadingBodyModel() override;

  const LoadingPanelData& data() const { return _data; }
  // A new stage keeps the clock running.
  void setData(const LoadingPanelData& data);
  void setConfig(Config config);
  // Texts again (a language change).
  void refreshTexts();

  QString line() const;
  bool hasProgress() const { return loading_panel::progressFor(_data).has_value(); }
  double progressValue() const { return loading_panel::progressFor(_data).value_or(0.0); }
  int stepCount() const { return int(_config.steps.size()); }
  int activeStep() const { return loading_panel::stepIn(_config.steps, _data.stage); }
  QStringList extraLines() const { return _config.extraLines; }
  int elapsed() const { return _elapsed; }
  QString elapsedText() const { return loading_panel::elapsedText(_elapsed); }
  QString hint() const;

signals:
  void dataChanged();
  void elapsedChanged();

private:
  void tick();

  std::function<AppLocalizations()> _strings;
  Config _config;
  LoadingPanelData _data;
  int _elapsed = 0;
  std::unique_ptr<platform::Timer> _timer;
};

// The full-screen panel of a browser: header with a back button, the body while loading, and
// the failure view (with Retry when a retry action is given).
class SectionLoadingPanelModel : public ui::ViewModel {
  Q_OBJECT
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(bool failed READ failed NOTIFY changed)
  Q_PROPERTY(bool canRetry READ canRetry NOTIFY changed)
  Q_PROPERTY(QString failureLine READ failureLine NOTIFY changed)
  Q_PROPERTY(QString retryLabel READ retryLabel NOTIFY changed)
  Q_PROPERTY(QString backLabel READ backLabel NOTIFY changed)
  Q_PROPERTY(QObject* body READ bodyObject NOTIFY changed)
  Q_PROPERTY(QObject* back READ backObject CONSTANT)
  Q_PROPERTY(QObject* retry READ retryObject CONSTANT)
  Q_PROPERTY(QString focusId READ focusId NOTIFY focusIdChanged)

public:
  // afterFrame: runs a callback after the next frame (the frame scheduler's hook).
  SectionLoadingPanelModel(std::function<AppLocalizations()> strings, std::function<void(std::function<void()>)> afterFrame,
                           QObject* parent = nullptr);
  ~SectionLoadingPanelModel() override;

  // onRetry empty: the failure view has no button.
  void update(const QString& title, const LoadingPanelData& data, bool failed, std::function<void()> onRetry = {});
  std::function<void()> onBack;

  QString title() const { return _title; }
  bool failed() const { return _failed; }
  bool canRetry() const { return _failed && bool(_onRetry); }
  QString failureLine() const;
  QString retryLabel() const { return _strings().retry(); }
  QString backLabel() const { return _strings().settingsBack(); }
  SectionLoadingBodyModel* body() const { return _body.get(); }
  QObject* bodyObject() const { return _body.get(); }
  QObject* backObject() const { return _back.get(); }
  QObject* retryObject() const { return _retry.get(); }
  // "back", "retry" or "".
  QString focusId() const;
  // Takes the initial focus: Retry on a failed panel that has one, else the back button.
  void takeInitialFocus();

signals:
  void changed();
  void focusIdChanged();

private:
  std::function<AppLocalizations()> _strings;
  std::function<void(std::function<void()>)> _afterFrame;
  QString _title;
  LoadingPanelData _data;
  bool _failed = false;
  bool _started = false;
  std::function<void()> _onRetry;
  std::unique_ptr<SectionLoadingBodyModel> _body;
  std::unique_ptr<kit::RepeatInertFocus> _backFocus;
  std::unique_ptr<kit::RepeatInertFocus> _retryFocus;
  std::unique_ptr<kit::GlowFocusCardModel> _back;
  std::unique_ptr<kit::GlowFocusCardModel> _retry;
};

}  // namespace ombrix
