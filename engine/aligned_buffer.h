// A growable scratch block: every resize hands out zero-filled bytes; growing keeps nothing.
#pragma once

#include <cstdint>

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
