#pragma once
// Qt Quick images from our disk caches: "image://cached/<kind>/<url, percent-encoded>", with
// an optional "?orig=<unrewritten url, percent-encoded>" for rewritten posters; kind is
// "movie", "series" or "logo". The file comes through the cache on the UI thread; the decode
// runs on a worker at the requested width (the view's sourceSize), never on the UI thread.
#include <QQuickAsyncImageProvider>
#include <QString>

namespace ombrix::ui {

class CachedImageProvider final : public QQuickAsyncImageProvider {
public:
  static constexpr const char* kProviderId = "cached";
  QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

  // The image source for a URL ("" for an empty URL).
  static QString sourceFor(const QString& kind, const QString& url, const QString& original = {});
};

// Reads and decodes an image file (or the bytes of one) scaled to fit the requested size (aspect kept; a
// dimension of 0 follows the other). A null image when it does not decode.
QImage decodeScaledImage(const QString& path, const QSize& requested);
QImage decodeScaledImage(const QByteArray& bytes, const QSize& requested);

}  // namespace ombrix::ui
