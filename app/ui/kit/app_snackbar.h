#pragma once
// Short floating feedback messages. One messenger per process shows at most one message: a
// new one replaces the current at once (no wait for its exit) and stays for its own full
// duration. TovraSnackHost.qml (in the root view) draws it.
#include "platform/timer.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace ombrix::kit {

class SnackMessenger : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool visible READ visible NOTIFY changed)
  Q_PROPERTY(QString message READ message NOTIFY changed)
  Q_PROPERTY(QColor accent READ accent NOTIFY changed)
  Q_PROPERTY(QString icon READ icon NOTIFY changed)
  // Counts the messages shown, so a view can restart its entrance for a new one.
  Q_PROPERTY(int serial READ serial NOTIFY changed)

public:
  static constexpr int kDefaultDurationMs = 3000;

  static SnackMessenger& instance();
  SnackMessenger();
  ~SnackMessenger() override;

  bool visible() const { return _visible; }
  QString message() const { return _message; }
  QColor accent() const { return _accent; }
  QString icon() const { return _icon; }
  int serial() const { return _serial; }

  // Accent absent: the brand accent of the moment.
  void show(const QString& message, std::optional<QColor> accent = std::nullopt,
            int durationMs = kDefaultDurationMs, const QString& icon = QStringLiteral("info_outline"));
  Q_INVOKABLE void hide();

signals:
  void changed();

private:
  bool _visible = false;
  QString _message;
  QColor _accent;
  QString _icon;
  int _serial = 0;
  std::unique_ptr<platform::Timer> _timer;
};

inline void showTovraSnack(const QString& message, std::optional<QColor> accent = std::nullopt,
                           int durationMs = SnackMessenger::kDefaultDurationMs,
                           const QString& icon = QStringLiteral("info_outline")) {
  SnackMessenger::instance().show(message, accent, durationMs, icon);
}

}  // namespace ombrix::kit
