#include "registry/key_handles.h"

#include <limits>

namespace platform::registry {

namespace {

// Handles count up from far above the predefined ones (0x80000000 and up) where pointers are
// wide enough; on 32-bit builds they start low and stay below them.
constexpr std::uintptr_t kFirstHandle =
    std::numeric_limits<std::uintptr_t>::digits > 32 ? std::uintptr_t{1} << 32 : 0x1000;
constexpr std::uintptr_t kHandleStep = 4;

KeyHandles*& Current() {
    static KeyHandles* handles = new KeyHandles();
    return handles;
}

}  // namespace

KeyHandles& KeyHandles::Instance() {
    return *Current();
}

void KeyHandles::ResetForTesting() {
    delete Current();
    Current() = new KeyHandles();
}

HKEY KeyHandles::Add(OpenKey key) {
    std::lock_guard lock(mutex_);
    std::uintptr_t handle = kFirstHandle + next_ * kHandleStep;
    ++next_;
    open_.emplace(handle, std::move(key));
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle is a number, as on Windows
    return reinterpret_cast<HKEY>(handle);
}

std::optional<OpenKey> KeyHandles::Find(HKEY handle) const {
    if (handle == HKEY_LOCAL_MACHINE) {
        return OpenKey{{}, KEY_ALL_ACCESS};
    }
    if (handle == HKEY_CLASSES_ROOT) {
        return OpenKey{{"Software", "Classes"}, KEY_ALL_ACCESS};
    }
    std::lock_guard lock(mutex_);
    auto found = open_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == open_.end()) {
        return std::nullopt;
    }
    return found->second;
}

bool KeyHandles::Close(HKEY handle) {
    if (handle == HKEY_LOCAL_MACHINE || handle == HKEY_CLASSES_ROOT) {
        return true;
    }
    std::lock_guard lock(mutex_);
    return open_.erase(reinterpret_cast<std::uintptr_t>(handle)) == 1;
}

}  // namespace platform::registry
