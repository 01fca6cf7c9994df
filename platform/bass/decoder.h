// A file's audio decoded with FFmpeg into interleaved 32-bit float frames at the file's own rate
// and channel count.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/channel_layout.h>
}
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace bass {

class file_decoder {
public:
    // Opens the file's first audio stream; null with a BASS error code in `error` when it cannot:
    // BASS_ERROR_FILEOPEN (missing, unreadable), BASS_ERROR_FILEFORM (no audio in it),
    // BASS_ERROR_CODEC (no decoder), BASS_ERROR_MEM.
    static std::unique_ptr<file_decoder> open(const std::string& path, int* error);
    ~file_decoder();
    file_decoder(const file_decoder&) = delete;
    file_decoder& operator=(const file_decoder&) = delete;

    int rate() const { return rate_; }
    int channels() const { return channels_; }
    // Bits per sample of the file's own samples, 0 for compressed audio.
    int bits() const { return bits_; }
    // Length in frames, -1 when unknown. Exact once the end has been reached; before, the
    // container's word (a scan of the packets when the container only estimates it).
    std::int64_t length() const { return length_; }

    // Decodes up to `frames` frames into `out`; fewer only at the end of the file.
    std::size_t read(float* out, std::size_t frames);
    // The next read starts at this frame. False when the file cannot seek.
    bool seek(std::int64_t frame);
    // Nothing is left to read (decodes ahead to find out; what it decodes is kept).
    bool exhausted();
    // The frame the next read starts at.
    std::int64_t position() const { return skip_to_ >= 0 ? skip_to_ : next_frame_; }

private:
    file_decoder() = default;
    bool decode_more();
    bool convert(const AVFrame* frame);
    bool remake_converter(const AVChannelLayout& in, int format, int sample_rate);
    std::int64_t frame_index(std::int64_t pts) const;
    std::int64_t scan_length();

    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    SwrContext* swr_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int stream_ = -1;
    int rate_ = 0;
    int channels_ = 0;
    int bits_ = 0;
    std::int64_t length_ = -1;
    AVChannelLayout opening_layout_{};  // the stream's layout when it opened; every part plays in it
    int swr_format_ = -1;  // the sample format, rate and layout swr_ was set up for
    int swr_rate_ = 0;
    AVChannelLayout swr_layout_{};

    std::vector<float> pending_;  // decoded frames not yet read
    std::size_t pending_at_ = 0;  // in samples
    std::int64_t next_frame_ = 0;  // index of the first pending frame (or the next one decoded)
    std::int64_t skip_to_ = -1;   // after a seek: frames before this one are dropped
    bool index_from_pts_ = false;  // after a seek: the next decoded frame tells where it is
    bool input_done_ = false;     // the demuxer is at its end and the decoder has been drained
    bool at_end_ = false;
};

}  // namespace bass
