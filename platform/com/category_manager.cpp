/*
 * Records COM component categories under HKEY_CLASSES_ROOT and removes them again. A category's
 * description is stored per locale under the category's own key; a class's implemented and
 * required categories are lists of keys below its CLSID, where the key's existence is the whole
 * record. The class methods build the list's path and hand the array to AddKeys or RemoveKeys.
 * Arrays are worked through in order without rollback, so after a failure the earlier entries stay
 * changed.
 */
#include "com/category_manager.h"

#include <cstdio>
#include <new>
#include <string>

#include "com/registry_text.h"
#include "com/single_interface.h"
#include "com/wide_text.h"
#include "guid/guid_text.h"

namespace platform::com {

namespace {

// Gives the parent key of one list, without a trailing backslash; the helpers add that and the
// category id.
std::string ClassCategories(REFCLSID clsid, const char* kind) {
    return "CLSID\\" + guid::GuidToString(clsid) + "\\" + kind;
}

// A null array is fine when count is 0: nothing is created, not even the parent.
HRESULT AddKeys(const std::string& parent, ULONG count, const CATID* catids) {
    if (count != 0 && catids == nullptr) {
        return E_POINTER;
    }
    for (ULONG i = 0; i < count; ++i) {
        std::string path = parent + "\\" + guid::GuidToString(catids[i]);
        HKEY key = nullptr;
        // Opens the key if it exists and otherwise creates it with any missing parents, so
        // registering the same category twice succeeds.
        LSTATUS status =
            RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (status != ERROR_SUCCESS) {
            return HRESULT_FROM_WIN32(status);
        }
        // No value is written, so the handle is closed at once; leaving it open would leak one per
        // category.
        RegCloseKey(key);
    }
    return S_OK;
}

HRESULT RemoveKeys(const std::string& parent, ULONG count, const CATID* catids) {
    if (count != 0 && catids == nullptr) {
        return E_POINTER;
    }
    for (ULONG i = 0; i < count; ++i) {
        std::string path = parent + "\\" + guid::GuidToString(catids[i]);
        LSTATUS status = RegDeleteTreeA(HKEY_CLASSES_ROOT, path.c_str());
        // A key that is already gone counts as removed, so unregistering twice is no error.
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
            return HRESULT_FROM_WIN32(status);
        }
    }
    // The list's own key goes with its last entry.
    if (RegistryKeyIsEmpty(HKEY_CLASSES_ROOT, parent)) {
        // The result is ignored: the entries asked for are gone by now, and an empty parent left
        // behind does not turn that into a failure.
        RegDeleteTreeA(HKEY_CLASSES_ROOT, parent.c_str());
    }
    return S_OK;
}

// Keeps no fields of its own; what it knows is in the registry, so separate instances see the same
// categories.
class CategoryManager final
    : public SingleInterface<CategoryManager, ICatRegister, IID_ICatRegister> {
  public:
    HRESULT STDMETHODCALLTYPE RegisterCategories(ULONG count, CATEGORYINFO* infos) override {
        if (count != 0 && infos == nullptr) {
            return E_POINTER;
        }
        for (ULONG i = 0; i < count; ++i) {
            char locale[16];
            // The locale id is written in lower-case hex without leading zeros: 1033 becomes
            // "409". Eight digits and the NUL fit the buffer easily.
            std::snprintf(locale, sizeof locale, "%x", infos[i].lcid);
            std::string path = "Component Categories\\" + guid::GuidToString(infos[i].catid);
            LSTATUS status = WriteRegistryText(HKEY_CLASSES_ROOT, path, locale,
                                               Utf8FromWide(infos[i].szDescription));
            if (status != ERROR_SUCCESS) {
                return HRESULT_FROM_WIN32(status);
            }
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnRegisterCategories(ULONG count, CATID* catids) override {
        // Deletes each category's whole tree, and with it the descriptions in every locale.
        // Classes that list the category keep their entries.
        return RemoveKeys("Component Categories", count, catids);
    }
    HRESULT STDMETHODCALLTYPE RegisterClassImplCategories(REFCLSID clsid, ULONG count,
                                                          CATID* catids) override {
        return AddKeys(ClassCategories(clsid, "Implemented Categories"), count, catids);
    }
    HRESULT STDMETHODCALLTYPE UnRegisterClassImplCategories(REFCLSID clsid, ULONG count,
                                                            CATID* catids) override {
        return RemoveKeys(ClassCategories(clsid, "Implemented Categories"), count, catids);
    }
    HRESULT STDMETHODCALLTYPE RegisterClassReqCategories(REFCLSID clsid, ULONG count,
                                                         CATID* catids) override {
        return AddKeys(ClassCategories(clsid, "Required Categories"), count, catids);
    }
    HRESULT STDMETHODCALLTYPE UnRegisterClassReqCategories(REFCLSID clsid, ULONG count,
                                                           CATID* catids) override {
        return RemoveKeys(ClassCategories(clsid, "Required Categories"), count, catids);
    }
};

}  // namespace

// On success the caller owns one reference and must release it; on failure the out pointer does
// not keep an old value, as it is cleared before the object is made.
HRESULT CreateCategoryManager(REFIID riid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    auto* manager = new (std::nothrow) CategoryManager;
    if (manager == nullptr) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = manager->QueryInterface(riid, object);
    // Drops the creation reference. After a successful QueryInterface the caller's reference keeps
    // the object alive; after a failed one this call frees it.
    manager->Release();
    return hr;
}

}  // namespace platform::com
