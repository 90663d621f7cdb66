/*
 * Hands each debug string first to the listeners registered in this process, in the order of their
 * handles, and then to the socket sender. One mutex guards both the listener map and the handle
 * counter.
 */
#include <map>
#include <mutex>
#include <utility>

#include "debug/debugapi.h"
#include "debug/socket_sender.h"

namespace platform::debug {

namespace {

struct Listeners {
    std::mutex mutex;
    std::map<int, Listener> byHandle;
    int nextHandle = 1;
};

Listeners& TheListeners() {
    static Listeners listeners;
    return listeners;
}

}  // namespace

int AddListener(Listener listener) {
    Listeners& listeners = TheListeners();
    std::lock_guard lock(listeners.mutex);
    // Handles start at 1 and only count up, so a removed listener's handle isn't given to the next
    // one.
    int handle = listeners.nextHandle++;
    listeners.byHandle.emplace(handle, std::move(listener));
    return handle;
}

void RemoveListener(int handle) {
    Listeners& listeners = TheListeners();
    std::lock_guard lock(listeners.mutex);
    listeners.byHandle.erase(handle);
}

}  // namespace platform::debug

extern "C" void OutputDebugStringA(LPCSTR text) {
    if (text == nullptr) {
        return;
    }
    {
        auto& listeners = platform::debug::TheListeners();
        // Held while the listeners run, so a listener must not add or remove listeners or write
        // debug output itself: the mutex isn't recursive. The block ends before the socket send.
        std::lock_guard lock(listeners.mutex);
        for (auto& [handle, listener] : listeners.byHandle) {
            listener(text);
        }
    }
    platform::debug::SocketSender::Instance().Send(text);
}
