// Every block handed to the host comes from here. On Windows this is the task-memory
// allocator, so that hosts may also release blocks with CoTaskMemFree.
#include "core/host_memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <objbase.h>
#endif

namespace quorv {

namespace {

void* RawAllocate(std::size_t size) noexcept {
#if defined(_WIN32)
    return ::CoTaskMemAlloc(size);
#else
    return std::malloc(size);
#endif
}

}  // namespace

char* AllocateHostBlock(std::size_t size, std::string_view text) noexcept {
    if (size == 0) return nullptr;
    auto* block = static_cast<char*>(RawAllocate(size));
    if (block == nullptr) return nullptr;
    std::memset(block, 0, size);
    const std::size_t n = std::min(text.size(), size - 1);
    if (n > 0) std::memcpy(block, text.data(), n);
    return block;
}

char* AllocateHostText(std::string_view text) noexcept {
    return AllocateHostBlock(text.size() + 1, text);
}

void FreeHostBlock(void* block) noexcept {
    if (block == nullptr) return;
#if defined(_WIN32)
    ::CoTaskMemFree(block);
#else
    std::free(block);
#endif
}

}  // namespace quorv
