// Component categories: the category manager's registration interface, obtained with
// CoCreateInstance(CLSID_StdComponentCategoriesMgr, ..., IID_ICatRegister), and the two safety
// categories a scriptable control declares.
#pragma once

#include "com/unknwn.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// CoCreateInstance compares with this CLSID before it turns to the registry, so the manager needs
// no CLSID key of its own.
inline constexpr CLSID CLSID_StdComponentCategoriesMgr = {
    0x0002E005, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Differs from CATID_SafeForInitializing only in the last digit of the first field, 1 here and 2
// there.
inline constexpr CATID CATID_SafeForScripting = {
    0x7DD95801, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};
inline constexpr CATID CATID_SafeForInitializing = {
    0x7DD95802, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};

// One category's description in the language lcid. The buffer is fixed at 128 UTF-16 units, which
// leaves room for 127 and the terminating NUL.
struct CATEGORYINFO {
    CATID catid;
    LCID lcid;
    OLECHAR szDescription[128];
};

// Callers reach the methods by vtable position: IUnknown takes the first three slots, so counting
// from 0 RegisterCategories is slot 3 and RegisterClassImplCategories slot 5. Reordering the
// methods or adding a virtual destructor would shift them.
struct ICatRegister : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RegisterCategories(ULONG count, CATEGORYINFO* infos) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnRegisterCategories(ULONG count, CATID* catids) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterClassImplCategories(REFCLSID clsid, ULONG count,
                                                                  CATID* catids) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnRegisterClassImplCategories(REFCLSID clsid, ULONG count,
                                                                    CATID* catids) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterClassReqCategories(REFCLSID clsid, ULONG count,
                                                                 CATID* catids) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnRegisterClassReqCategories(REFCLSID clsid, ULONG count,
                                                                   CATID* catids) = 0;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
