// The system's own header under the Linux layer's include path, so the control includes alike.
#pragma once

#include <windows.h>

#include <wininet.h>

// The Linux layer's own options, beyond WinINet's numbers: WinINet refuses them, and the control
// then keeps its bounds between reads, as it does wherever an option is not offered.
inline constexpr DWORD KVO_INTERNET_OPTION_TRANSFER_TIMEOUT = 0x10001;
inline constexpr DWORD KVO_INTERNET_OPTION_MAX_RESPONSE_BYTES = 0x10002;
