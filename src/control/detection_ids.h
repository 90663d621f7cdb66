// The fixed identities of the control: its class, its dual interface and its type library,
// whose GUID also names the server's AppID, and the DISPIDs of the interface's members. Chosen
// once; never change them.
#pragma once

#include "base/windef.h"
#include "com/oaidl.h"

namespace kvo {

// {38995E9C-41CE-4896-8649-6047660C51F2}
inline constexpr CLSID CLSID_Detection = {
    0x38995E9C, 0x41CE, 0x4896, {0x86, 0x49, 0x60, 0x47, 0x66, 0x0C, 0x51, 0xF2}};
// {1DF74949-E717-42B5-A61B-9E6A57933E97}
inline constexpr IID IID_IDetection = {
    0x1DF74949, 0xE717, 0x42B5, {0xA6, 0x1B, 0x9E, 0x6A, 0x57, 0x93, 0x3E, 0x97}};
// {4D934B74-F248-477C-B9DE-C8D841C48F25}
inline constexpr GUID LIBID_Mardle = {
    0x4D934B74, 0xF248, 0x477C, {0xB9, 0xDE, 0xC8, 0xD8, 0x41, 0xC4, 0x8F, 0x25}};
inline constexpr GUID APPID_Mardle = LIBID_Mardle;

// IDetection's DISPIDs, one per member name (a property's get and put share it). The dispatch
// table, the type library built from it and the Windows build's IDL, generated from that, read
// them; pages that looked an id up once call by the number.
inline constexpr DISPID kDispidValue = 1;
inline constexpr DISPID kDispidPresent = 2;
inline constexpr DISPID kDispidRating = 3;
inline constexpr DISPID kDispidRanking = 4;
inline constexpr DISPID kDispidUnknown = 5;
inline constexpr DISPID kDispidScore = 6;
inline constexpr DISPID kDispidHost = 7;
inline constexpr DISPID kDispidValues = 8;
inline constexpr DISPID kDispidConfig = 9;
inline constexpr DISPID kDispidSystem = 10;
inline constexpr DISPID kDispidTest = 11;
inline constexpr DISPID kDispidInit = 12;
inline constexpr DISPID kDispidConfigId = 13;

inline constexpr const char* kProgId = "Mardle.Detection_KVOX";
inline constexpr const char* kVersionedProgId = "Mardle.Detection_KVOX.1";

}  // namespace kvo
