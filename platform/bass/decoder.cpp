#include "platform/bass/decoder.h"


#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/bass/bass.h"
#include "platform/bass/ffmpeg.h"

namespace bass {

namespace {

// Files up to this size get their packets counted when they open: reading that much takes a small
// part of a second, and the count finds the length that the container does not state, only
// estimates, or states wrongly. Larger ones are checked against their size.
constexpr std::int64_t exact_count_limit = 8 << 20;
// A count that differs from the container's statement by no more than this (half a second, or a
// twentieth of the length) agrees with it: the statement stays, since it knows of the encoder's
// delay and padding, which a count of packets does not.
bool agrees(std::int64_t stated, std::int64_t counted, int rate) {
    return std::llabs(stated - counted) <= std::max<std::int64_t>(rate / 2, counted / 20);
}
// A packet read that goes on for this many bytes without a packet (a long run of zeros, or any
// other bytes the demuxer finds no frame in) is cut short: the demuxer's parser would keep all of
// them, and nothing else could happen meanwhile. Reading goes on after them.
constexpr std::int64_t read_step_bytes = 4 << 20;
// Output frames one conversion step makes at most, whatever the ratio of the rates.
constexpr std::int64_t slice_frames = 8192;
// A later part whose rate differs from the opening one by more than this factor is damage (a
// corrupt header): converting it would stretch a few seconds into hours.
constexpr std::int64_t part_rate_factor = 64;

// The reason a file cannot be opened, from the system's error number of opening or reading it:
// the file is missing, out of reach or in the way (a folder), a symbolic-link loop, the process
// or the system out of file descriptors, a device that is not there. Anything else that the
// demuxer says is about the file's content.
int open_error(int system_error) {
    switch (system_error) {
    case ENOENT: case EACCES: case EPERM: case EISDIR: case ENOTDIR: case ELOOP: case ENAMETOOLONG:
    case EMFILE: case ENFILE: case ENXIO: case ENODEV: case EIO: case EOVERFLOW:
        return BASS_ERROR_FILEOPEN;
    case ENOMEM:
        return BASS_ERROR_MEM;
    default:
        return BASS_ERROR_FILEFORM;
    }
}

// Only a regular file plays. A FIFO without a writer or a terminal would hold the demuxer's open
// or its first read for good, and a device like /dev/zero never ends; stat() looks at the path
// without opening it, so no device is touched.
int check_regular_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return open_error(errno);
    if (!S_ISREG(st.st_mode)) return BASS_ERROR_FILEOPEN;
    // A file that cannot be opened (no permission, no descriptor to spare) is told as such before
    // anything else is tried.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return open_error(errno);
    ::close(fd);
    return BASS_OK;
}

struct packet_count {
    std::int64_t frames = -1;  // -1 when unknown
    bool chained = false;      // the timestamps start again: parts one after the other
};

// The frames of the audio stream's packets in the file at `path`, read through a context of its
// own (a chained file read to its end leaves the demuxer in its last part): the sum of their
// durations, or where the last one ends when none has a duration. A duration beyond any packet's
// (a chained Ogg file's part ends with a negative one) counts as none.
packet_count count_frames(const std::string& path, int stream, int rate) {
    packet_count result;
    AVFormatContext* format = nullptr;
    if (ff().avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return result;
    AVPacket* packet = ff().av_packet_alloc();
    if (packet != nullptr && ff().avformat_find_stream_info(format, nullptr) >= 0 &&
        stream < static_cast<int>(format->nb_streams)) {
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if (static_cast<int>(i) != stream) format->streams[i]->discard = AVDISCARD_ALL;
        const AVStream* st = format->streams[stream];
        const std::int64_t second = ff().av_rescale_q(1, AVRational{1, 1}, st->time_base);
        // Samples stored as they are tell their duration by their size, in frames: a container's
        // coarse time base (Matroska's milliseconds) would round every small packet.
        const std::int64_t frame_bits =
            static_cast<std::int64_t>(ff().av_get_bits_per_sample(st->codecpar->codec_id)) * st->codecpar->ch_layout.nb_channels;
        std::int64_t stored_frames = 0;
        std::int64_t total = 0;
        std::int64_t end = AV_NOPTS_VALUE;
        while (ff().av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == stream) {
                if (frame_bits > 0) stored_frames += packet->size * 8 / frame_bits;
                const std::int64_t duration = packet->duration > 0 && packet->duration <= 10 * second ? packet->duration : 0;
                total += duration;
                const std::int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
                if (at != AV_NOPTS_VALUE) {
                    if (end != AV_NOPTS_VALUE && at + second < end) result.chained = true;
                    end = std::max(end, at + duration);
                }
            }
            ff().av_packet_unref(packet);
        }
        const std::int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        if (frame_bits > 0)
            result.frames = stored_frames;
        else if (total > 0)
            result.frames = ff().av_rescale_q(total, st->time_base, AVRational{1, rate});
        else if (end != AV_NOPTS_VALUE)
            result.frames = ff().av_rescale_q(end - start, st->time_base, AVRational{1, rate});
    }
    ff().av_packet_free(&packet);
    ff().avformat_close_input(&format);
    return result;
}

}  // namespace

std::unique_ptr<file_decoder> file_decoder::open(const std::string& path, int* error) {
    if (int refused = check_regular_file(path); refused != BASS_OK) {
        *error = refused;
        return nullptr;
    }
    // FFmpeg comes with the first file stream.
    if (!load_ffmpeg()) {
        *error = BASS_ERROR_CODEC;
        return nullptr;
    }
    std::unique_ptr<file_decoder> d(new file_decoder());
    d->packet_ = ff().av_packet_alloc();
    d->frame_ = ff().av_frame_alloc();
    if (d->packet_ == nullptr || d->frame_ == nullptr) {
        *error = BASS_ERROR_MEM;
        return nullptr;
    }
    if (int refused = d->open_input(path); refused != BASS_OK) {
        *error = refused;
        return nullptr;
    }
    d->path_ = path;
    d->rate_ = d->codec_->sample_rate;
    d->channels_ = d->codec_->ch_layout.nb_channels;
    ff().av_channel_layout_copy(&d->opening_layout_, &d->codec_->ch_layout);
    if (d->rate_ <= 0 || d->channels_ <= 0) {
        *error = BASS_ERROR_FILEFORM;
        return nullptr;
    }
    const AVStream* st = d->format_->streams[d->stream_];
    d->bits_ = ff().av_get_bits_per_sample(st->codecpar->codec_id);
    if (d->bits_ == 0 && st->codecpar->codec_id == AV_CODEC_ID_FLAC) d->bits_ = st->codecpar->bits_per_raw_sample;

    std::int64_t stated = -1;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        stated = ff().av_rescale_q(st->duration, st->time_base, AVRational{1, d->rate_});
    } else if (d->format_->duration > 0) {
        stated = ff().av_rescale(d->format_->duration, d->rate_, AV_TIME_BASE);
    }
    d->find_length(path, stated, d->format_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE);
    return d;
}

int file_decoder::open_input(const std::string& path) {
    format_ = ff().avformat_alloc_context();
    if (format_ == nullptr) return BASS_ERROR_MEM;
    // Every read of the file can be interrupted: a seek or the channel's end does not wait for a
    // read under way, and a read through a long run of undecodable bytes goes in bounded steps.
    format_->interrupt_callback = AVIOInterruptCB{&file_decoder::check_interrupt, this};
    int r = ff().avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
    // FFmpeg's own error codes are tags far below the system's error numbers.
    if (r < 0) return r > -4096 ? open_error(-r) : BASS_ERROR_FILEFORM;
    if (ff().avformat_find_stream_info(format_, nullptr) < 0) return BASS_ERROR_FILEFORM;
    const AVCodec* codec = nullptr;
    int s = ff().av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (s < 0 || codec == nullptr) return s == AVERROR_DECODER_NOT_FOUND ? BASS_ERROR_CODEC : BASS_ERROR_FILEFORM;
    stream_ = s;
    for (unsigned i = 0; i < format_->nb_streams; ++i)
        if (static_cast<int>(i) != s) format_->streams[i]->discard = AVDISCARD_ALL;
    codec_ = ff().avcodec_alloc_context3(codec);
    if (codec_ == nullptr) return BASS_ERROR_MEM;
    if (ff().avcodec_parameters_to_context(codec_, format_->streams[s]->codecpar) < 0) return BASS_ERROR_FILEFORM;
    codec_->thread_count = 1;
    if (ff().avcodec_open2(codec_, codec, nullptr) < 0) return BASS_ERROR_CODEC;
    return BASS_OK;
}

// The file starts again as it was opened: a demuxer that has gone on to a later part (or to the
// end), and a decoder set up for it, do not always go back as they came.
bool file_decoder::reopen() {
    const int stream = stream_;
    ff().avcodec_free_context(&codec_);
    ff().avformat_close_input(&format_);
    ff().swr_free(&swr_);
    ff().av_channel_layout_uninit(&swr_layout_);
    if (open_input(path_) != BASS_OK || stream_ != stream) return false;
    read_since_open_ = false;
    if (fast_seek_) format_->flags |= AVFMT_FLAG_FAST_SEEK;
    return true;
}

void file_decoder::find_length(const std::string& path, std::int64_t stated, bool estimated) {
    AVIOContext* pb = format_->pb;
    const bool seekable = pb != nullptr && (pb->seekable & AVIO_SEEKABLE_NORMAL) != 0;
    const std::int64_t size = pb != nullptr ? ff().avio_size(pb) : -1;
    if (seekable && size >= 0 && size <= exact_count_limit) {
        // A small file: its packets are counted, which costs little, so its time slider is exact
        // even where the container only guesses (MP3 without a frame count), states nothing (FLAC
        // or Matroska written to a pipe) or states what the file does not hold.
        const packet_count count = count_frames(path, stream_, rate_);
        const std::int64_t counted = count.frames;
        chained_ = count.chained;
        if (counted > 0 && (stated < 0 || estimated || !agrees(stated, counted, rate_)))
            length_ = counted;
        else
            length_ = stated;
        trusted_length_ = length_ >= 0;
        return;
    }
    // A large file keeps what the container states when its size can hold it; a statement it
    // cannot hold (a WAV written to a pipe says 4 GiB of samples, a frame count can say anything)
    // and a missing one become an estimate from the file's size: counting
    // gigabytes would hold the caller for many seconds. The end of the file, once decoded,
    // gives the exact length.
    if (stated >= 0 && !estimated && size_holds(stated, size)) {
        length_ = stated;
        trusted_length_ = true;
        return;
    }
    length_ = estimated && stated >= 0 ? stated : estimate_from_size(size);
    // A seek then goes to the byte where the estimate puts the time, and the stream's time takes
    // that value, so the position shown is where the user asked to go.
    fast_seek_ = length_ >= 0;
    if (fast_seek_) format_->flags |= AVFMT_FLAG_FAST_SEEK;
}

// Whether `frames` frames fit in a file of `size` bytes: exactly for samples stored as they are
// (PCM), within a generous margin of the stated bit rate for compressed audio.
bool file_decoder::size_holds(std::int64_t frames, std::int64_t size) const {
    if (size < 0) return true;
    const AVCodecParameters* par = format_->streams[stream_]->codecpar;
    const int bits = ff().av_get_bits_per_sample(par->codec_id);
    if (bits > 0) {
        const double bytes = static_cast<double>(frames) * bits * channels_ / 8;
        return bytes <= static_cast<double>(size);
    }
    if (par->bit_rate > 0) {
        const double bytes = static_cast<double>(frames) / rate_ * static_cast<double>(par->bit_rate) / 8;
        return bytes <= 4.0 * static_cast<double>(size) + 65536;
    }
    return true;
}

std::int64_t file_decoder::estimate_from_size(std::int64_t size) const {
    if (size < 0) return -1;
    const AVCodecParameters* par = format_->streams[stream_]->codecpar;
    const int bits = ff().av_get_bits_per_sample(par->codec_id);
    if (bits > 0) return size * 8 / (static_cast<std::int64_t>(bits) * channels_);
    if (par->bit_rate > 0) return ff().av_rescale(size * 8, rate_, par->bit_rate);
    return -1;
}

file_decoder::~file_decoder() {
    ff().av_frame_free(&frame_);
    ff().av_packet_free(&packet_);
    ff().swr_free(&swr_);
    ff().av_channel_layout_uninit(&swr_layout_);
    ff().av_channel_layout_uninit(&opening_layout_);
    ff().avcodec_free_context(&codec_);
    ff().avformat_close_input(&format_);
}

int file_decoder::check_interrupt(void* self) {
    auto* d = static_cast<file_decoder*>(self);
    const AVIOContext* pb = d->format_ != nullptr ? d->format_->pb : nullptr;
    if (d->interrupt_.load() || (d->reading_ && pb != nullptr && pb->pos - d->read_from_ > read_step_bytes)) {
        d->read_cut_ = true;
        return 1;
    }
    return 0;
}

// The stream keeps the channel count it opened with, so that its output never has to be opened
// anew in the middle of a file: a part with another layout is mixed down or spread to the
// opening one; a part with the opening count keeps its channels as they are.
bool file_decoder::remake_converter(const AVChannelLayout& in, int format, int sample_rate) {
    ff().swr_free(&swr_);
    ff().av_channel_layout_uninit(&swr_layout_);
    AVChannelLayout from{};
    AVChannelLayout to{};
    if (in.nb_channels == channels_) {
        ff().av_channel_layout_copy(&from, &in);
        ff().av_channel_layout_copy(&to, &in);
    } else {
        // Mixing needs to know where each channel stands: an unnamed layout is taken as the usual
        // one for its count.
        if (in.order == AV_CHANNEL_ORDER_UNSPEC)
            ff().av_channel_layout_default(&from, in.nb_channels);
        else
            ff().av_channel_layout_copy(&from, &in);
        if (opening_layout_.order == AV_CHANNEL_ORDER_UNSPEC || opening_layout_.nb_channels != channels_)
            ff().av_channel_layout_default(&to, channels_);
        else
            ff().av_channel_layout_copy(&to, &opening_layout_);
    }
    int r = ff().swr_alloc_set_opts2(&swr_, &to, AV_SAMPLE_FMT_FLT, rate_, &from, static_cast<AVSampleFormat>(format),
                                sample_rate, 0, nullptr);
    ff().av_channel_layout_uninit(&from);
    ff().av_channel_layout_uninit(&to);
    if (r < 0 || ff().swr_init(swr_) < 0) {
        ff().swr_free(&swr_);
        return false;
    }
    ff().av_channel_layout_copy(&swr_layout_, &in);
    swr_format_ = format;
    swr_rate_ = sample_rate;
    return true;
}

std::int64_t file_decoder::frame_index(std::int64_t pts) const {
    const AVStream* st = format_->streams[stream_];
    std::int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    return ff().av_rescale_q(pts - start, st->time_base, AVRational{1, rate_});
}

bool file_decoder::seek_to(std::int64_t ts, int flags) {
    if (format_->pb != nullptr) format_->pb->error = 0;  // an interrupted read's mark
    if (ff().avformat_seek_file(format_, stream_, INT64_MIN, ts, ts, flags) >= 0) return true;
    return ff().av_seek_frame(format_, stream_, ts, flags | AVSEEK_FLAG_BACKWARD) >= 0;
}

bool file_decoder::seek(std::int64_t frame) {
    // A demuxer that has read on from where it opened (or a reopening that failed, interrupted by
    // the next seek) starts afresh: some land elsewhere than their timestamps say after reading
    // ahead (Ogg), or refuse after their end a target they take from a fresh start (FLAC). A file
    // of parts one after the other (a chained Ogg file) is read again from its beginning: a
    // decoder set up for the first part cannot decode a later one from its middle.
    if ((chained_ || read_since_open_ || format_ == nullptr || codec_ == nullptr) && !reopen()) return false;
    // Land a little before the target: a decoder that carries state from frame to frame (MP3's
    // bit reservoir) needs a few frames to settle, and what lies before the target is dropped.
    std::int64_t from = chained_ ? 0 : std::max<std::int64_t>(0, frame - rate_ / 10);
    const AVStream* st = format_->streams[stream_];
    const std::int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    bool landed = chained_ || seek_to(start + ff().av_rescale_q(from, AVRational{1, rate_}, st->time_base), 0);
    if (!landed && from > 0 && !interrupt_.load()) {
        // A demuxer that cannot go there directly (its index says otherwise) still reaches it from
        // the beginning, decoding and dropping what lies before.
        from = 0;
        landed = seek_to(start, 0);
    }
    if (!landed) return false;
    ff().avcodec_flush_buffers(codec_);
    if (frame_held_) ff().av_frame_unref(frame_);
    frame_held_ = false;
    frame_done_ = 0;
    pending_.clear();
    pending_at_ = 0;
    input_done_ = false;
    at_end_ = false;
    next_frame_ = from;
    index_from_pts_ = true;
    skip_to_ = frame;
    from_start_ = frame == 0;
    return true;
}

std::size_t file_decoder::read(float* out, std::size_t frames) {
    std::size_t done = 0;
    const std::size_t ch = static_cast<std::size_t>(channels_);
    while (done < frames) {
        // Once the file has been decoded to its end, that end holds: a later run stops there
        // without reading what lies behind the audio again (a tail of zeros, a frame of padding
        // that a seek by estimate landed before).
        if (exact_length_ && next_frame_ >= length_) {
            at_end_ = true;
            pending_.clear();
            pending_at_ = 0;
            break;
        }
        std::size_t available = (pending_.size() - pending_at_) / ch;
        if (available == 0) {
            if (at_end_ || decode_more() != outcome::frames) break;
            continue;
        }
        std::size_t n = std::min(available, frames - done);
        if (exact_length_) n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), length_ - next_frame_));
        std::memcpy(out + done * ch, pending_.data() + pending_at_, n * ch * sizeof(float));
        pending_at_ += n * ch;
        done += n;
        next_frame_ += static_cast<std::int64_t>(n);
    }
    return done;
}

file_decoder::outcome file_decoder::next_packet() {
    for (;;) {
        AVIOContext* pb = format_->pb;
        read_cut_ = false;
        read_from_ = pb != nullptr ? pb->pos : 0;
        reading_ = true;
        read_since_open_ = true;
        int r = ff().av_read_frame(format_, packet_);
        reading_ = false;
        if (read_cut_) {
            if (r >= 0) ff().av_packet_unref(packet_);
            if (pb != nullptr) pb->error = 0;
            if (interrupt_.load()) return outcome::interrupted;
            // Megabytes without a packet: reading goes on from here with fresh parsers (a seek to
            // the byte drops what they had gathered), and the bytes behind count as damage.
            if (pb == nullptr || ff().av_seek_frame(format_, -1, ff().avio_seek(pb, 0, SEEK_CUR), AVSEEK_FLAG_BYTE) < 0) return outcome::end;
            continue;
        }
        if (r < 0) return outcome::end;
        if (packet_->stream_index == stream_) return outcome::frames;
        ff().av_packet_unref(packet_);
    }
}

file_decoder::outcome file_decoder::decode_more() {
    if (codec_ == nullptr) {
        at_end_ = true;
        return outcome::end;
    }
    for (;;) {
        if (frame_held_) {
            if (convert_slice()) return outcome::frames;
            continue;
        }
        int r = ff().avcodec_receive_frame(codec_, frame_);
        if (r == 0) {
            frame_held_ = start_frame();
            if (!frame_held_) ff().av_frame_unref(frame_);
            continue;
        }
        if (r == AVERROR_EOF || input_done_) {
            // The end. Decoded from the beginning, it gives the exact length; after a seek, it
            // replaces only an estimate (the frame count after a seek is as good as the timestamp
            // it landed on).
            at_end_ = true;
            if (from_start_ || !trusted_length_) length_ = next_frame_;
            exact_length_ = exact_length_ || from_start_;
            return outcome::end;
        }
        // The decoder wants more (or refused what it had: a damaged frame is dropped and the ones
        // after it play).
        outcome got = next_packet();
        if (got == outcome::interrupted) return got;
        if (got == outcome::end) {
            ff().avcodec_send_packet(codec_, nullptr);
            input_done_ = true;
            continue;
        }
        ff().avcodec_send_packet(codec_, packet_);
        ff().av_packet_unref(packet_);
    }
}

// Takes the frame just received: sets up the conversion for it. False when the frame is dropped.
bool file_decoder::start_frame() {
    const AVFrame* f = frame_;
    if (index_from_pts_) {
        if (f->best_effort_timestamp != AV_NOPTS_VALUE) next_frame_ = frame_index(f->best_effort_timestamp);
        index_from_pts_ = false;
    }
    if (f->nb_samples <= 0) return false;
    // A part whose rate no converter should take (a damaged header: a part "at 1 Hz" would last
    // days) is dropped as damage.
    const std::int64_t part_rate = f->sample_rate;
    if (part_rate <= 0 || part_rate * part_rate_factor < rate_ || part_rate > rate_ * part_rate_factor) return false;
    AVChannelLayout in{};
    if (f->ch_layout.nb_channels > 0)
        ff().av_channel_layout_copy(&in, &f->ch_layout);
    else
        ff().av_channel_layout_default(&in, channels_);
    // A stream may change its layout on the way (a chained Ogg file, concatenated MP3 or ADTS
    // files, a damaged frame header): the converter is made anew for every change of layout, sample
    // format or rate, since one set up for other planes would read planes that are not there.
    bool ready = true;
    if (swr_ == nullptr || f->format != swr_format_ || f->sample_rate != swr_rate_ ||
        ff().av_channel_layout_compare(&in, &swr_layout_) != 0) {
        if (swr_ != nullptr && (f->sample_rate != swr_rate_ || ff().av_channel_layout_compare(&in, &swr_layout_) != 0))
            chained_ = true;
        ready = remake_converter(in, f->format, f->sample_rate);
    }
    ff().av_channel_layout_uninit(&in);
    frame_done_ = 0;
    return ready;
}

// Converts the next slice of the held frame into pending_: at most slice_frames frames come out of
// one step, so no step asks for more memory than that. True when frames are pending.
bool file_decoder::convert_slice() {
    const AVFrame* f = frame_;
    const auto format = static_cast<AVSampleFormat>(f->format);
    const int in_channels = f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels : channels_;
    const bool planar = ff().av_sample_fmt_is_planar(format) != 0;
    const int sample_bytes = ff().av_get_bytes_per_sample(format);
    const std::int64_t most_in = std::max<std::int64_t>(1, slice_frames * f->sample_rate / rate_);
    const int n = static_cast<int>(std::min<std::int64_t>(f->nb_samples - frame_done_, most_in));
    const std::size_t offset = static_cast<std::size_t>(frame_done_) * sample_bytes * (planar ? 1 : in_channels);
    slice_planes_.resize(planar ? static_cast<std::size_t>(in_channels) : 1);
    for (std::size_t p = 0; p < slice_planes_.size(); ++p) slice_planes_[p] = f->extended_data[p] + offset;
    frame_done_ += n;
    const bool frame_done = frame_done_ >= f->nb_samples;

    const std::size_t ch = static_cast<std::size_t>(channels_);
    int room = ff().swr_get_out_samples(swr_, n);
    int got = 0;
    if (room > 0) {
        pending_.resize(static_cast<std::size_t>(room) * ch);
        auto* out = reinterpret_cast<std::uint8_t*>(pending_.data());
        got = std::max(0, ff().swr_convert(swr_, &out, room, slice_planes_.data(), n));
    }
    if (frame_done) {
        ff().av_frame_unref(frame_);
        frame_held_ = false;
    }
    pending_at_ = 0;
    pending_.resize(static_cast<std::size_t>(got) * ch);
    if (skip_to_ >= 0) {
        std::int64_t drop = skip_to_ - next_frame_;
        if (drop >= got) {
            next_frame_ += got;
            pending_.clear();
            return false;
        }
        if (drop > 0) {
            pending_at_ = static_cast<std::size_t>(drop) * ch;
            next_frame_ += drop;
        }
        skip_to_ = -1;
    }
    return pending_at_ < pending_.size();
}

}  // namespace bass
