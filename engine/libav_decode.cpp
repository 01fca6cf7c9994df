#include "engine/libav_decode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "common/conversions.h"
#include "common/kv_error.h"
#include "engine/libav_log.h"
#include "engine/libav_samples.h"

namespace {

constexpr int max_probe_size = 1 << 20;
constexpr int first_probe_size = 2048;
// A probe below the full size must beat this score (FFmpeg's own retry score); the last pass takes
// any format that scores at all.
constexpr int probe_threshold = AVPROBE_SCORE_MAX / 4;
// Decoders need the audio just before a position to rebuild it exactly (overlapping transforms, the
// MP3 bit reservoir): a seek lands this much earlier and decodes up to the position.
constexpr double seek_preroll_seconds = 0.2;
// Decoding errors in a row after which the stream counts as ended.
constexpr int max_errors = 1000;
// The samples buffer's first size: 288,000 bytes.
constexpr std::size_t initial_samples = 144000;
// What a stream's end may lack of its declared length besides the codec's delay: one frame of the
// codec (at least this many samples where the codec's frames vary, as Vorbis's do) and the
// rounding of the container's time stamps (Matroska keeps milliseconds).
constexpr int min_tail_frame = 2048;
constexpr double time_stamp_rounding_seconds = 0.01;

void free_state(DecodeState*& state) {
    if (state == nullptr) return;
    if (state->codec != nullptr) libav.avcodec_free_context(&state->codec);
    if (state->packet != nullptr) libav.av_packet_free(&state->packet);
    if (state->frame != nullptr) libav.av_frame_free(&state->frame);
    delete state;
    state = nullptr;
}

}  // namespace

int libav_open_input(const std::string& path, AVFormatContext** out) {
    *out = nullptr;
    auto* buffer = static_cast<std::uint8_t*>(libav.av_malloc(max_probe_size + AVPROBE_PADDING_SIZE));
    if (buffer == nullptr) return -1;
    AVIOContext* io = nullptr;
    int result = libav.avio_open(&io, path.c_str(), AVIO_FLAG_READ);
    if (result < 0) {
        libav.av_free(buffer);
        return result;
    }
    const AVInputFormat* chosen = nullptr;
    result = -1;
    for (int size = first_probe_size; size <= max_probe_size && chosen == nullptr; size *= 2) {
        int got = libav.avio_read(io, buffer, size);
        if (got < 0) break;
        std::memset(buffer + got, 0, AVPROBE_PADDING_SIZE);
        if (libav.avio_seek(io, 0, SEEK_SET) < 0) break;
        AVProbeData probe{};
        probe.filename = path.c_str();
        probe.buf = buffer;
        probe.buf_size = got;
        int score = size < max_probe_size ? probe_threshold : 0;
        chosen = libav.av_probe_input_format2(&probe, 1, &score);
    }
    // The probe's I/O is closed again: an input context handed a preset one would never close it.
    libav.avio_closep(&io);
    libav.av_free(buffer);
    if (chosen == nullptr) return -1;
    result = libav.avformat_open_input(out, path.c_str(), chosen, nullptr);
    if (result < 0) *out = nullptr;
    return result;
}

LibavDecode::LibavDecode(const boost::filesystem::path& file) : path(file) {
    LibavDLL::acquire();
    bool opened = false;
    try {
        opened = OpenFile();
    } catch (...) {
        opened = false;
    }
    if (!opened) {
        LibavDLL::release();
        KV_THROW(kv_format(L"Can not open {1}.", to_wide(path.string())));
    }
}

LibavDecode::~LibavDecode() {
    free_state(state);
    if (input != nullptr) libav.avformat_close_input(&input);
    LibavDLL::release();
}

bool LibavDecode::OpenFile() {
    bool result = false;
    try {
        // On this platform a path's narrow form is its own bytes.
        std::string narrow = path.string();
        if (libav_open_input(narrow, &input) < 0) {
            libav_log("Decoder::OpenFile() failed for file {1}", {narrow});
        } else if (libav.avformat_find_stream_info(input, nullptr) < 0) {
            libav_log("Decoder:FindInfo() failed for file {1}", {narrow});
        } else {
            result = FindDecoder();
        }
        if (result) {
            // The first frame fixes where the stream starts, so that a seek before any read (the
            // engine seeks instead of trimming) counts from the same origin as reading does.
            // It also gives the rate and channels that the audio really has: a codec may report
            // its core's before decoding (AAC with spectral band replication has half the rate).
            refill();
            state->origin = state->first_pts == AV_NOPTS_VALUE ? 0 : state->first_pts;
            double length = state->seconds * rate + 0.5;
            frames = length >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(length);
            const AVCodecParameters* par = state->stream->codecpar;
            const long long tail = std::max(par->initial_padding, 0) + std::max(par->trailing_padding, 0) +
                                   std::max(state->codec->frame_size, min_tail_frame) +
                                   static_cast<long long>(rate * time_stamp_rounding_seconds);
            tail_frames = static_cast<std::uint32_t>(std::min<long long>(tail, 0xFFFFFFFFLL));
        }
    } catch (...) {
        result = false;
    }
    if (!result) {
        free_state(state);
        if (input != nullptr) libav.avformat_close_input(&input);
    }
    return result;
}

bool LibavDecode::FindDecoder() {
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream* stream = input->streams[i];
        const AVCodecParameters* par = stream->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        const std::string index = std::to_string(i);
        const std::string id = std::to_string(static_cast<int>(par->codec_id));
        const char* known = libav.avcodec_get_name(par->codec_id);
        const std::string name = known != nullptr ? known : "";

        auto* candidate = new DecodeState();
        candidate->stream = stream;
        const AVCodec* decoder = libav.avcodec_find_decoder(par->codec_id);
        if (decoder == nullptr) {
            libav_log("Decoder::FindDecoder() failed. Index[{1}], Codec[{2} - {3}]", {index, id, name});
            free_state(candidate);
            continue;
        }
        if (decoder->type != par->codec_type) {
            libav_log("Decoder: type mismatch, skipping. Index[{1}], Codec[{2} - {3}]", {index, id, name});
            free_state(candidate);
            continue;
        }
        candidate->codec = libav.avcodec_alloc_context3(decoder);
        bool opened = candidate->codec != nullptr &&
                      libav.avcodec_parameters_to_context(candidate->codec, par) >= 0;
        if (opened) {
            candidate->codec->pkt_timebase = stream->time_base;
            opened = libav.avcodec_open2(candidate->codec, decoder, nullptr) >= 0;
        }
        // A stream without a rate or channels, or in a sample format that cannot be converted, is
        // as unusable as one whose codec does not open.
        if (opened) {
            AVCodecContext* c = candidate->codec;
            opened = c->sample_rate > 0 && c->ch_layout.nb_channels > 0 &&
                     (c->sample_fmt == AV_SAMPLE_FMT_NONE || libav_samples::supported(c->sample_fmt));
        }
        if (!opened) {
            libav_log("Decoder::Open() failed. Index[{1}], Codec[{2} - {3}]", {index, id, name});
            free_state(candidate);
            continue;
        }
        candidate->packet = libav.av_packet_alloc();
        candidate->frame = libav.av_frame_alloc();
        bool allocated = candidate->packet != nullptr && candidate->frame != nullptr;
        if (allocated) {
            try {
                candidate->samples.reserve(initial_samples);
            } catch (const std::bad_alloc&) {
                allocated = false;
            }
        }
        if (!allocated) {
            libav_log("Decoder::Malloc() failed. Index[{1}], Codec[{2} - {3}]", {index, id, name});
            free_state(candidate);
            continue;
        }
        state = candidate;
        rate = candidate->codec->sample_rate;
        channels = candidate->codec->ch_layout.nb_channels;

        // A length that libav only guessed from the bit rate is no length: the stream is then read
        // to its end instead of being cut or padded to the guess.
        double seconds = 0;
        bool guessed = input->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
        if (!guessed && stream->duration > 0 && stream->duration != AV_NOPTS_VALUE) {
            seconds = static_cast<double>(stream->duration) * stream->time_base.num / stream->time_base.den;
        } else if (!guessed && input->duration > 0 && input->duration != AV_NOPTS_VALUE) {
            seconds = static_cast<double>(input->duration) / AV_TIME_BASE;
        }
        state->seconds = seconds;

        // Only the chosen stream is demuxed from now on.
        for (unsigned j = 0; j < input->nb_streams; ++j) {
            if (j != i) input->streams[j]->discard = AVDISCARD_ALL;
        }
        return true;
    }
    return false;
}

int LibavDecode::read_packet() {
    DecodeState& s = *state;
    libav.av_packet_unref(s.packet);
    s.has_packet = false;
    if (libav.av_read_frame(input, s.packet) < 0) return -1;
    if (s.packet->stream_index != s.stream->index) {
        libav.av_packet_unref(s.packet);
        return 1;
    }
    s.has_packet = true;
    return 0;
}

std::int64_t LibavDecode::frame_start(const AVFrame* frame) const {
    std::int64_t pts = frame->pts;
    if (pts == AV_NOPTS_VALUE) pts = frame->pkt_dts;
    if (pts == AV_NOPTS_VALUE) pts = frame->best_effort_timestamp;
    return pts;
}

void LibavDecode::take_frame(const AVFrame* frame) {
    DecodeState& s = *state;
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const int in_channels = frame->ch_layout.nb_channels;
    if (frame->nb_samples <= 0 || in_channels <= 0 || !libav_samples::supported(format)) return;
    std::int64_t pts = frame_start(frame);
    if (s.first_pts == AV_NOPTS_VALUE) {
        s.first_pts = pts == AV_NOPTS_VALUE ? 0 : pts;
        if (frame->sample_rate > 0) rate = frame->sample_rate;
        channels = in_channels;
        // A codec of fixed frames puts every frame on a grid that ends with the first frame (which
        // the priming may have shortened).
        if (s.codec->frame_size > 0 && frame->nb_samples <= s.codec->frame_size) {
            s.grid = s.codec->frame_size;
            s.grid_anchor = frame->nb_samples - s.grid;
        }
    }
    int first = 0;
    if (s.skip_to >= 0) {
        if (pts != AV_NOPTS_VALUE) {
            // Where this frame starts, in sample frames from the stream's origin.
            std::int64_t start = libav.av_rescale_q(pts - s.origin, s.stream->time_base,
                                                    AVRational{1, static_cast<int>(rate)});
            // Timestamps coarser than a sample (Matroska keeps milliseconds) place a frame only
            // roughly; a frame of a fixed-frame codec is put back on its grid, which is exact as
            // long as the rounding stays under half a frame.
            const bool coarse = static_cast<double>(s.stream->time_base.num) * rate > s.stream->time_base.den;
            if (coarse && s.grid > 0 && frame->nb_samples == s.grid) {
                double frames_in = static_cast<double>(start - s.grid_anchor) / s.grid;
                start = s.grid_anchor + static_cast<std::int64_t>(std::llround(frames_in)) * s.grid;
            }
            if (start + frame->nb_samples <= s.skip_to) return;
            if (start < s.skip_to) first = static_cast<int>(s.skip_to - start);
        }
        s.skip_to = -1;
    }
    const int count = frame->nb_samples - first;
    s.samples.resize(static_cast<std::size_t>(count) * channels);
    libav_samples::to_s16(format, frame->extended_data, in_channels, first, count, s.samples.data(), channels);
    s.read_pos = 0;
    s.decoded = s.samples.size() * sizeof(std::int16_t);
}

bool LibavDecode::refill() {
    DecodeState& s = *state;
    s.read_pos = s.decoded = 0;
    while (!s.ended) {
        int received = libav.avcodec_receive_frame(s.codec, s.frame);
        if (received == 0) {
            s.errors = 0;
            take_frame(s.frame);
            if (s.decoded > 0) return true;
            continue;
        }
        if (received == AVERROR_EOF) {
            s.ended = true;
            break;
        }
        if (received != AVERROR(EAGAIN) && ++s.errors > max_errors) {
            s.ended = true;
            break;
        }
        if (s.draining) {
            // A drained codec that still asks for input has nothing more.
            s.ended = true;
            break;
        }
        if (!s.has_packet) {
            int got = 1;
            while (got == 1) got = read_packet();
            if (got < 0) {
                // The end of the input: the codec gives up what it still holds.
                libav.avcodec_send_packet(s.codec, nullptr);
                s.draining = true;
                continue;
            }
        }
        int sent = libav.avcodec_send_packet(s.codec, s.packet);
        if (sent == AVERROR(EAGAIN)) {
            if (++s.errors > max_errors) s.ended = true;
            continue;
        }
        s.has_packet = false;
        libav.av_packet_unref(s.packet);
        // A packet that fails to decode is dropped and reading goes on with the next one.
        if (sent < 0 && ++s.errors > max_errors) s.ended = true;
    }
    return false;
}

unsigned LibavDecode::read(void* dst, unsigned bytes) {
    auto* out = static_cast<std::uint8_t*>(dst);
    unsigned copied = 0;
    while (copied < bytes) {
        DecodeState& s = *state;
        if (s.read_pos < s.decoded) {
            std::size_t n = std::min<std::size_t>(s.decoded - s.read_pos, bytes - copied);
            std::memcpy(out + copied, reinterpret_cast<const std::uint8_t*>(s.samples.data()) + s.read_pos, n);
            s.read_pos += n;
            copied += static_cast<unsigned>(n);
            continue;
        }
        if (!refill()) break;
    }
    return copied;
}

bool LibavDecode::seekable() const {
    return input != nullptr && input->pb != nullptr && (input->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0;
}

bool LibavDecode::seek(std::uint64_t frame) {
    DecodeState& s = *state;
    const AVRational samples_base{1, static_cast<int>(rate)};
    const AVRational base = s.stream->time_base;
    const std::int64_t position = static_cast<std::int64_t>(std::min<std::uint64_t>(frame, INT64_MAX / 2));
    std::int64_t target = s.origin + libav.av_rescale_q(position, samples_base, base);
    std::int64_t preroll = libav.av_rescale_q(static_cast<std::int64_t>(seek_preroll_seconds * rate), samples_base, base);
    std::int64_t landing = target - preroll;
    // At or before the landing point, so that nothing between it and the position is skipped. Near
    // the start that point lies before the first packet: the demuxer then lands on the first one,
    // with the priming that reading from the start also decodes.
    int result = libav.avformat_seek_file(input, s.stream->index, INT64_MIN, landing, landing, 0);
    if (result < 0) result = libav.avformat_seek_file(input, s.stream->index, INT64_MIN, landing, INT64_MAX, 0);
    if (result < 0) return false;
    // Nothing decoded or held from the old position may come out after the seek. A fresh codec
    // decodes the packets after the landing point exactly as reading from the start does (a flush
    // keeps some state, the AAC decoder's noise generator for one); when it cannot be made, a flush.
    AVCodecContext* fresh = libav.avcodec_alloc_context3(s.codec->codec);
    if (fresh != nullptr && libav.avcodec_parameters_to_context(fresh, s.stream->codecpar) >= 0 &&
        (fresh->pkt_timebase = s.stream->time_base, libav.avcodec_open2(fresh, s.codec->codec, nullptr) >= 0)) {
        libav.avcodec_free_context(&s.codec);
        s.codec = fresh;
    } else {
        if (fresh != nullptr) libav.avcodec_free_context(&fresh);
        libav.avcodec_flush_buffers(s.codec);
    }
    libav.av_packet_unref(s.packet);
    s.has_packet = false;
    s.draining = false;
    s.ended = false;
    s.errors = 0;
    s.read_pos = s.decoded = 0;
    s.skip_to = position;
    return true;
}
