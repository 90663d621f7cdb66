// The system's own header under the Linux layer's include path, so the control includes alike.
#pragma once

#include <windows.h>
