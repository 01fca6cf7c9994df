// FFmpeg, loaded by the library when its first file stream opens rather than with the library
// itself: a program that holds the library (the recorder's window) carries none of FFmpeg's
// dozens of shared objects, nor their start-up time and memory, until it plays a file.
//
// The entry points are declared from FFmpeg's own headers and looked up by name in the versioned
// shared objects; the objects stay loaded for the rest of the process.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace bass {

#define BASS_FFMPEG_FUNCTIONS(X)                                                                          \
    X(avformat_alloc_context) X(avformat_open_input) X(avformat_find_stream_info) X(av_find_best_stream) \
    X(avformat_close_input) X(avformat_seek_file) X(av_seek_frame) X(av_read_frame) X(avio_size)        \
    X(avio_seek) X(avcodec_alloc_context3) X(avcodec_parameters_to_context) X(avcodec_open2)             \
    X(avcodec_free_context) X(avcodec_flush_buffers) X(avcodec_send_packet) X(avcodec_receive_frame)     \
    X(av_get_bits_per_sample) X(av_packet_alloc) X(av_packet_unref) X(av_packet_free) X(av_frame_alloc)  \
    X(av_frame_unref) X(av_frame_free) X(av_rescale) X(av_rescale_q) X(av_channel_layout_copy)           \
    X(av_channel_layout_uninit) X(av_channel_layout_default) X(av_channel_layout_compare)                \
    X(av_sample_fmt_is_planar) X(av_get_bytes_per_sample) X(swr_alloc_set_opts2) X(swr_init) X(swr_free) \
    X(swr_get_out_samples) X(swr_convert)

struct ffmpeg_api {
#define BASS_FFMPEG_SLOT(name) decltype(&::name) name = nullptr;
    BASS_FFMPEG_FUNCTIONS(BASS_FFMPEG_SLOT)
#undef BASS_FFMPEG_SLOT
};

// Loads FFmpeg on the first call (any thread); false when it cannot be loaded, or lacks an entry
// point. Once it answers true, ff() holds every entry point.
bool load_ffmpeg();
const ffmpeg_api& ff();

}  // namespace bass
