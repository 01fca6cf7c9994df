#include "engine/libav_format.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <boost/filesystem/path.hpp>

#include "common/conversions.h"
#include "common/kv_error.h"
#include "engine/aligned_buffer.h"
#include "engine/libav_decode.h"
#include "engine/libav_encode.h"
#include "engine/libav_log.h"
#include "engine/samples.h"

namespace {

struct libav_priv {
    AlignedBuffer* buffer;
    LibavDecode* decoder;
    LibavEncode* encoder;
    bool ended_short;  // the stream ended far before its declared length (logged once)
};

libav_priv* priv(sox_format_t* ft) { return static_cast<libav_priv*>(ft->priv); }

// Set while a recording opens its output on this thread (LibavFragmentedWrites).
thread_local int fragmented_writes = 0;

// The system's error number that a libav failure code carries (AVERROR(e) is -e), 0 when it
// carries none.
int errno_of(int code) { return code < 0 && -code < 4096 ? -code : 0; }

// The system's reason for a libav failure code.
std::string libav_reason(int code) {
    if (int e = errno_of(code)) return std::strerror(e);
    return "libav error " + std::to_string(code);
}

// Why a stream could not be opened, in libsox's error text of the file, which libsox's own
// failure message then carries.
void set_open_failure(sox_format_t* ft, const char* default_reason) {
    std::string reason = default_reason;
    try {
        throw;
    } catch (const kv_error& e) {
        // The libraries are missing: say so rather than blame the file; else the system's reason.
        if (LibavDLL::use_count() == 0)
            reason = to_ansi(e.message());
        else if (const int* code = boost::get_error_info<tag_libav_code>(e))
            reason = libav_reason(*code);
    } catch (...) {
    }
    std::snprintf(ft->sox_errstr, sizeof ft->sox_errstr, "%s", reason.c_str());
}

void ensure_bytes(AlignedBuffer& buffer, std::size_t bytes) {
    if (bytes > UINT32_MAX) throw std::bad_alloc();
    if (bytes > buffer.size) buffer.resize(static_cast<unsigned>(bytes));
}

int libav_startread(sox_format_t* ft) {
    AlignedBuffer* buffer = nullptr;
    LibavDecode* decoder = nullptr;
    try {
        buffer = new AlignedBuffer();
        // libsox's name is the path's own bytes on this platform.
        decoder = new LibavDecode(boost::filesystem::path(std::string(ft->filename)));
    } catch (...) {
        set_open_failure(ft, "libav cannot read it");
        delete buffer;
        return SOX_EOF;
    }
    ft->signal.rate = decoder->rate;
    ft->encoding.encoding = SOX_ENCODING_SIGN2;
    ft->encoding.bits_per_sample = 16;
    ft->signal.channels = static_cast<unsigned>(decoder->channels);
    // 0 when libav does not know the length: libsox takes it as not given.
    ft->signal.length = static_cast<sox_uint64_t>(decoder->channels) * decoder->frames;
    // libsox opens no stream for this handler, so it cannot tell by itself that the file seeks.
    ft->seekable = decoder->seekable() ? sox_true : sox_false;
    priv(ft)->buffer = buffer;
    priv(ft)->decoder = decoder;
    return SOX_SUCCESS;
}

size_t libav_read(sox_format_t* ft, sox_sample_t* buf, size_t len) {
    libav_priv* p = priv(ft);
    try {
        ensure_bytes(*p->buffer, len * 2);
        auto* samples = reinterpret_cast<const std::int16_t*>(p->buffer->data);
        std::size_t got = p->decoder->read(p->buffer->data, static_cast<unsigned>(len * 2)) / 2;
        if (got == 0) {
            // A stream that ends a little before its declared length (by what the codec's delay and
            // the container's rounding explain) is filled with silence up to it. One that ends
            // further from it ends where its audio ends: a header that claims far more than the
            // file holds must not turn into minutes of silence. Nothing is added past the length
            // (after a seek beyond the end, or a decoder that gave more than the container
            // declared), and a stream of unknown length simply ends.
            const sox_uint64_t length = ft->signal.length;
            const sox_uint64_t missing = length > ft->olength ? length - ft->olength : 0;
            if (missing > static_cast<sox_uint64_t>(p->decoder->tail_frames) * ft->signal.channels) {
                if (!p->ended_short) {
                    p->ended_short = true;
                    const double rate = ft->signal.rate * ft->signal.channels;
                    libav_log("libav: {1} declares {2} s but its audio ends at {3} s: it ends there",
                              {ft->filename, std::to_string(length / rate), std::to_string(ft->olength / rate)});
                }
                return 0;
            }
            std::size_t n = static_cast<std::size_t>(std::min<sox_uint64_t>(missing, len));
            std::fill(buf, buf + n, 0);
            return n;
        }
        for (std::size_t i = 0; i < got; ++i) buf[i] = widen_sample(samples[i]);
        return got;
    } catch (...) {
        return 0;
    }
}

// Ends a stream: its decoder or encoder goes (an encoder finishes its file first), then its buffer.
int release_stream(sox_format_t* ft) {
    libav_priv* p = priv(ft);
    delete p->decoder;
    p->decoder = nullptr;
    delete p->encoder;
    p->encoder = nullptr;
    delete p->buffer;
    p->buffer = nullptr;
    return SOX_SUCCESS;
}

int libav_stopread(sox_format_t* ft) { return release_stream(ft); }

int libav_seek(sox_format_t* ft, sox_uint64_t offset) {
    libav_priv* p = priv(ft);
    if (p->decoder == nullptr || ft->signal.channels == 0) return SOX_EOF;
    try {
        if (!p->decoder->seek(offset / ft->signal.channels)) return SOX_EOF;
    } catch (...) {
        return SOX_EOF;
    }
    ft->olength = offset;
    return SOX_SUCCESS;
}

// The compression libsox holds, as the encoder's quality: 0 when none was given, else 10..500.
int quality_of(double compression) {
    // libsox marks an unset compression with HUGE_VAL; 0 comes from an encoding that was never
    // initialised and is taken as unset too, rather than as the lowest quality.
    if (!std::isfinite(compression) || compression <= 0) return 0;
    if (compression >= 500) return 500;
    if (compression <= 10) return 10;
    return static_cast<int>(compression);
}

int libav_startwrite(sox_format_t* ft) {
    AlignedBuffer* buffer = nullptr;
    try {
        buffer = new AlignedBuffer();
        priv(ft)->encoder = new LibavEncode(boost::filesystem::path(std::string(ft->filename)),
                                            static_cast<int>(ft->signal.rate), static_cast<int>(ft->signal.channels),
                                            quality_of(ft->encoding.compression), fragmented_writes > 0);
    } catch (...) {
        set_open_failure(ft, "libav cannot write it");
        delete buffer;
        return SOX_EOF;
    }
    priv(ft)->buffer = buffer;
    return SOX_SUCCESS;
}

size_t libav_write(sox_format_t* ft, const sox_sample_t* buf, size_t len) {
    libav_priv* p = priv(ft);
    try {
        ensure_bytes(*p->buffer, len * 2);
        auto* samples = reinterpret_cast<std::int16_t*>(p->buffer->data);
        for (std::size_t i = 0; i < len; ++i) {
            bool clipped = false;
            samples[i] = narrow_sample(buf[i], clipped);
            ft->clips += clipped;
        }
        if (p->encoder->write(p->buffer->data, static_cast<unsigned>(len * 2))) return len;
        // The engine's output reports libsox's error of the file, with the system's reason.
        const int e = errno_of(p->encoder->error);
        ft->sox_errno = e != 0 ? e : EIO;
        std::snprintf(ft->sox_errstr, sizeof ft->sox_errstr, "%s", "write error");
        return 0;
    } catch (...) {
        return 0;
    }
}

int libav_stopwrite(sox_format_t* ft) {
    libav_priv* p = priv(ft);
    int code = p->encoder != nullptr ? p->encoder->finish_file() : 0;
    release_stream(ft);
    if (code == 0) return SOX_SUCCESS;
    // A file whose trailer or last bytes could not be written is not playable: the job must fail.
    lsx_fail("write error: %s", libav_reason(code).c_str());
    return SOX_EOF;
}

}  // namespace

int libav_quality_of(double compression) { return quality_of(compression); }

LibavFragmentedWrites::LibavFragmentedWrites() { ++fragmented_writes; }
LibavFragmentedWrites::~LibavFragmentedWrites() { --fragmented_writes; }

const sox_format_handler_t* libav_format_fn(void) {
    static const char* const names[] = {"ffmpeg", "mp4", "m4a", "m4b", "avi", "wmv", "mpg", "mkv", "rm", "rmvb", nullptr};
    static const unsigned write_encodings[] = {SOX_ENCODING_SIGN2, 16, 0, 0};
    static const sox_format_handler_t handler = {
        SOX_LIB_VERSION(14, 4, 0),
        "use libav",
        names,
        SOX_FILE_NOSTDIO,
        libav_startread,
        libav_read,
        libav_stopread,
        libav_startwrite,
        libav_write,
        libav_stopwrite,
        libav_seek,
        write_encodings,
        nullptr,
        sizeof(libav_priv),
    };
    return &handler;
}
