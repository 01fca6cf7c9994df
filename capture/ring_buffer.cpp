#include "capture/ring_buffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/aligned_alloc.h"

RingBuffer::RingBuffer()
    : begin(allocate_aligned(initial_capacity)),
      read_position(begin),
      write_position(begin),
      end(begin + initial_capacity) {}

RingBuffer::~RingBuffer() {
    free_aligned(begin);
    begin = nullptr;
}

void RingBuffer::reserve(std::uint32_t n) {
    if (capacity() >= n) return;
    std::uint32_t unread = bytes_written - bytes_read;
    std::uint8_t* block = allocate_aligned(n);
    read(block, unread);
    free_aligned(begin);
    begin = block;
    read_position = block;
    write_position = block + unread;
    end = block + n;
    bytes_written = unread;
    bytes_read = 0;
}

void RingBuffer::read(void* dst, std::uint32_t n) {
    // A violated precondition would hand out stale bytes and corrupt the fill for good;
    // failing loudly costs one comparison.
    if (n > bytes_written - bytes_read) throw std::logic_error("RingBuffer::read past the fill");
    auto* out = static_cast<std::uint8_t*>(dst);
    while (n != 0) {
        std::uint32_t chunk = std::min<std::uint32_t>(n, static_cast<std::uint32_t>(end - read_position));
        std::memcpy(out, read_position, chunk);
        out += chunk;
        read_position += chunk;
        if (read_position == end) read_position = begin;
        bytes_read += chunk;
        n -= chunk;
    }
}

std::uint32_t RingBuffer::write(const void* src, std::uint32_t n) {
    std::uint32_t fill = bytes_written - bytes_read;
    if (n > capacity() - fill) throw std::logic_error("RingBuffer::write past the capacity");
    auto* in = static_cast<const std::uint8_t*>(src);
    std::uint32_t remaining = n;
    while (remaining != 0) {
        std::uint32_t chunk =
            std::min<std::uint32_t>(remaining, static_cast<std::uint32_t>(end - write_position));
        if (in != nullptr) {
            std::memcpy(write_position, in, chunk);
            in += chunk;
        } else {
            std::memset(write_position, 0, chunk);
        }
        write_position += chunk;
        if (write_position == end) write_position = begin;
        bytes_written += chunk;
        remaining -= chunk;
    }
    return n;
}

void RingBuffer::clear() {
    read_position = begin;
    write_position = begin;
    bytes_read = 0;
    bytes_written = 0;
}
