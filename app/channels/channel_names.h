#pragma once
// The native channels the host answers; one constant for every user of each channel.

namespace ombrix::channels {

inline constexpr const char* kWindowChannel = "app.ruzizudedor/window";
inline constexpr const char* kDeviceChannel = "app.ruzizudedor.tv/device_id";
inline constexpr const char* kMedia3Channel = "app.ruzizudedor.tv/media3";
inline constexpr const char* kMedia3EventChannel = "app.ruzizudedor.tv/media3/events";

}  // namespace ombrix::channels
