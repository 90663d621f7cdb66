#include "sources/memory/memory.h"

#include <sys/sysinfo.h>

#include <optional>

#include "reading/text_tools.h"
#include "sources/source_context_linux.h"

namespace kvo::detection {

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

std::optional<std::uint64_t> LiveTotalBytes() {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

// "MemTotal:       16318440 kB"
std::optional<std::uint64_t> MeminfoTotalBytes(const FileReader& files) {
    std::string total = FindColonField(files.Read("/proc/meminfo").value_or(""), "MemTotal");
    std::optional<std::uint64_t> kib = ParseNumber(total.substr(0, total.find(' ')));
    return kib ? std::optional<std::uint64_t>(*kib * 1024) : std::nullopt;
}

}  // namespace

void GatherMemory(const SourceContext& context, Facts& facts) {
    std::optional<std::uint64_t> bytes =
        context.files.IsLive() ? LiveTotalBytes() : MeminfoTotalBytes(context.files);
    if (bytes && *bytes > 0) {
        facts.push_back({Key("ram.size"), 0, std::to_string(*bytes / kMiB), {}});
    }
}

}  // namespace kvo::detection
