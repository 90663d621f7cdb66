// Counts the open connections, in all and per client address, so a full house is refused at
// once instead of leaving the newcomer waiting. Thread-safe; taken once per connection.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kvo::service {

class ConnectionLimiter {
  public:
    // A counted connection; the count drops when the slot goes.
    class Slot {
      public:
        Slot() = default;
        Slot(ConnectionLimiter* limiter, std::string address)
            : limiter_(limiter), address_(std::move(address)) {}
        ~Slot();
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&&) = delete;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

        bool Held() const { return limiter_ != nullptr; }
        // Gives the place back now instead of when the slot goes.
        void Release();

      private:
        ConnectionLimiter* limiter_ = nullptr;
        std::string address_;
    };

    ConnectionLimiter(size_t total, size_t per_address)
        : total_(total), per_address_(per_address) {}

    // A held slot, or an empty one with `reason` set when a cap is reached.
    Slot Acquire(const std::string& address, std::string& reason);
    size_t Open();

  private:
    void Release(const std::string& address);

    const size_t total_;
    const size_t per_address_;
    std::mutex mutex_;
    size_t open_ = 0;
    std::unordered_map<std::string, size_t> per_client_;
};

}  // namespace kvo::service
