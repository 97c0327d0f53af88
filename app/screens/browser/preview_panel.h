#pragma once
// The preview panel of live and radio sections: the focused item as a card with the guide's
// now and next, and three actions (Watch now, favourite, sound). On this desktop the panel
// never plays video: every way to watch opens the standard player through the play part.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <optional>

#include "screens/browser/browser_hooks.h"

namespace ombrix {

// The panel's width for a screen: 0.4 × width within 380..560 when the shorter side is at
// least 600, else width − 430 within 340..520. The picture area is 9/16 of it high.
double previewPanelWidth(double width, double shorterSide);

class BrowserPreviewPart final : public QObject, public BrowserPreviewHooks {
  Q_OBJECT
  Q_PROPERTY(bool focused READ focused NOTIFY changed)
  Q_PROPERTY(int action READ action NOTIFY changed)
  Q_PROPERTY(bool muted READ muted NOTIFY changed)
  Q_PROPERTY(bool hasItem READ hasItem NOTIFY changed)
  Q_PROPERTY(bool radio READ radio NOTIFY changed)
  Q_PROPERTY(QVariantMap guide READ guide NOTIFY changed)
  Q_PROPERTY(QVariantMap texts READ texts CONSTANT)
  Q_PROPERTY(int revealSerial READ revealSerial NOTIFY revealRequested)

public:
  explicit BrowserPreviewPart(BrowserScreenState& state);
  ~BrowserPreviewPart() override;

  ui::KeyResult previewKey(ui::LogicalKey key, const ui::KeyEvent& event) override;
  void revealPreviewActions() override;
  void onFocusedChannelChanged() override;
  void pause() override {}
  void dispose() override;
  QUrl panelView() const override;
  QObject* panelObject() override { return this; }

  bool focused() const;
  int action() const;
  bool muted() const { return _muted; }
  bool hasItem() const;
  bool radio() const;
  // "mode": "info" (no guide data, no programme text), "programme" (programme text only) or
  // "guide"; "nowTitle", "nowTime", "nowDescription", "nextTitle", "nextTime", "programme".
  QVariantMap guide() const;
  QVariantMap texts() const;
  int revealSerial() const { return _reveal; }

  Q_INVOKABLE void tapPicture();
  Q_INVOKABLE void doubleTapPicture();
  Q_INVOKABLE void tapWatch();
  Q_INVOKABLE void tapFavorite();
  Q_INVOKABLE void toggleMute();

signals:
  void changed();
  void revealRequested();

private:
  std::optional<Channel> item() const;

  QPointer<BrowserScreenState> _state;
  bool _muted = false;
  int _reveal = 0;
};

}  // namespace ombrix
