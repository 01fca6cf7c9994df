// libsox's format handler for the containers that libav reads and writes.
#pragma once

#include <sox.h>

const sox_format_handler_t* libav_format_fn(void);

// The encoder quality for libsox's compression value: 0 (none given: the encoder's bit-rate mode)
// for an unset or non-positive compression, otherwise the value truncated and limited to 10..500.
int libav_quality_of(double compression);

// While an object of this class lives, the files that the handler opens for writing on this thread
// are written in fragments where the container has them (MP4, M4A: about one a second), so that a
// recording that is cut off keeps all its audio but the last fragment's.
class LibavFragmentedWrites {
public:
    LibavFragmentedWrites();
    ~LibavFragmentedWrites();
    LibavFragmentedWrites(const LibavFragmentedWrites&) = delete;
    LibavFragmentedWrites& operator=(const LibavFragmentedWrites&) = delete;
};
