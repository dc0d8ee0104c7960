// Blocks handed to the host: all come from one allocator, released by FreeBuffer().
#pragma once

#include <cstddef>
#include <string_view>

namespace quorv {

// A new zero-terminated copy of text; nullptr only when memory is exhausted.
char* AllocateHostText(std::string_view text) noexcept;
// A new zero-filled block of size bytes holding text cut to size - 1 characters.
char* AllocateHostBlock(std::size_t size, std::string_view text) noexcept;
void FreeHostBlock(void* block) noexcept;

}  // namespace quorv
