#include "screens/screen_registry.h"

// Each area adds its one registration call here.
namespace ombrix::screens {

void registerAppScreens() {
}

}  // namespace ombrix::screens
