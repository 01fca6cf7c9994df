#include "engine/aligned_buffer.h"

#include <algorithm>
#include <cstring>

#include "common/aligned_alloc.h"

AlignedBuffer::AlignedBuffer() : data(allocate_aligned(19200)), size(0), capacity(19200) {}

AlignedBuffer::~AlignedBuffer() { free_aligned(data); }

void AlignedBuffer::resize(unsigned n) {
    if (n > capacity) {
        // Twice the capacity, computed without wrapping past 32 bits.
        std::uint64_t grown = std::max<std::uint64_t>(n, std::uint64_t(capacity) * 2);
        std::uint32_t new_capacity = static_cast<std::uint32_t>(std::min<std::uint64_t>(grown, UINT32_MAX));
        std::uint8_t* block = allocate_aligned(new_capacity);
        free_aligned(data);
        data = block;
        capacity = new_capacity;
        size = 0;
    }
    if (n != 0) std::memset(data, 0, n);
    size = n;
}
