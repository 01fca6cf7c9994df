#include "engine/aligned_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

std::uint8_t* allocate_aligned(std::size_t n) {
    constexpr std::size_t alignment = 4;
    // aligned_alloc wants a size that is a multiple of the alignment.
    std::size_t rounded = (n + alignment - 1) / alignment * alignment;
    void* block = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<std::uint8_t*>(block);
}

AlignedBuffer::AlignedBuffer() : data(allocate_aligned(19200)), size(0), capacity(19200) {}

AlignedBuffer::~AlignedBuffer() { std::free(data); }

void AlignedBuffer::resize(unsigned n) {
    if (n > capacity) {
        // Twice the capacity, computed without wrapping past 32 bits.
        std::uint64_t grown = std::max<std::uint64_t>(n, std::uint64_t(capacity) * 2);
        std::uint32_t new_capacity = static_cast<std::uint32_t>(std::min<std::uint64_t>(grown, UINT32_MAX));
        std::uint8_t* block = allocate_aligned(new_capacity);
        std::free(data);
        data = block;
        capacity = new_capacity;
        size = 0;
    }
    if (n != 0) std::memset(data, 0, n);
    size = n;
}
