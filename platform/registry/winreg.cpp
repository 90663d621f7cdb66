/*
 * Implements the registry calls on top of a shared handle table and a shared hive store. A handle
 * stands for a path and a set of rights, not for a pointer to a key, so the calls that work on
 * keys turn it into an OpenKey and look the path up afresh inside a HiveStore Read or Write
 * callback. Write callbacks report through changed whether they altered the hive. A handle's path
 * that no longer resolves means its key was deleted, except for the two root paths, which read as
 * empty keys until something is written.
 */
#include "registry/winreg.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "registry/hive_store.h"
#include "registry/key_handles.h"
#include "registry/key_path.h"

using platform::registry::HiveKey;
using platform::registry::HiveStore;
using platform::registry::KeyHandles;
using platform::registry::KeyPath;
using platform::registry::OpenKey;
using platform::registry::RegValue;

namespace {

// Generic rights as the registry maps them.
constexpr REGSAM kGenericRead = 0x80000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericExecute = 0x20000000;
constexpr REGSAM kGenericAll = 0x10000000;
constexpr REGSAM kMaximumAllowed = 0x02000000;
// Any one of these bits is enough, since both delete calls test the mask with == 0.
constexpr REGSAM kDeleteRights = DELETE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

// The WOW64 bits are dropped, as they select nothing here. Generic bits stay and their specific
// rights are added, because the checks look for specific rights: 0x80000200 loses 0x200, gains
// KEY_READ (0x20019) and becomes 0x80020019.
REGSAM EffectiveAccess(REGSAM desired) {
    REGSAM access = desired & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    if ((desired & (kGenericAll | kMaximumAllowed)) != 0) {
        access |= KEY_ALL_ACCESS;
    }
    if ((desired & (kGenericRead | kGenericExecute)) != 0) {
        access |= KEY_READ;
    }
    if ((desired & kGenericWrite) != 0) {
        access |= KEY_WRITE;
    }
    return access;
}

// HKEY_LOCAL_MACHINE and Software\Classes always exist, as on Windows: an empty hive reads as
// if they were there, and the first write below them makes them.
bool IsRootPath(const std::vector<std::string>& path) {
    // NamesEqual lets SOFTWARE\CLASSES match as well; the length test keeps longer paths below
    // Software\Classes from counting as roots.
    static const std::vector<std::string> classes = {"Software", "Classes"};
    return path.empty() ||
           (path.size() == 2 && platform::registry::NamesEqual(path[0], classes[0]) &&
            platform::registry::NamesEqual(path[1], classes[1]));
}

// Absent roots share one static empty key that is not part of the hive, hence the const result;
// code that writes has to use FindKeyForWrite.
const HiveKey* FindKey(const HiveKey& root, const std::vector<std::string>& path) {
    static const HiveKey empty("");
    const HiveKey* key = root.Find(path);
    return key == nullptr && IsRootPath(path) ? &empty : key;
}

HiveKey* FindKeyForWrite(HiveKey& root, const std::vector<std::string>& path, bool& changed) {
    if (HiveKey* key = root.Find(path)) {
        return key;
    }
    if (!IsRootPath(path)) {
        return nullptr;
    }
    // Making the root alters the hive, even if the caller then finds nothing else to change.
    changed = true;
    bool created = false;
    return &root.Create(path, created);
}

// The handle's key and the names of sub_key below it.
LONG Target(HKEY handle, LPCSTR sub_key, OpenKey& open, std::vector<std::string>& path) {
    // Rights are left to the callers. path counts from the hive root: a handle on Software\A with
    // sub_key B\C gives Software, A, B, C, and a null sub_key leaves the handle's own path.
    std::optional<OpenKey> found = KeyHandles::Instance().Find(handle);
    if (!found) {
        return ERROR_INVALID_HANDLE;
    }
    open = std::move(*found);
    path = open.path;
    if (sub_key != nullptr && !KeyPath::AppendSubKey(sub_key, path)) {
        return ERROR_INVALID_PARAMETER;
    }
    return ERROR_SUCCESS;
}

LONG Handle(HKEY handle, OpenKey& open, REGSAM needed) {
    std::optional<OpenKey> found = KeyHandles::Instance().Find(handle);
    if (!found) {
        return ERROR_INVALID_HANDLE;
    }
    open = std::move(*found);
    // Passes when the handle has any bit of needed, so pass a single right; a combined mask would
    // succeed with just one of its bits granted.
    return (open.access & needed) == 0 ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

// Runs read on the handle's key under the hive's read lock, once the handle grants needed.
template <typename Reader>
LONG ReadOpenKey(HKEY handle, REGSAM needed, Reader read) {
    OpenKey open;
    if (LONG status = Handle(handle, open, needed); status != ERROR_SUCCESS) {
        return status;
    }
    return HiveStore::Instance().Read([&](const HiveKey& root) -> LONG {
        // Looked up by path on each call, so a handle whose key was deleted gets ERROR_KEY_DELETED
        // instead of a stale pointer, and a key made again at that path is found.
        const HiveKey* found = FindKey(root, open.path);
        return found == nullptr ? ERROR_KEY_DELETED : read(*found);
    });
}

std::string_view NameOf(LPCSTR value_name) {
    return value_name == nullptr ? std::string_view() : std::string_view(value_name);
}

// The size protocol of RegQueryValueExA: no buffer asks for the size; a small one says how big.
LONG CopyData(const std::string& data, LPBYTE out, LPDWORD out_size) {
    if (out_size == nullptr) {
        return ERROR_SUCCESS;
    }
    auto size = static_cast<DWORD>(data.size());
    // The buffer's size has to be read before it is overwritten. With 6 bytes stored and room for
    // 4, the caller gets ERROR_MORE_DATA, 6 in *out_size and an untouched buffer.
    DWORD room = *out_size;
    *out_size = size;
    if (out == nullptr) {
        return ERROR_SUCCESS;
    }
    if (room < size) {
        return ERROR_MORE_DATA;
    }
    std::copy(data.begin(), data.end(), out);
    return ERROR_SUCCESS;
}

// A name into a buffer of *size chars; *size becomes its length without the NUL.
LONG CopyName(const std::string& name, LPSTR out, LPDWORD size) {
    // The NUL needs room too: "Run" fits a buffer of 4, and *size then becomes 3. When the name
    // does not fit, neither the buffer nor *size is changed.
    if (name.size() + 1 > *size) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(out, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

LONG OpenExisting(const OpenKey& base, std::vector<std::string> path, REGSAM desired,
                  PHKEY result) {
    LONG status = HiveStore::Instance().Read([&](const HiveKey& root) -> LONG {
        // The base is tested first so that ERROR_FILE_NOT_FOUND means the base exists and the
        // target does not; RegCreateKeyExA relies on this to decide whether to create.
        if (FindKey(root, base.path) == nullptr) {
            return ERROR_KEY_DELETED;
        }
        return FindKey(root, path) == nullptr ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
    });
    if (status == ERROR_SUCCESS) {
        *result = KeyHandles::Instance().Add({std::move(path), EffectiveAccess(desired)});
    }
    return status;
}

// Removes the key at path (which is not a root) when allowed; shared by both delete calls.
LONG RemoveKey(HiveKey& root, const std::vector<std::string>& path, bool only_if_leaf,
               bool& changed) {
    // path must not be empty, or end() - 1 would point before the beginning; both callers rule
    // that out with IsRootPath, which is true for an empty path.
    HiveKey* parent = root.Find({path.begin(), path.end() - 1});
    const HiveKey* key = parent == nullptr ? nullptr : root.Find(path);
    if (key == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (only_if_leaf && !key->children().empty()) {
        return ERROR_ACCESS_DENIED;
    }
    parent->RemoveChild(path.back());
    changed = true;
    return ERROR_SUCCESS;
}

}  // namespace

extern "C" {

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD /*options*/, REGSAM desired, PHKEY result) {
    if (result == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = nullptr;
    OpenKey base;
    std::vector<std::string> path;
    if (LONG status = Target(key, sub_key, base, path); status != ERROR_SUCCESS) {
        return status;
    }
    return OpenExisting(base, std::move(path), desired, result);
}

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD /*reserved*/, LPSTR /*class_name*/,
                        DWORD /*options*/, REGSAM desired, const LPSECURITY_ATTRIBUTES /*security*/,
                        PHKEY result, LPDWORD disposition) {
    if (result == nullptr || sub_key == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = nullptr;
    OpenKey base;
    std::vector<std::string> path;
    if (LONG status = Target(key, sub_key, base, path); status != ERROR_SUCCESS) {
        return status;
    }
    // An existing key is opened without a write and without KEY_CREATE_SUB_KEY on the base. path
    // is copied, not moved, because the create step below still needs it.
    if (LONG status = OpenExisting(base, path, desired, result); status != ERROR_FILE_NOT_FOUND) {
        if (status == ERROR_SUCCESS && disposition != nullptr) {
            *disposition = REG_OPENED_EXISTING_KEY;
        }
        return status;
    }
    if ((base.access & KEY_CREATE_SUB_KEY) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    bool created = false;
    LONG status = HiveStore::Instance().Write([&](HiveKey& root, bool& changed) -> LONG {
        // The read ended with OpenExisting, so the base may have been deleted since; without this
        // second test Create would bring its path back.
        if (FindKey(root, base.path) == nullptr) {
            return ERROR_KEY_DELETED;
        }
        root.Create(path, created);
        // If another caller made the key since the first look, created stays false, the hive
        // counts as unchanged and the disposition says opened.
        changed = created;
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS) {
        return status;
    }
    *result = KeyHandles::Instance().Add({std::move(path), EffectiveAccess(desired)});
    if (disposition != nullptr) {
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD /*reserved*/, LPDWORD type,
                         LPBYTE data, LPDWORD data_size) {
    // CopyData takes a null size to mean that no data is wanted, so a buffer without a size would
    // be left unfilled with ERROR_SUCCESS.
    if (data != nullptr && data_size == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    return ReadOpenKey(key, KEY_QUERY_VALUE, [&](const HiveKey& found) -> LONG {
        const RegValue* value = found.Value(NameOf(value_name));
        if (value == nullptr) {
            return ERROR_FILE_NOT_FOUND;
        }
        if (type != nullptr) {
            *type = value->type;
        }
        return CopyData(value->data, data, data_size);
    });
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR value_name, DWORD /*reserved*/, DWORD type,
                       const BYTE* data, DWORD data_size) {
    std::string_view name = NameOf(value_name);
    if ((data == nullptr && data_size != 0) || !KeyPath::IsValidValueName(name)) {
        return ERROR_INVALID_PARAMETER;
    }
    OpenKey open;
    if (LONG status = Handle(key, open, KEY_SET_VALUE); status != ERROR_SUCCESS) {
        return status;
    }
    RegValue value{
        std::string(name), type,
        std::string(reinterpret_cast<const char*>(data), data == nullptr ? 0 : data_size)};
    return HiveStore::Instance().Write([&](HiveKey& root, bool& changed) -> LONG {
        HiveKey* found = FindKeyForWrite(root, open.path, changed);
        if (found == nullptr) {
            return ERROR_KEY_DELETED;
        }
        const RegValue* existing = found->Value(name);
        // Setting the same type and bytes again leaves changed alone. It is not reset to false, as
        // FindKeyForWrite may have just made the root.
        if (existing == nullptr || existing->type != value.type || existing->data != value.data) {
            found->SetValue(value);
            changed = true;
        }
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR value_name) {
    OpenKey open;
    if (LONG status = Handle(key, open, KEY_SET_VALUE); status != ERROR_SUCCESS) {
        return status;
    }
    return HiveStore::Instance().Write([&](HiveKey& root, bool& changed) -> LONG {
        HiveKey* found = root.Find(open.path);
        if (found == nullptr) {
            // A root that was never written reads as an empty key, so just the value is missing; a
            // delete does not create the root.
            return IsRootPath(open.path) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        }
        changed = found->RemoveValue(NameOf(value_name));
        return changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

LSTATUS RegDeleteKeyA(HKEY key, LPCSTR sub_key) {
    if (sub_key == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    OpenKey open;
    std::vector<std::string> path;
    if (LONG status = Target(key, sub_key, open, path); status != ERROR_SUCCESS) {
        return status;
    }
    // The full path is tested, so an empty sub_key on a root handle is refused too.
    if ((open.access & kDeleteRights) == 0 || IsRootPath(path)) {
        return ERROR_ACCESS_DENIED;
    }
    return HiveStore::Instance().Write(
        [&](HiveKey& root, bool& changed) -> LONG { return RemoveKey(root, path, true, changed); });
}

LSTATUS RegDeleteTreeA(HKEY key, LPCSTR sub_key) {
    OpenKey open;
    std::vector<std::string> path;
    if (LONG status = Target(key, sub_key, open, path); status != ERROR_SUCCESS) {
        return status;
    }
    if ((open.access & kDeleteRights) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    bool empty_the_key = sub_key == nullptr || *sub_key == '\0';
    return HiveStore::Instance().Write([&](HiveKey& root, bool& changed) -> LONG {
        // A root reached by name, such as Software\Classes from HKEY_LOCAL_MACHINE, is emptied
        // below instead of removed.
        if (!empty_the_key && !IsRootPath(path)) {
            return RemoveKey(root, path, false, changed);
        }
        HiveKey* found = root.Find(path);
        if (found == nullptr) {
            return IsRootPath(path) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
        }
        // Worked out before Clear, after which both lists would be empty. Emptying an empty key
        // counts as no change.
        changed = !found->values().empty() || !found->children().empty();
        found->Clear();
        return ERROR_SUCCESS;
    });
}

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD /*reserved*/,
                      LPSTR class_name, LPDWORD class_size, PFILETIME /*last_write*/) {
    if (name == nullptr || name_size == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    return ReadOpenKey(key, KEY_ENUMERATE_SUB_KEYS, [&](const HiveKey& found) -> LONG {
        // Checked before std::next, which must not step past the end. Each call reads the hive
        // separately, so deleting a key between calls shifts later ones down and an index loop can
        // skip one.
        if (index >= found.children().size()) {
            return ERROR_NO_MORE_ITEMS;
        }
        LONG status =
            CopyName(std::next(found.children().begin(), index)->second->name(), name, name_size);
        if (status == ERROR_SUCCESS && class_size != nullptr) {
            if (class_name != nullptr && *class_size > 0) {
                class_name[0] = '\0';
            }
            *class_size = 0;
        }
        return status;
    });
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR value_name, LPDWORD value_name_size,
                      LPDWORD /*reserved*/, LPDWORD type, LPBYTE data, LPDWORD data_size) {
    if (value_name == nullptr || value_name_size == nullptr ||
        (data != nullptr && data_size == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    return ReadOpenKey(key, KEY_QUERY_VALUE, [&](const HiveKey& found) -> LONG {
        if (index >= found.values().size()) {
            return ERROR_NO_MORE_ITEMS;
        }
        const RegValue& value = found.values()[index];
        // The name goes first, so when CopyData returns ERROR_MORE_DATA *value_name_size already
        // holds the name's length; a retry has to set it to the buffer's size again.
        if (LONG status = CopyName(value.name, value_name, value_name_size);
            status != ERROR_SUCCESS) {
            return status;
        }
        if (type != nullptr) {
            *type = value.type;
        }
        return CopyData(value.data, data, data_size);
    });
}

LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR class_name, LPDWORD class_size, LPDWORD /*reserved*/,
                         LPDWORD sub_keys, LPDWORD max_sub_key_length, LPDWORD max_class_length,
                         LPDWORD values, LPDWORD max_value_name_length, LPDWORD max_value_length,
                         LPDWORD security_descriptor_size, PFILETIME /*last_write*/) {
    return ReadOpenKey(key, KEY_QUERY_VALUE, [&](const HiveKey& found) -> LONG {
        // Names are measured without the NUL that CopyName wants room for: a result of 3 calls for
        // a buffer of 4 chars.
        DWORD longest_key = 0;
        for (const auto& [child_name, child] : found.children()) {
            longest_key = std::max(longest_key, static_cast<DWORD>(child_name.size()));
        }
        DWORD longest_name = 0;
        DWORD longest_data = 0;
        for (const RegValue& value : found.values()) {
            longest_name = std::max(longest_name, static_cast<DWORD>(value.name.size()));
            longest_data = std::max(longest_data, static_cast<DWORD>(value.data.size()));
        }
        auto put = [](LPDWORD out, DWORD number) {
            if (out != nullptr) {
                *out = number;
            }
        };
        // Must come before put(class_size, 0), which would make this test fail and leave the class
        // buffer unwritten.
        if (class_name != nullptr && class_size != nullptr && *class_size > 0) {
            class_name[0] = '\0';
        }
        put(class_size, 0);
        put(sub_keys, static_cast<DWORD>(found.children().size()));
        put(max_sub_key_length, longest_key);
        put(max_class_length, 0);
        put(values, static_cast<DWORD>(found.values().size()));
        put(max_value_name_length, longest_name);
        put(max_value_length, longest_data);
        put(security_descriptor_size, 0);
        return ERROR_SUCCESS;
    });
}

LSTATUS RegCloseKey(HKEY key) {
    return KeyHandles::Instance().Close(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // extern "C"
