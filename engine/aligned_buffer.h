// A growable scratch block: every resize hands out zero-filled bytes; growing keeps nothing.
#pragma once

#include <cstddef>
#include <cstdint>

// A block of at least n bytes (at least 1) on 4-byte alignment, freed with std::free;
// std::bad_alloc when there is none.
std::uint8_t* allocate_aligned(std::size_t n);

class AlignedBuffer {
public:
    AlignedBuffer();
    ~AlignedBuffer();
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;

    void resize(unsigned n);

    std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    std::uint32_t capacity = 0;
};
