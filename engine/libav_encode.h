// One container file written through libav: the container comes from the file name, its one audio
// stream is coded with the container's default audio codec.
#pragma once

#include <cstdint>
#include <vector>

#include <boost/exception/info.hpp>
#include <boost/filesystem/path.hpp>

#include "engine/libav_dll.h"

// The libav code of a failure, on the kv_error that reports it.
using tag_libav_code = boost::error_info<struct tag_libav_code_, int>;

class LibavEncode {
public:
    // quality 0: no compression was given; the codec runs at a bit rate of 98,000 per channel.
    // quality 10..500: the codec's quality scale at quality / 100 (FFmpeg's "-q:a" scale: for the AAC
    // encoder 1.0 is its default quality, 0.1 the smallest, higher is larger and better).
    // fragmented: an MP4 (M4A, MOV) file is written as a fragmented file, a fragment about every
    // second, so that a file whose writing is cut off keeps every fragment but the last.
    // Acquires the libraries (their kv_error propagates) and opens the file; kv_error "Can not open {1}.",
    // which carries the libav code of the failure as tag_libav_code when there is one.
    LibavEncode(const boost::filesystem::path& path, int rate, int channels, int quality, bool fragmented = false);
    // Finishes the file when finish_file() has not.
    ~LibavEncode();
    LibavEncode(const LibavEncode&) = delete;
    LibavEncode& operator=(const LibavEncode&) = delete;

    // Takes interleaved signed 16-bit samples in pieces of any size.
    bool write(const void* data, unsigned bytes);

    // Encodes the rest, drains the codec, writes the trailer and closes the file. 0, or the libav
    // code of the first failure of the writing, of the trailer or of the close.
    int finish_file();

    // The libav code of the first failed write (0 when none): a full disk shows as AVERROR(ENOSPC).
    int error = 0;

    AVFormatContext* context = nullptr;
    const AVOutputFormat* format = nullptr;
    AVStream* stream = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;    // one codec frame of input, in the codec's sample format
    AVPacket* packet = nullptr;  // one encoded packet
    std::vector<std::uint8_t> fifo;  // input bytes not yet encoded
    std::size_t fifo_start = 0;      // bytes of `fifo` already taken
    unsigned frame_bytes = 0;        // input bytes per codec frame
    int frame_samples = 0;           // sample frames per codec frame
    std::int64_t next_pts = 0;       // sample frames sent to the codec
    boost::filesystem::path path;
    int rate = 0;
    int channels = 0;
    int quality = 0;

private:
    bool open(bool fragmented);
    bool open_codec();
    // Sends `count` sample frames from `samples` (null: the end) and writes what the codec gives.
    bool encode(const std::int16_t* samples, int count);
    bool write_packets();
    void finish();
    int close();
    void fail(int code);
    bool io_opened = false;
};
