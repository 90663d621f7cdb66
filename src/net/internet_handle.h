// Owns one HINTERNET and closes it when it goes, so every handle opened before a failure is closed
// before the exception leaves. Declared in opening order, the handles close in reverse.
#pragma once

#include "inet/wininet.h"

namespace kvo {

class InternetHandle {
  public:
    explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
    virtual ~InternetHandle() {
        if (handle_ != nullptr) {
            InternetCloseHandle(handle_);
        }
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;

    explicit operator bool() const { return handle_ != nullptr; }
    HINTERNET get() const { return handle_; }

  private:
    HINTERNET handle_;
};

}  // namespace kvo
