// A file's audio decoded with FFmpeg into interleaved 32-bit float frames at the file's own rate
// and channel count.
//
// One thread uses a decoder at a time (the channel's decoding thread once the channel exists);
// only interrupt() may be called from another thread.
#pragma once

#include <atomic>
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
    // Length in frames, -1 when unknown. Exact once the file has been decoded from its beginning
    // to its end; before, what the container says when the file can hold it, else what a count
    // of its packets finds (small files) or an estimate from its size.
    std::int64_t length() const { return length_; }

    // Decodes up to `frames` frames into `out`; fewer at the end of the file, or when
    // interrupt(true) stopped the decoding.
    std::size_t read(float* out, std::size_t frames);
    // The next read starts at this frame. False when the file cannot seek.
    bool seek(std::int64_t frame);
    // Nothing is left to read: the end of the file has been decoded and every frame read.
    bool ended() const { return at_end_ && pending_at_ >= pending_.size(); }
    // The frame the next read starts at.
    std::int64_t position() const { return skip_to_ >= 0 ? skip_to_ : next_frame_; }
    // While set, a read or a file access under way returns as soon as it can.
    void interrupt(bool on) { interrupt_.store(on); }

private:
    enum class outcome { frames, end, interrupted };

    file_decoder() = default;
    static int check_interrupt(void* self);
    // Opens the file's demuxer and the decoder of its first audio stream: BASS_OK or the error.
    int open_input(const std::string& path);
    bool reopen();
    outcome decode_more();
    // Reads the next packet of the stream into packet_; false at the end of the input.
    outcome next_packet();
    bool start_frame();
    bool convert_slice();
    bool remake_converter(const AVChannelLayout& in, int format, int sample_rate);
    std::int64_t frame_index(std::int64_t pts) const;
    // Sets length_ from what the container states (`stated`, -1 for nothing; `estimated` when it
    // only guessed from the bit rate), the file's size and, for a small file, a count of its
    // packets.
    void find_length(const std::string& path, std::int64_t stated, bool estimated);
    bool size_holds(std::int64_t frames, std::int64_t size) const;
    std::int64_t estimate_from_size(std::int64_t size) const;
    bool seek_to(std::int64_t ts, int flags);

    std::string path_;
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

    std::atomic<bool> interrupt_{false};
    // While the demuxer reads a packet: where it started, so that a read that goes on through
    // megabytes without a packet (a long run of zeros) is cut into bounded steps.
    bool reading_ = false;
    std::int64_t read_from_ = 0;
    bool read_cut_ = false;  // the interrupt check ended the last read

    int frame_done_ = 0;   // samples of frame_ already converted; frame_ is held while some are left
    bool frame_held_ = false;
    std::vector<const std::uint8_t*> slice_planes_;  // where the held frame's next slice starts
    std::vector<float> pending_;  // decoded frames not yet read
    std::size_t pending_at_ = 0;  // in samples
    std::int64_t next_frame_ = 0;  // index of the first pending frame (or the next one decoded)
    std::int64_t skip_to_ = -1;   // after a seek: frames before this one are dropped
    bool index_from_pts_ = false;  // after a seek: the next decoded frame tells where it is
    bool read_since_open_ = false;  // the demuxer has read packets since it was opened
    bool fast_seek_ = false;  // seeks go where the length's estimate puts a time
    bool chained_ = false;  // parts one after the other: a seek decodes from the beginning
    bool from_start_ = true;      // decoded from the first frame on: its end gives the exact length
    bool trusted_length_ = false;  // length_ is stated by a container that can hold it, or counted
    bool exact_length_ = false;   // length_ is where decoding from the first frame ended
    bool input_done_ = false;     // the demuxer is at its end and the decoder has been drained
    bool at_end_ = false;
};

}  // namespace bass
