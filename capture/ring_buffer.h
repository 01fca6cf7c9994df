// The growable byte FIFO between the capture threads. It has no lock and no notion of samples:
// its owner locks around every call and decides how much may be read and when it must grow.
#pragma once

#include <cstdint>

class RingBuffer {
public:
    static constexpr std::uint32_t initial_capacity = 19200;

    RingBuffer();
    ~RingBuffer();
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    // Makes the capacity at least n bytes, keeping the unread bytes in order. Never shrinks.
    // Throws std::bad_alloc, leaving the ring as it was, when the block cannot be allocated.
    void reserve(std::uint32_t n);
    // Copies n unread bytes out. The caller has made sure at least n bytes are unread.
    void read(void* dst, std::uint32_t n);
    // Appends n bytes from src, or n zero bytes when src is null. The caller has made sure,
    // with reserve, that the capacity holds the fill plus n. Returns n.
    std::uint32_t write(const void* src, std::uint32_t n);
    // Forgets every unread byte: both positions back to the start, both counters 0; keeps the block.
    void clear();

    std::uint32_t capacity() const { return static_cast<std::uint32_t>(end - begin); }

    // The fill is bytes_written - bytes_read in unsigned 32-bit arithmetic, so it stays right
    // when the counters wrap.
    std::uint8_t* begin = nullptr;
    std::uint8_t* read_position = nullptr;
    std::uint8_t* write_position = nullptr;
    std::uint8_t* end = nullptr;
    std::uint32_t bytes_read = 0;
    std::uint32_t bytes_written = 0;
};
