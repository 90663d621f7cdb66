/*
 * Closing a handle drops it from the live table and deletes its object.
 */
#include "process/handleapi.h"

#include "process/kernel_object.h"

extern "C" BOOL CloseHandle(HANDLE handle) {
    return platform::process::Unregister(handle) ? TRUE : FALSE;
}
