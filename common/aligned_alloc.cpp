#include "common/aligned_alloc.h"

#include <cstdlib>
#include <new>

std::uint8_t* allocate_aligned(std::size_t n) {
    constexpr std::size_t alignment = 4;
    // aligned_alloc wants a size that is a multiple of the alignment.
    std::size_t rounded = (n + alignment - 1) / alignment * alignment;
    void* block = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<std::uint8_t*>(block);
}

void free_aligned(void* block) { std::free(block); }
