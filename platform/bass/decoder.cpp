#include "platform/bass/decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/bass/bass.h"

namespace bass {

namespace {

// Files up to this size get their length counted packet by packet when the container only
// estimates it: reading that much takes a small part of a second. Larger ones keep the estimate.
constexpr std::int64_t exact_count_limit = 8 << 20;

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
    return S_ISREG(st.st_mode) ? BASS_OK : BASS_ERROR_FILEOPEN;
}

}  // namespace

std::unique_ptr<file_decoder> file_decoder::open(const std::string& path, int* error) {
    if (int refused = check_regular_file(path); refused != BASS_OK) {
        *error = refused;
        return nullptr;
    }
    std::unique_ptr<file_decoder> d(new file_decoder());
    int r = avformat_open_input(&d->format_, path.c_str(), nullptr, nullptr);
    if (r < 0) {
        // FFmpeg's own error codes are tags far below the system's error numbers.
        *error = r > -4096 ? open_error(-r) : BASS_ERROR_FILEFORM;
        return nullptr;
    }
    if (avformat_find_stream_info(d->format_, nullptr) < 0) {
        *error = BASS_ERROR_FILEFORM;
        return nullptr;
    }
    const AVCodec* codec = nullptr;
    int s = av_find_best_stream(d->format_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (s < 0 || codec == nullptr) {
        *error = s == AVERROR_DECODER_NOT_FOUND ? BASS_ERROR_CODEC : BASS_ERROR_FILEFORM;
        return nullptr;
    }
    d->stream_ = s;
    for (unsigned i = 0; i < d->format_->nb_streams; ++i)
        if (static_cast<int>(i) != s) d->format_->streams[i]->discard = AVDISCARD_ALL;
    AVStream* st = d->format_->streams[s];

    d->codec_ = avcodec_alloc_context3(codec);
    d->packet_ = av_packet_alloc();
    d->frame_ = av_frame_alloc();
    if (d->codec_ == nullptr || d->packet_ == nullptr || d->frame_ == nullptr) {
        *error = BASS_ERROR_MEM;
        return nullptr;
    }
    if (avcodec_parameters_to_context(d->codec_, st->codecpar) < 0) {
        *error = BASS_ERROR_FILEFORM;
        return nullptr;
    }
    d->codec_->thread_count = 1;
    if (avcodec_open2(d->codec_, codec, nullptr) < 0) {
        *error = BASS_ERROR_CODEC;
        return nullptr;
    }
    d->rate_ = d->codec_->sample_rate;
    d->channels_ = d->codec_->ch_layout.nb_channels;
    av_channel_layout_copy(&d->opening_layout_, &d->codec_->ch_layout);
    if (d->rate_ <= 0 || d->channels_ <= 0) {
        *error = BASS_ERROR_FILEFORM;
        return nullptr;
    }
    d->bits_ = av_get_bits_per_sample(st->codecpar->codec_id);
    if (d->bits_ == 0 && st->codecpar->codec_id == AV_CODEC_ID_FLAC) d->bits_ = st->codecpar->bits_per_raw_sample;

    bool seekable = d->format_->pb != nullptr && (d->format_->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0;
    bool estimated = d->format_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    if (estimated && seekable && avio_size(d->format_->pb) <= exact_count_limit) {
        // The container only guesses from the bit rate (MP3 without a frame count): a small file
        // is counted packet by packet, which costs little, so its time slider is exact.
        d->length_ = d->scan_length();
        if (!d->seek(0)) {
            *error = BASS_ERROR_FILEFORM;
            return nullptr;
        }
        return d;
    }
    if (estimated) {
        // A large file keeps the estimate from the bit rate and the file's size: counting
        // gigabytes would hold the caller for many seconds. A seek then goes to the byte
        // where the estimate puts the time and the stream's time takes that value, so the
        // position shown is where the user asked to go.
        d->format_->flags |= AVFMT_FLAG_FAST_SEEK;
    }
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        d->length_ = av_rescale_q(st->duration, st->time_base, AVRational{1, d->rate_});
    } else if (d->format_->duration > 0) {
        d->length_ = av_rescale(d->format_->duration, d->rate_, AV_TIME_BASE);
    }
    return d;
}

file_decoder::~file_decoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    swr_free(&swr_);
    av_channel_layout_uninit(&swr_layout_);
    av_channel_layout_uninit(&opening_layout_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
}

std::int64_t file_decoder::scan_length() {
    AVStream* st = format_->streams[stream_];
    std::int64_t total = 0;
    while (av_read_frame(format_, packet_) >= 0) {
        bool ours = packet_->stream_index == stream_;
        std::int64_t duration = packet_->duration;
        av_packet_unref(packet_);
        if (!ours) continue;
        if (duration <= 0) return format_->duration > 0 ? av_rescale(format_->duration, rate_, AV_TIME_BASE) : -1;
        total += duration;
    }
    return av_rescale_q(total, st->time_base, AVRational{1, rate_});
}

// The stream keeps the channel count it opened with, so that its output never has to be opened
// anew in the middle of a file: a part with another layout is mixed down or spread to the
// opening one; a part with the opening count keeps its channels as they are.
bool file_decoder::remake_converter(const AVChannelLayout& in, int format, int sample_rate) {
    swr_free(&swr_);
    av_channel_layout_uninit(&swr_layout_);
    AVChannelLayout from{};
    AVChannelLayout to{};
    if (in.nb_channels == channels_) {
        av_channel_layout_copy(&from, &in);
        av_channel_layout_copy(&to, &in);
    } else {
        // Mixing needs to know where each channel stands: an unnamed layout is taken as the usual
        // one for its count.
        if (in.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&from, in.nb_channels);
        else
            av_channel_layout_copy(&from, &in);
        if (opening_layout_.order == AV_CHANNEL_ORDER_UNSPEC || opening_layout_.nb_channels != channels_)
            av_channel_layout_default(&to, channels_);
        else
            av_channel_layout_copy(&to, &opening_layout_);
    }
    int r = swr_alloc_set_opts2(&swr_, &to, AV_SAMPLE_FMT_FLT, rate_, &from, static_cast<AVSampleFormat>(format),
                                sample_rate, 0, nullptr);
    av_channel_layout_uninit(&from);
    av_channel_layout_uninit(&to);
    if (r < 0 || swr_init(swr_) < 0) {
        swr_free(&swr_);
        return false;
    }
    av_channel_layout_copy(&swr_layout_, &in);
    swr_format_ = format;
    swr_rate_ = sample_rate;
    return true;
}

std::int64_t file_decoder::frame_index(std::int64_t pts) const {
    const AVStream* st = format_->streams[stream_];
    std::int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    return av_rescale_q(pts - start, st->time_base, AVRational{1, rate_});
}

bool file_decoder::seek(std::int64_t frame) {
    AVStream* st = format_->streams[stream_];
    std::int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    // Land a little before the target: a decoder that carries state from frame to frame (MP3's
    // bit reservoir) needs a few frames to settle, and what lies before the target is dropped.
    std::int64_t from = std::max<std::int64_t>(0, frame - rate_ / 10);
    std::int64_t ts = start + av_rescale_q(from, AVRational{1, rate_}, st->time_base);
    int r = avformat_seek_file(format_, stream_, INT64_MIN, ts, ts, 0);
    if (r < 0) r = av_seek_frame(format_, stream_, ts, AVSEEK_FLAG_BACKWARD);
    if (r < 0) return false;
    avcodec_flush_buffers(codec_);
    pending_.clear();
    pending_at_ = 0;
    input_done_ = false;
    at_end_ = false;
    next_frame_ = from;
    index_from_pts_ = true;
    skip_to_ = frame;
    return true;
}

std::size_t file_decoder::read(float* out, std::size_t frames) {
    std::size_t done = 0;
    const std::size_t ch = static_cast<std::size_t>(channels_);
    while (done < frames) {
        std::size_t available = (pending_.size() - pending_at_) / ch;
        if (available == 0) {
            if (at_end_ || !decode_more()) break;
            continue;
        }
        std::size_t n = std::min(available, frames - done);
        std::memcpy(out + done * ch, pending_.data() + pending_at_, n * ch * sizeof(float));
        pending_at_ += n * ch;
        done += n;
        next_frame_ += static_cast<std::int64_t>(n);
    }
    return done;
}

bool file_decoder::exhausted() {
    if (pending_at_ < pending_.size()) return false;
    return at_end_ || !decode_more();
}

bool file_decoder::decode_more() {
    for (;;) {
        int r = avcodec_receive_frame(codec_, frame_);
        if (r == 0) {
            bool got = convert(frame_);
            av_frame_unref(frame_);
            if (got) return true;
            continue;
        }
        if (r != AVERROR(EAGAIN) || input_done_) {
            // The end (or a decoder that cannot go on): from here the length is known.
            at_end_ = true;
            length_ = next_frame_;
            return false;
        }
        if (av_read_frame(format_, packet_) < 0) {
            avcodec_send_packet(codec_, nullptr);
            input_done_ = true;
            continue;
        }
        // A packet that the decoder refuses (a damaged frame) is dropped; the ones after it play.
        if (packet_->stream_index == stream_) avcodec_send_packet(codec_, packet_);
        av_packet_unref(packet_);
    }
}

bool file_decoder::convert(const AVFrame* f) {
    if (index_from_pts_) {
        if (f->best_effort_timestamp != AV_NOPTS_VALUE) next_frame_ = frame_index(f->best_effort_timestamp);
        index_from_pts_ = false;
    }
    AVChannelLayout in{};
    if (f->ch_layout.nb_channels > 0)
        av_channel_layout_copy(&in, &f->ch_layout);
    else
        av_channel_layout_default(&in, channels_);
    // A stream may change its layout on the way (a chained Ogg file, concatenated MP3 or ADTS
    // files, a damaged frame header): the converter is made anew for every change of layout, sample
    // format or rate, since one set up for other planes would read planes that are not there.
    if (swr_ == nullptr || f->format != swr_format_ || f->sample_rate != swr_rate_ ||
        av_channel_layout_compare(&in, &swr_layout_) != 0) {
        if (!remake_converter(in, f->format, f->sample_rate)) {
            av_channel_layout_uninit(&in);
            return false;
        }
    }
    av_channel_layout_uninit(&in);
    const std::size_t ch = static_cast<std::size_t>(channels_);
    int room = swr_get_out_samples(swr_, f->nb_samples);
    if (room <= 0) return false;
    pending_.resize(static_cast<std::size_t>(room) * ch);
    pending_at_ = 0;
    auto* out = reinterpret_cast<std::uint8_t*>(pending_.data());
    int got = swr_convert(swr_, &out, room, const_cast<const std::uint8_t**>(f->extended_data), f->nb_samples);
    if (got < 0) got = 0;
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
