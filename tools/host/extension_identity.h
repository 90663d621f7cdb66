// The bridge extension's fixed identity in each browser. In Chromium its manifest carries a fixed
// public key, so its id, and with it the origin Chromium passes to the host, is the same on every
// machine; in Firefox its manifest names the id, which Firefox passes to the host.
#pragma once

namespace kvo::bridge {

inline constexpr const char* kExtensionId = "cdldopcflbcbljemdolmehmpabpgkpkb";
inline constexpr const char* kExtensionOrigin =
    "chrome-extension://cdldopcflbcbljemdolmehmpabpgkpkb/";
inline constexpr const char* kFirefoxExtensionId = "kvo-bridge@kelvora";
// The name under which the host's manifest is installed and the extension connects.
inline constexpr const char* kHostName = "com.kelvora.kvo_bridge";

}  // namespace kvo::bridge
