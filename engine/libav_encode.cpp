#include "engine/libav_encode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/conversions.h"
#include "common/kv_error.h"
#include "engine/libav_log.h"
#include "engine/libav_samples.h"

namespace {

// Input bytes per packet for codecs that take any number of samples (PCM and the like).
constexpr unsigned pcm_packet_bytes = 16384;
// Bit rate per channel when no compression is given.
constexpr std::int64_t bit_rate_per_channel = 98000;
// Output streams may lag each other by this much, in microseconds.
constexpr int max_delay = 700000;

std::string hex(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
    return text;
}

// The encoder's own format when it takes 16-bit samples, else the first that the conversion knows.
AVSampleFormat choose_sample_format(const AVCodec* encoder) {
    if (encoder->sample_fmts == nullptr) return AV_SAMPLE_FMT_S16;
    for (const AVSampleFormat* f = encoder->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
        if (*f == AV_SAMPLE_FMT_S16) return *f;
    }
    for (const AVSampleFormat* f = encoder->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
        if (libav_samples::supported(*f)) return *f;
    }
    return AV_SAMPLE_FMT_NONE;
}

}  // namespace

LibavEncode::LibavEncode(const boost::filesystem::path& file, int sample_rate, int channel_count, int quality_scale,
                         bool fragmented)
    : path(file), rate(sample_rate), channels(channel_count), quality(quality_scale) {
    LibavDLL::acquire();
    bool opened = false;
    try {
        opened = open(fragmented);
    } catch (...) {
        opened = false;
    }
    if (!opened) {
        close();
        LibavDLL::release();
        try {
            KV_THROW(kv_format(L"Can not open {1}.", to_wide(path.string())));
        } catch (kv_error& e) {
            if (error != 0) e << tag_libav_code(error);
            throw;
        }
    }
}

LibavEncode::~LibavEncode() {
    try {
        finish_file();
    } catch (...) {
    }
    close();
    LibavDLL::release();
}

int LibavEncode::finish_file() {
    if (context == nullptr) return error;
    finish();
    int closed = close();
    if (error == 0 && closed < 0) error = closed;
    return error;
}

void LibavEncode::fail(int code) {
    if (error == 0) error = code;
}

bool LibavEncode::open(bool fragmented) {
    bool result = false;
    try {
        const std::string narrow = path.string();
        format = libav.av_guess_format(nullptr, narrow.c_str(), nullptr);
        if (format == nullptr) {
            libav_log("Encoder: Can't determine format description for file '{1}'.", {narrow});
        } else if (libav.avformat_alloc_output_context2(&context, format, nullptr, narrow.c_str()) < 0 ||
                   context == nullptr) {
            context = nullptr;
            libav_log("Encoder: Can't allocate output format context.");
        } else if ((stream = libav.avformat_new_stream(context, nullptr)) == nullptr) {
            libav_log("Encoder: Can't add audio stream to output file '{1}'.", {narrow});
        } else {
            int code = 0;
            if ((format->flags & AVFMT_NOFILE) == 0) {
                code = libav.avio_open(&context->pb, narrow.c_str(), AVIO_FLAG_WRITE);
                if (code < 0) {
                    fail(code);
                    libav_log("Encoder: Can't open output file '{1}' to write. Error code is {2}.",
                              {narrow, std::to_string(code)});
                } else {
                    io_opened = true;
                }
            }
            if (code >= 0) {
                context->max_delay = max_delay;
                if (open_codec()) {
                    AVDictionary* options = nullptr;
                    // MP4's index is written last: a file cut off before it holds nothing that players
                    // find. Fragments carry their own index, so every finished fragment stays playable.
                    const std::string muxer = format->name ? format->name : "";
                    if (fragmented && (muxer.find("mp4") != std::string::npos ||
                                       muxer.find("mov") != std::string::npos || muxer == "ipod")) {
                        libav.av_dict_set(&options, "movflags", "+empty_moov+default_base_moof", 0);
                        libav.av_dict_set(&options, "frag_duration", "1000000", 0);
                        // Each finished fragment goes to the file at once, not when the I/O buffer fills.
                        context->flush_packets = 1;
                    }
                    code = libav.avformat_write_header(context, &options);
                    libav.av_dict_free(&options);
                    if (code < 0) {
                        fail(code);
                        libav_log("Encoder: Can't write headers to output file '{1}'. Error code is {2}.",
                                  {narrow, std::to_string(code)});
                    } else {
                        result = true;
                    }
                }
            }
        }
    } catch (...) {
        result = false;
    }
    if (!result) close();
    return result;
}

bool LibavEncode::open_codec() {
    const AVCodecID codec_id = format->audio_codec;
    const AVCodec* encoder = codec_id == AV_CODEC_ID_NONE ? nullptr : libav.avcodec_find_encoder(codec_id);
    if (encoder == nullptr) {
        libav_log("Encoder: Can't find audio codec 0x{1}.", {hex(codec_id)});
        return false;
    }
    const AVSampleFormat sample_format = choose_sample_format(encoder);
    // The bit rate per channel suits the AAC encoder; a codec that accepts only rates of its own
    // (MP2 in MPEG files) is opened again at its default rather than refused.
    bool opened = false;
    for (int attempt = 0; attempt < 2 && !opened; ++attempt) {
        const bool own_rate = quality <= 0 && attempt == 0;
        if (attempt == 1 && quality > 0) break;
        if (codec != nullptr) libav.avcodec_free_context(&codec);
        codec = libav.avcodec_alloc_context3(encoder);
        if (codec == nullptr || sample_format == AV_SAMPLE_FMT_NONE || rate <= 0 || channels <= 0) break;
        codec->codec_type = AVMEDIA_TYPE_AUDIO;
        codec->codec_id = codec_id;
        if (quality > 0) {
            codec->flags |= AV_CODEC_FLAG_QSCALE;
            codec->global_quality = quality * FF_QP2LAMBDA / 100;
        } else if (own_rate) {
            codec->bit_rate = channels * bit_rate_per_channel;
        }
        if (codec_id == AV_CODEC_ID_AAC) codec->profile = FF_PROFILE_AAC_LOW;
        codec->cutoff = 0;
        codec->sample_rate = rate;
        libav.av_channel_layout_default(&codec->ch_layout, channels);
        codec->time_base = AVRational{1, rate};
        codec->sample_fmt = sample_format;
        if (format->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        opened = libav.avcodec_open2(codec, encoder, nullptr) >= 0;
    }
    if (!opened || libav.avcodec_parameters_from_context(stream->codecpar, codec) < 0) {
        libav_log("Encoder: Can't open audio codec 0x{1}.", {hex(codec_id)});
        return false;
    }
    stream->codecpar->codec_tag = libav.av_codec_get_tag(format->codec_tag, codec_id);
    stream->time_base = codec->time_base;

    // Codecs that take any number of samples get them in packets of a fixed byte count.
    const bool any_size = codec->frame_size <= 1 || (encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    frame_samples = any_size ? std::max(1, static_cast<int>(pcm_packet_bytes) / (channels * 2)) : codec->frame_size;
    frame_bytes = static_cast<unsigned>(frame_samples * channels * 2);

    packet = libav.av_packet_alloc();
    if (packet == nullptr) {
        libav_log("Encoder: Can't allocate buffer to hold encoded audio.");
        return false;
    }
    frame = libav.av_frame_alloc();
    if (frame == nullptr) {
        libav_log("Encoder: Can't allocate buffer to read into from audio FIFO.");
        return false;
    }
    frame->format = sample_format;
    frame->sample_rate = rate;
    frame->nb_samples = frame_samples;
    libav.av_channel_layout_default(&frame->ch_layout, channels);
    if (libav.av_frame_get_buffer(frame, 0) < 0) {
        libav_log("Encoder: Can't allocate buffer to read into from audio FIFO.");
        return false;
    }
    fifo.reserve(frame_bytes * 2);
    return true;
}

bool LibavEncode::write_packets() {
    for (;;) {
        int code = libav.avcodec_receive_packet(codec, packet);
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
        if (code < 0) {
            fail(code);
            libav_log("Encoder: Can't encode audio frame.");
            return false;
        }
        packet->stream_index = stream->index;
        // The muxer needs timestamps in the stream's time base, which it may have changed in the header.
        libav.av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        // The muxer takes the packet's data and leaves it empty.
        code = libav.av_interleaved_write_frame(context, packet);
        if (code < 0) {
            fail(code);
            libav_log("Encoder: Failed to write audio frame to file.");
            return false;
        }
    }
}

bool LibavEncode::encode(const std::int16_t* samples, int count) {
    int code = 0;
    if (samples != nullptr) {
        // The codec may still hold the last frame's buffer: the frame is made writable at its full size.
        frame->nb_samples = frame_samples;
        if (libav.av_frame_make_writable(frame) < 0) {
            libav_log("Encoder: Can't encode audio frame.");
            return false;
        }
        frame->nb_samples = count;
        libav_samples::from_s16(samples, channels, count, codec->sample_fmt, frame->extended_data);
        frame->pts = next_pts;
        next_pts += count;
        code = libav.avcodec_send_frame(codec, frame);
    } else {
        code = libav.avcodec_send_frame(codec, nullptr);
    }
    if (code < 0) {
        fail(code);
        libav_log("Encoder: Can't encode audio frame.");
        return false;
    }
    return write_packets();
}

bool LibavEncode::write(const void* data, unsigned bytes) {
    const auto* in = static_cast<const std::uint8_t*>(data);
    try {
        // What was taken before goes first, so that the buffer holds at most a frame and this piece.
        if (fifo_start > 0) {
            fifo.erase(fifo.begin(), fifo.begin() + static_cast<std::ptrdiff_t>(fifo_start));
            fifo_start = 0;
        }
        fifo.insert(fifo.end(), in, in + bytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    while (fifo.size() - fifo_start >= frame_bytes) {
        const auto* samples = reinterpret_cast<const std::int16_t*>(fifo.data() + fifo_start);
        if (!encode(samples, frame_samples)) return false;
        fifo_start += frame_bytes;
    }
    return true;
}

void LibavEncode::finish() {
    if (context == nullptr || codec == nullptr) return;
    bool ok = true;
    // Whole frames left by a failed write, then the last partial frame.
    while (ok && fifo.size() - fifo_start >= frame_bytes) {
        ok = encode(reinterpret_cast<const std::int16_t*>(fifo.data() + fifo_start), frame_samples);
        fifo_start += frame_bytes;
    }
    const int left = static_cast<int>((fifo.size() - fifo_start) / (static_cast<unsigned>(channels) * 2));
    if (ok && left > 0) {
        const AVCodec* encoder = codec->codec;
        const bool small_last = (encoder->capabilities &
                                 (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0 ||
                                codec->frame_size <= 1;
        std::vector<std::int16_t> last(static_cast<std::size_t>(small_last ? left : frame_samples) * channels, 0);
        std::memcpy(last.data(), fifo.data() + fifo_start, static_cast<std::size_t>(left) * channels * 2);
        // A codec that takes only whole frames gets the rest padded with silence rather than losing it.
        ok = encode(last.data(), small_last ? left : frame_samples);
    }
    fifo_start = fifo.size();
    // The codec gives up the frames that it still holds.
    if (ok) ok = encode(nullptr, 0);
    if (!ok) libav_log("ERROR - Couldn't write last audio frame to output file.");
    int code = libav.av_write_trailer(context);
    if (code < 0) fail(code);
}

int LibavEncode::close() {
    int code = 0;
    if (codec != nullptr) libav.avcodec_free_context(&codec);
    if (context != nullptr) {
        // The close writes what is still buffered: a full disk may show only here.
        if (io_opened) code = libav.avio_closep(&context->pb);
        io_opened = false;
        libav.avformat_free_context(context);
        context = nullptr;
        stream = nullptr;
    }
    if (frame != nullptr) libav.av_frame_free(&frame);
    if (packet != nullptr) libav.av_packet_free(&packet);
    return code;
}
