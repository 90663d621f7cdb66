// Loads an in-process module and uses its thread-local storage for the first time on this thread
// right after the allocator was brought to hand out a block 16 bytes into a page, then ends
// normally so that the sanitizer build's leak check runs at exit. A module whose thread-local
// storage glibc allocates on first use gets that block; clang 14's __tls_get_addr handler then
// takes the 16 bytes before it for a block header, and the leak check crashes scanning the range
// it read ("Tracer caught signal 11").
// Usage: thread_storage_first_use MODULE
// Exit status: 0 the storage was used (in the thread's static block, or on the prepared heap
// block), 2 the module cannot be used, 3 the heap block could not be prepared.
#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::uintptr_t kPage = 4096;
// Where the leak checker of clang 14 expects a block header of an older glibc in front.
constexpr std::uintptr_t kMisreadOffset = 16;
constexpr std::size_t kMostBlocks = 1 << 16;
// The thread's static block lies next to the thread pointer, the heap far from it.
constexpr std::uintptr_t kStaticBlockReach = 1 << 16;

thread_local int own_storage = 0;

struct SegmentSearch {
    const char* name;
    std::size_t size = 0;
};

// The size of the module's thread-local segment: what glibc allocates for it on first use.
std::size_t StorageSize(void* module) {
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0) {
        return 0;
    }
    SegmentSearch search{map->l_name};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& found = *static_cast<SegmentSearch*>(data);
            if (std::strcmp(info->dlpi_name, found.name) != 0) {
                return 0;
            }
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type == PT_TLS) {
                    found.size = info->dlpi_phdr[i].p_memsz;
                }
            }
            return 1;
        },
        &search);
    return search.size;
}

// Takes blocks of `size` until the next one, one step further, starts at kMisreadOffset in a
// page; returns where that next block is expected, 0 when no such place came up.
std::uintptr_t PrepareHeap(std::size_t size, std::vector<void*>& taken) {
    taken.reserve(kMostBlocks);
    while (taken.size() < kMostBlocks) {
        taken.push_back(std::malloc(size));
        if (taken.size() < 2) {
            continue;
        }
        auto last = reinterpret_cast<std::uintptr_t>(taken.back());
        auto before = reinterpret_cast<std::uintptr_t>(taken[taken.size() - 2]);
        std::uintptr_t next = last + (last - before);
        if (last > before && next % kPage == kMisreadOffset) {
            return next;
        }
    }
    return 0;
}

bool InStaticBlock(void* data) {
    auto at = reinterpret_cast<std::uintptr_t>(data);
    auto own = reinterpret_cast<std::uintptr_t>(&own_storage);
    return (at > own ? at - own : own - at) < kStaticBlockReach;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: thread_storage_first_use MODULE\n");
        return 2;
    }
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    // The module's own copy: this program exports none for it to bind to instead.
    auto get_thread_locale = reinterpret_cast<unsigned (*)()>(dlsym(module, "GetThreadLocale"));
    const std::size_t size = StorageSize(module);
    if (get_thread_locale == nullptr || size == 0) {
        std::fprintf(stderr, "%s has no thread-local storage to use\n", argv[1]);
        return 2;
    }
    std::vector<void*> taken;
    const std::uintptr_t prepared = PrepareHeap(size, taken);
    get_thread_locale();
    void* data = nullptr;
    dlinfo(module, RTLD_DI_TLS_DATA, &data);
    for (void* block : taken) {
        std::free(block);
    }
    const bool placed = prepared != 0 && reinterpret_cast<std::uintptr_t>(data) == prepared;
    std::printf("thread-local storage of %zu bytes at %p: %s\n", size, data,
                data == nullptr || InStaticBlock(data) ? "static"
                : placed                               ? "the prepared heap block"
                                                       : "another heap block");
    return data == nullptr || InStaticBlock(data) || placed ? 0 : 3;
}
