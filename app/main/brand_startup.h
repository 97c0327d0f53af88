#pragma once
// Start-up steps of the branding and the image caches: the stored branding and its theme
// before the first frame, the cached-image provider for Qt Quick, and the cache sweep on
// every trip to the background.
#include <qcoro/qcorotask.h>

namespace ombrix {
namespace ui {
class UiEngine;
}

QCoro::Task<void> startBranding(ui::UiEngine& engine);
void startImageCacheMaintenance(ui::UiEngine& engine);

}  // namespace ombrix
