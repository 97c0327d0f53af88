#pragma once
// The six hero backdrops of the v2 home, drawn by the application itself (city, mountains,
// stadium, lighthouse, cinema, forest) at the width the view asks for, as
// "image://homehero/<index>" with the view's sourceSize. Painting runs on Qt Quick's image
// loader thread, never on the UI thread.
#include <QImage>
#include <QQuickImageProvider>

class QQmlEngine;

namespace ombrix {

// A 16:9 picture of backdrop `index` (0–5), `width` pixels wide.
QImage paintHomeBackdrop(int index, int width);

class HomeHeroImageProvider final : public QQuickImageProvider {
public:
  static constexpr const char* kProviderId = "homehero";
  HomeHeroImageProvider();
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
  // Adds the provider to an engine once.
  static void install(QQmlEngine* engine);
};

}  // namespace ombrix
