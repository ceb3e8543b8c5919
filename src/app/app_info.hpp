#pragma once
// The program's name, its platform edition and the fixed numbers the window
// shows beside the settings.

#include <cstdint>

namespace lumvar {

inline constexpr const char* kProductTitle = "Lumvar FTP Server v0.1.0";

// The platform this build is for, as shown in the window.
#if defined(__APPLE__)
inline constexpr const char* kEdition = "macOS";
#else
inline constexpr const char* kEdition = "Linux";
#endif

// The engine's fixed passive data port range, as told to the user.
inline constexpr std::uint16_t kPassivePortFirst = 50000;
inline constexpr std::uint16_t kPassivePortLast = 50020;

}  // namespace lumvar
