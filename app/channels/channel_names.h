#pragma once
// The native channels the host answers; one constant for every user of each channel.

namespace ombrix::channels {

inline constexpr const char* kWindowChannel = "app.ruzizudedor/window";
inline constexpr const char* kDeviceChannel = "app.ruzizudedor.tv/device_id";

}  // namespace ombrix::channels
