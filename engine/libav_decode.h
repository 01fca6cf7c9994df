// One container file read through libav: the first audio stream that can be decoded, handed out as
// interleaved signed 16-bit samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "engine/libav_dll.h"

// Opens `path` with the engine's own container probe. 0 with `*out` an open input context, or a
// negative code with `*out` null.
int libav_open_input(const std::string& path, AVFormatContext** out);

struct DecodeState {
    AVStream* stream = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;  // the packet being decoded
    AVFrame* frame = nullptr;
    bool has_packet = false;  // a packet is waiting to be sent to the codec
    bool draining = false;    // the input has ended and the codec has been asked for what it holds
    bool ended = false;       // the codec has nothing more
    std::vector<std::int16_t> samples;  // decoded, converted samples
    std::size_t read_pos = 0;           // bytes of `samples` already handed out
    std::size_t decoded = 0;            // bytes of valid samples in `samples`
    std::int64_t skip_to = -1;          // after a seek: the first sample frame to hand out, else -1
    int errors = 0;                     // decoding errors in a row
    std::int64_t first_pts = AV_NOPTS_VALUE;  // timestamp of the first decoded frame (stream time base)
    std::int64_t origin = 0;                  // the timestamp of sample frame 0, for seeking
    double seconds = 0;                       // the stream's length, 0 when unknown
    int grid = 0;                             // samples per frame of a fixed-frame codec, else 0
    std::int64_t grid_anchor = 0;             // where that grid starts, in sample frames from the origin
};

class LibavDecode {
public:
    // Acquires the libraries (their kv_error propagates) and opens the file; kv_error "Can not open {1}."
    explicit LibavDecode(const boost::filesystem::path& path);
    ~LibavDecode();
    LibavDecode(const LibavDecode&) = delete;
    LibavDecode& operator=(const LibavDecode&) = delete;

    // Copies up to `bytes` bytes of samples; fewer only at the end of the stream.
    unsigned read(void* dst, unsigned bytes);

    // Moves to the sample frame `frame` (counted from the first frame that read hands out) and drops
    // everything decoded before. False when libav cannot seek the file.
    bool seek(std::uint64_t frame);

    // Whether the file can be repositioned at all.
    bool seekable() const;

    boost::filesystem::path path;
    AVFormatContext* input = nullptr;
    DecodeState* state = nullptr;
    double rate = 0;
    int channels = 0;
    std::uint32_t frames = 0;  // length in sample frames; 0 when libav does not know it
    // Sample frames by which the stream may fall short of that length and still be whole: the
    // codec's delay and padding, a frame of it, and the rounding of the container's time stamps.
    std::uint32_t tail_frames = 0;

private:
    bool OpenFile();
    bool FindDecoder();
    // -1 no more packets, 0 a packet of the stream is held, 1 a packet of another stream was dropped.
    int read_packet();
    // Decodes until converted samples are available; false at the end of the stream.
    bool refill();
    void take_frame(const AVFrame* frame);
    std::int64_t frame_start(const AVFrame* frame) const;
};
