#pragma once
// The cloud-sync page: whether this device belongs to a sync group and how the last sync went,
// the two ways of pairing (show a code, enter a code), the group's devices with this one
// marked, and sync now, rename, unlink and leave. Everything comes from the sync engine; the
// page follows its status. CloudSyncScreen.qml draws it.
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "l10n/app_localizations.h"
#include "platform/async.h"
#include "screens/settings/quickpair_screen.h"
#include "services/cloudsync/cloudsync_service.h"
#include "ui/engine/view_model.h"
#include "ui/kit/guarded_dialog_route.h"
#include "ui/kit/tovra_settings_tile.h"
#include "ui/kit/tv_route_back_handler.h"
#include "widgets/settings/settings_rows.h"

namespace ombrix::kit {
struct ConfirmOptions;
}

namespace ombrix::screens {

struct CloudSyncScreenDeps {
  CloudSyncService* service = nullptr;  // none: CloudSyncService::instance()
  std::function<AppLocalizations()> strings;
  kit::DialogHost dialogs;
  QObject* appStatus = nullptr;
  // The device identifier (default: the device-id service).
  std::function<platform::Task<std::optional<QString>>()> mac;
  std::optional<bool> tv;
  // For the pairing dialogs (tests: clipboard, TV flag).
  std::function<void(QuickPairDeps&)> adjustPairing;
};

class CloudSyncScreen : public ui::ViewModel {
  Q_OBJECT
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)
  Q_PROPERTY(bool ready READ ready NOTIFY changed)
  Q_PROPERTY(QObject* rows READ rowsObject CONSTANT)
  Q_PROPERTY(QObject* back READ backObject CONSTANT)
  Q_PROPERTY(QObject* appStatus READ appStatus CONSTANT)
  Q_PROPERTY(QString focusId READ focusId NOTIFY focusIdChanged)

public:
  explicit CloudSyncScreen(CloudSyncScreenDeps deps, QObject* parent = nullptr);
  ~CloudSyncScreen() override;

  static QUrl viewUrl();
  static CloudSyncScreen* open(CloudSyncScreenDeps deps);
  static QString deviceKey(const QString& id) { return QStringLiteral("cloudsync-device-") + id; }

  QVariantMap texts() const;
  bool ready() const { return _ready; }
  bool busy() const { return _busy; }
  QObject* rowsObject() const { return _rows.get(); }
  widgets::SettingsRows& rows() { return *_rows; }
  QObject* backObject() const { return _back.get(); }
  QObject* appStatus() const { return _deps.appStatus; }
  const std::optional<QList<SyncDevice>>& devices() const { return _devices; }
  std::optional<CloudSyncErrorKind> devicesError() const { return _error; }
  // "back", a tile's key, or "".
  QString focusId() const;

  // The page's width: under 480 the tiles take their compact form.
  Q_INVOKABLE void setPageWidth(double width);
  bool compact() const { return _compact; }

  // Runs the first preparation (open() does it).
  void init();
  void openQuickPair(bool showCode);
  void openDevice(const SyncDevice& device);
  void confirmLeave();
  void syncNow();
  void loadDevices();

  ui::KeyResult handleKey(const ui::KeyEvent& event) override;

signals:
  void changed();
  void focusIdChanged();

private:
  static platform::Task<void> initFlow(QPointer<CloudSyncScreen> self, CloudSyncService* service,
                                       std::function<platform::Task<std::optional<QString>>()> mac);
  static platform::Task<void> loadFlow(QPointer<CloudSyncScreen> self, CloudSyncService* service);
  static platform::Task<void> pairFlow(QPointer<CloudSyncScreen> self, QuickPairDeps deps, bool showCode);
  static platform::Task<void> deviceFlow(QPointer<CloudSyncScreen> self, SyncDevice device, bool own);
  // Asks; on Confirm runs the action, then `done`, or shows the action's failure.
  static platform::Task<void> confirmedFlow(QPointer<CloudSyncScreen> self, kit::ConfirmOptions options,
                                            std::function<platform::Task<void>()> action,
                                            std::function<void(CloudSyncScreen&)> done);
  static platform::Task<void> leaveFlow(QPointer<CloudSyncScreen> self, CloudSyncService* service);
  static platform::Task<void> unlinkFlow(QPointer<CloudSyncScreen> self, CloudSyncService* service, SyncDevice device);
  static platform::Task<void> renameFlow(QPointer<CloudSyncScreen> self, CloudSyncService* service, SyncDevice device);
  static platform::Task<void> syncFlow(QPointer<CloudSyncScreen> self, CloudSyncService* service);
  void onStatus();
  void rebuild();
  void ensureFocus();
  void snack(const QString& text, const QString& icon);
  void snackError(std::exception_ptr error);
  bool shown() const { return _route && _route->isActive(); }
  CloudSyncService& service() const;
  AppLocalizations strings() const { return _deps.strings(); }

  CloudSyncScreenDeps _deps;
  QPointer<ui::Route> _route;
  std::unique_ptr<kit::TvRouteBackHandler> _backHandler;
  bool _ready = false;
  bool _compact = false;
  bool _busy = false;
  bool _loading = false;
  bool _standalone = true;  // no route (tests drive the model directly)
  std::optional<QString> _own;
  std::optional<QList<SyncDevice>> _devices;
  std::optional<CloudSyncErrorKind> _error;
  std::unique_ptr<kit::TovraBackChipModel> _back;
  std::unique_ptr<widgets::SettingsRows> _rows;
};

}  // namespace ombrix::screens
