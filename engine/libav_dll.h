// The libav libraries, loaded at run time under one reference count.
//
// FFmpeg is never linked: the three libraries are opened by their versioned names and every function
// that the bridge calls is looked up into the table `libav`, typed from the public headers. Callers use
// the table only while they hold a reference (acquire ... release).
//
// The library names can be overridden for testing with the environment variable
// DORVEX_LIBAV_LIBRARIES="avformat:avcodec:avutil" (three names separated by colons, each passed to
// dlopen as it stands); it is read on every load. Pointing it at absent names makes the engine run as
// on a machine without FFmpeg.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
}

// The slots in lookup order: SLOT(library, name) is looked up by its name; SLOT2(library, name, older)
// is looked up by the older name only when the newer one is missing. Library 0 is avformat, 1 avcodec,
// 2 avutil. Every slot is required: a library set that lacks any of them is not used at all.
#define LIBAV_SLOTS(SLOT, SLOT2)                 \
    SLOT(0, avformat_version)                    \
    SLOT(0, avformat_open_input)                 \
    SLOT(0, avformat_find_stream_info)           \
    SLOT(0, avformat_close_input)                \
    SLOT(0, av_probe_input_format2)              \
    SLOT(0, av_read_frame)                       \
    SLOT(0, avformat_seek_file)                  \
    SLOT(0, av_guess_format)                     \
    SLOT(0, avformat_alloc_output_context2)      \
    SLOT(0, avformat_new_stream)                 \
    SLOT(0, avformat_write_header)               \
    SLOT(0, av_interleaved_write_frame)          \
    SLOT(0, av_write_trailer)                    \
    SLOT(0, avformat_free_context)               \
    SLOT(0, av_codec_get_tag)                    \
    SLOT(0, avio_open)                           \
    SLOT(0, avio_read)                           \
    SLOT(0, avio_seek)                           \
    SLOT(0, avio_closep)                         \
    SLOT(1, avcodec_version)                     \
    SLOT(1, avcodec_find_decoder)                \
    SLOT(1, avcodec_find_encoder)                \
    SLOT(1, avcodec_get_name)                    \
    SLOT(1, avcodec_alloc_context3)              \
    SLOT(1, avcodec_free_context)                \
    SLOT(1, avcodec_parameters_to_context)       \
    SLOT(1, avcodec_parameters_from_context)     \
    SLOT(1, avcodec_open2)                       \
    SLOT(1, avcodec_send_packet)                 \
    SLOT(1, avcodec_receive_frame)               \
    SLOT(1, avcodec_send_frame)                  \
    SLOT(1, avcodec_receive_packet)              \
    SLOT(1, avcodec_flush_buffers)               \
    SLOT(1, av_packet_alloc)                     \
    SLOT(1, av_packet_free)                      \
    SLOT2(1, av_packet_unref, av_free_packet)    \
    SLOT(1, av_packet_rescale_ts)                \
    SLOT(2, avutil_version)                      \
    SLOT(2, av_log_set_callback)                 \
    SLOT(2, av_malloc)                           \
    SLOT(2, av_free)                             \
    SLOT(2, av_frame_alloc)                      \
    SLOT(2, av_frame_free)                       \
    SLOT(2, av_frame_get_buffer)                 \
    SLOT(2, av_frame_make_writable)              \
    SLOT(2, av_channel_layout_default)           \
    SLOT(2, av_rescale_q)                        \
    SLOT(2, av_dict_set)                         \
    SLOT(2, av_dict_free)

// The process-wide table of libav functions. A load attempt writes every slot it reaches; slots are not
// cleared when a load fails or the libraries are unloaded.
struct LibavFunctions {
#define LIBAV_DECLARE_SLOT(library, name) decltype(&::name) name = nullptr;
#define LIBAV_DECLARE_SLOT2(library, name, older) decltype(&::name) name = nullptr;
    LIBAV_SLOTS(LIBAV_DECLARE_SLOT, LIBAV_DECLARE_SLOT2)
#undef LIBAV_DECLARE_SLOT
#undef LIBAV_DECLARE_SLOT2
};
extern LibavFunctions libav;

class LibavDLL {
public:
    // Loads the libraries on the first call (kv_error "Can't load decode/encode engine." when they
    // cannot be loaded), else counts one more user.
    static LibavDLL* acquire();
    // Drops one user; the last one unloads the libraries. Without a loaded object it does nothing.
    static void release();

    // The current number of users (0 when nothing is loaded); for tests and diagnostics.
    static int use_count();

    LibavDLL(const LibavDLL&) = delete;
    LibavDLL& operator=(const LibavDLL&) = delete;

private:
    LibavDLL();
    ~LibavDLL();
    bool load();

    int count = 1;
    void* avformat = nullptr;
    void* avcodec = nullptr;
    void* avutil = nullptr;
};

// Looks `name` up in a loaded library and, when it is missing and `older` is given, `older`.
void* libav_lookup(void* library, const char* name, const char* older);
