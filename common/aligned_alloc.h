// Blocks on 4-byte alignment for the sample buffers of the engine and the capture.
#pragma once

#include <cstddef>
#include <cstdint>

// A block of at least n bytes (at least 1); std::bad_alloc when there is none. Free it with free_aligned.
std::uint8_t* allocate_aligned(std::size_t n);
void free_aligned(void* block);
