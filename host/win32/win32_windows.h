#pragma once
// <windows.h> the way every Win32 file of the host wants it, and small RAII owners.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace ombrix::host::win32 {

// Memory the system allocated with LocalAlloc for us to free.
template <typename T>
class LocalMemory {
public:
  explicit LocalMemory(T pointer) : _pointer(pointer) {}
  ~LocalMemory() {
    if (_pointer) LocalFree(reinterpret_cast<HLOCAL>(_pointer));
  }
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;
  T get() const { return _pointer; }
  explicit operator bool() const { return _pointer != nullptr; }

private:
  T _pointer;
};

class RegistryKey {
public:
  RegistryKey() = default;
  ~RegistryKey() {
    if (_handle) RegCloseKey(_handle);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  HKEY* out() { return &_handle; }
  HKEY get() const { return _handle; }

private:
  HKEY _handle = nullptr;
};

}  // namespace ombrix::host::win32
#endif
