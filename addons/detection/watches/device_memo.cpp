#include "watches/device_memo.h"

namespace kvo::detection {

DeviceMemo& DeviceMemo::Instance() {
    static DeviceMemo* memo = new DeviceMemo();
    return *memo;
}

void DeviceMemo::ResetForTesting() {
    DeviceMemo& memo = Instance();
    std::lock_guard lock(memo.mutex_);
    memo.kept_.clear();
}

std::optional<std::string> DeviceMemo::Get(
    const std::string& path, std::uint64_t inode,
    const std::function<std::optional<std::string>()>& read) {
    std::lock_guard lock(mutex_);
    if (auto found = kept_.find(path); found != kept_.end() && found->second.inode == inode) {
        return found->second.answer;
    }
    if (kept_.size() >= kMaxKept) {
        kept_.clear();
    }
    std::optional<std::string> answer = read();
    kept_.insert_or_assign(path, Kept{inode, answer});
    return answer;
}

}  // namespace kvo::detection
