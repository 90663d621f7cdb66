// The registry in the Windows shape: one machine hive (HKEY_LOCAL_MACHINE, with
// HKEY_CLASSES_ROOT as its Software\Classes), kept as a .reg text file under the prefix and shared
// safely between processes. Key and value names compare without regard to (ASCII) case.
#pragma once

#include "base/windef.h"
#include "base/winerror.h"

using HKEY = struct HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;
using LPSECURITY_ATTRIBUTES = void*;
struct FILETIME;
using PFILETIME = FILETIME*;

// The predefined keys are fixed numbers, as on Windows.
// NOLINTBEGIN(performance-no-int-to-ptr)
inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u));
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u));
// Named for code shared with Windows; this layer has no user hive, so it opens nothing
// (ERROR_INVALID_HANDLE).
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u));
// NOLINTEND(performance-no-int-to-ptr)

// Access rights.
inline constexpr REGSAM DELETE = 0x00010000;
inline constexpr REGSAM READ_CONTROL = 0x00020000;
inline constexpr REGSAM SYNCHRONIZE = 0x00100000;
inline constexpr REGSAM STANDARD_RIGHTS_READ = READ_CONTROL;
inline constexpr REGSAM STANDARD_RIGHTS_WRITE = READ_CONTROL;
inline constexpr REGSAM STANDARD_RIGHTS_ALL = 0x001F0000;
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ =
    (STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) & ~SYNCHRONIZE;
inline constexpr REGSAM KEY_WRITE =
    (STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & ~SYNCHRONIZE;
inline constexpr REGSAM KEY_EXECUTE = KEY_READ & ~SYNCHRONIZE;
inline constexpr REGSAM KEY_ALL_ACCESS =
    (STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY |
     KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | KEY_CREATE_LINK) &
    ~SYNCHRONIZE;

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// RegCreateKeyExA options and dispositions.
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0x0000;
inline constexpr DWORD REG_OPTION_VOLATILE = 0x0001;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Every function returns ERROR_SUCCESS or a Win32 error code, as on Windows: ERROR_FILE_NOT_FOUND
// for a missing key or value, ERROR_INVALID_HANDLE for a closed or unknown handle,
// ERROR_ACCESS_DENIED for a write through a handle opened without write rights (or deleting a key
// that has subkeys with RegDeleteKeyA), ERROR_KEY_DELETED for a handle whose key another call
// deleted, ERROR_MORE_DATA for a buffer that is too small, ERROR_NO_MORE_ITEMS at the end of an
// enumeration, and ERROR_BADDB for every call while the hive file is corrupt (the file is never
// touched then). A sub-key path separates its names with backslashes.
extern "C" {

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM desired, PHKEY result);

// Creates the key and any missing parents; disposition (optional) tells which happened.
// Volatile keys are kept like non-volatile ones.
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD reserved, LPSTR class_name, DWORD options,
                        REGSAM desired, const LPSECURITY_ATTRIBUTES security, PHKEY result,
                        LPDWORD disposition);

// A null or empty name is the key's default value. With data null, *data_size receives the size;
// with *data_size too small, ERROR_MORE_DATA and the size. The data is returned as stored: text
// set with its NUL (as RegSetValueExA callers do) comes back with it.
LSTATUS RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD data_size);

// Stores data_size bytes as given. Value names may not hold line breaks (ERROR_INVALID_PARAMETER).
LSTATUS RegSetValueExA(HKEY key, LPCSTR value_name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD data_size);

LSTATUS RegDeleteValueA(HKEY key, LPCSTR value_name);

// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED otherwise), with its values.
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR sub_key);

// Deletes the sub-key with everything below it; with sub_key null, empties the key itself.
LSTATUS RegDeleteTreeA(HKEY key, LPCSTR sub_key);

// Sub-keys in case-insensitive alphabetical order. *name_size: in, the buffer's size in chars;
// out, the name's length without its NUL. The class comes back empty; last_write is not filled.
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved,
                      LPSTR class_name, LPDWORD class_size, PFILETIME last_write);

// Values in the order they were first set; name and data sizes as in RegEnumKeyExA and
// RegQueryValueExA.
LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR value_name, LPDWORD value_name_size,
                      LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD data_size);

// Counts and longest lengths (names without their NUL, data in bytes); any output may be null.
LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR class_name, LPDWORD class_size, LPDWORD reserved,
                         LPDWORD sub_keys, LPDWORD max_sub_key_length, LPDWORD max_class_length,
                         LPDWORD values, LPDWORD max_value_name_length, LPDWORD max_value_length,
                         LPDWORD security_descriptor_size, PFILETIME last_write);

LSTATUS RegCloseKey(HKEY key);

}  // extern "C"
