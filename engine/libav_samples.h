// Conversions between the engine's interleaved signed 16-bit samples and libav's sample formats
// (today's decoders mostly give planar float, and the AAC encoder takes nothing else).
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace libav_samples {

// Clamps to the 16-bit range: 40000 becomes 32767 and -40000 becomes -32768.
inline std::int16_t saturate(long v) {
    return static_cast<std::int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}
// Full scale is 32768, rounded to nearest (ties to even, as libav's own conversion) and saturated.
inline std::int16_t from_float(float v) { return saturate(std::lrintf(v * 32768.0f)); }
// Full-scale input meets the asymmetric range: -1.0 gives -32768 exactly, while +1.0 gives 32768
// and saturates to 32767.
inline std::int16_t from_double(double v) { return saturate(std::lrint(v * 32768.0)); }

// The sample-format helpers of libavutil, kept here so that nothing links FFmpeg.
inline bool planar(AVSampleFormat format) {
    // Only the six planar formats answer true; any other value, known or not, counts as
    // interleaved.
    switch (format) {
        case AV_SAMPLE_FMT_U8P:
        case AV_SAMPLE_FMT_S16P:
        case AV_SAMPLE_FMT_S32P:
        case AV_SAMPLE_FMT_S64P:
        case AV_SAMPLE_FMT_FLTP:
        case AV_SAMPLE_FMT_DBLP:
            return true;
        default:
            return false;
    }
}

// Maps a planar format to its interleaved twin and returns every other value unchanged, so the
// switches below list only interleaved formats and still cover both layouts.
inline AVSampleFormat packed(AVSampleFormat format) {
    switch (format) {
        case AV_SAMPLE_FMT_U8P: return AV_SAMPLE_FMT_U8;
        case AV_SAMPLE_FMT_S16P: return AV_SAMPLE_FMT_S16;
        case AV_SAMPLE_FMT_S32P: return AV_SAMPLE_FMT_S32;
        case AV_SAMPLE_FMT_S64P: return AV_SAMPLE_FMT_S64;
        case AV_SAMPLE_FMT_FLTP: return AV_SAMPLE_FMT_FLT;
        case AV_SAMPLE_FMT_DBLP: return AV_SAMPLE_FMT_DBL;
        default: return format;
    }
}

// Whether the conversions below know the format.
inline bool supported(AVSampleFormat format) {
    // Checked through packed(), so the planar and interleaved forms of the six sample types pass
    // alike.
    switch (packed(format)) {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S64:
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_DBL:
            return true;
        default:
            return false;
    }
}

// Unsigned 8-bit is centred on 0x80 and scaled by 256: 0 gives -32768, 0x80 gives 0, 0xFF gives
// 32512.
inline std::int16_t to16(std::uint8_t v) { return static_cast<std::int16_t>((v - 0x80) * 256); }
inline std::int16_t to16(std::int16_t v) { return v; }
// Wider integers keep their top 16 bits by shifting: an int32 of 0x7FFF0000 gives 32767, and the
// lower bits are dropped rather than rounded.
inline std::int16_t to16(std::int32_t v) { return static_cast<std::int16_t>(v >> 16); }
inline std::int16_t to16(std::int64_t v) { return static_cast<std::int16_t>(v >> 48); }
inline std::int16_t to16(float v) { return from_float(v); }
inline std::int16_t to16(double v) { return from_double(v); }

// Declared without a body: only the six explicit specializations below exist, one per sample type
// that from_s16 writes.
template <typename T>
inline void store16(std::int16_t v, T* out);
template <>
inline void store16(std::int16_t v, std::uint8_t* out) { *out = static_cast<std::uint8_t>((v >> 8) + 0x80); }
template <>
inline void store16(std::int16_t v, std::int16_t* out) { *out = v; }
template <>
inline void store16(std::int16_t v, std::int32_t* out) { *out = static_cast<std::int32_t>(v) * 65536; }
template <>
inline void store16(std::int16_t v, std::int64_t* out) { *out = static_cast<std::int64_t>(v) * 281474976710656LL; }
template <>
inline void store16(std::int16_t v, float* out) { *out = v * (1.0f / 32768.0f); }
template <>
inline void store16(std::int16_t v, double* out) { *out = v * (1.0 / 32768.0); }

// Declared first so that the float specialization can come before the general definition.
template <typename T>
void to_s16_typed(bool is_planar, const std::uint8_t* const* planes, int in_channels, int first, int count,
                  std::int16_t* out, int out_channels);

#if defined(__SSE2__)
// Float is what today's decoders give: four samples at a time, scaled, limited to the 16-bit range
// and rounded to nearest even in one instruction (the same result as from_float).
template <>
inline void to_s16_typed<float>(bool is_planar, const std::uint8_t* const* planes, int in_channels, int first,
                                int count, std::int16_t* out, int out_channels) {
    const __m128 scale = _mm_set1_ps(32768.0f), low = _mm_set1_ps(-32768.0f), high = _mm_set1_ps(32767.0f);
    for (int oc = 0; oc < out_channels; ++oc) {
        // Input channels repeat in turn: mono into stereo reads channel 0 twice; stereo into three
        // channels reads 0, 1, 0.
        int c = oc % in_channels;
        // Planar input has one plane per channel; interleaved input has all channels in plane 0,
        // so frame 10 of channel 1 in stereo is element 21.
        const float* src = is_planar ? reinterpret_cast<const float*>(planes[c]) + first
                                     : reinterpret_cast<const float*>(planes[0]) + first * in_channels + c;
        const int step = is_planar ? 1 : in_channels;
        std::int16_t* dst = out + oc;
        int i = 0;
        // Four-wide loads need consecutive samples, which planar or mono interleaved input gives;
        // other interleaved float goes wholly through the scalar loop below.
        if (step == 1) {
            alignas(16) std::int32_t values[4];
            // Clamping first keeps every value inside int32; the results go through an array
            // because output samples lie out_channels apart.
            for (; i + 4 <= count; i += 4) {
                __m128 x = _mm_mul_ps(_mm_loadu_ps(src + i), scale);
                x = _mm_min_ps(_mm_max_ps(x, low), high);
                _mm_store_si128(reinterpret_cast<__m128i*>(values), _mm_cvtps_epi32(x));
                for (int k = 0; k < 4; ++k) dst[(i + k) * out_channels] = static_cast<std::int16_t>(values[k]);
            }
        }
        // The last count % 4 samples of contiguous input, or every sample of strided input.
        for (; i < count; ++i) dst[i * out_channels] = from_float(src[i * step]);
    }
}
#endif

template <typename T>
void to_s16_typed(bool is_planar, const std::uint8_t* const* planes, int in_channels, int first, int count,
                  std::int16_t* out, int out_channels) {
    for (int oc = 0; oc < out_channels; ++oc) {
        int c = oc % in_channels;
        const T* src = is_planar ? reinterpret_cast<const T*>(planes[c]) + first
                                 : reinterpret_cast<const T*>(planes[0]) + first * in_channels + c;
        int step = is_planar ? 1 : in_channels;
        std::int16_t* dst = out + oc;
        for (int i = 0; i < count; ++i) dst[i * out_channels] = to16(src[i * step]);
    }
}

// Writes `channels` channels from frame 0 of the output, reading the input interleaved; planar
// output fills one plane per channel, interleaved output strides by `channels` in plane 0.
template <typename T>
void from_s16_typed(const std::int16_t* in, int channels, int count, bool is_planar, std::uint8_t* const* planes) {
    for (int c = 0; c < channels; ++c) {
        T* dst = is_planar ? reinterpret_cast<T*>(planes[c]) : reinterpret_cast<T*>(planes[0]) + c;
        int step = is_planar ? 1 : channels;
        const std::int16_t* src = in + c;
        for (int i = 0; i < count; ++i) store16(src[i * channels], dst + i * step);
    }
}

// `count` sample frames of `in_channels` channels in `format` (starting at frame `first`) into
// interleaved s16 of `out_channels` channels. A channel that the input lacks repeats the input's
// channels in turn.
inline void to_s16(AVSampleFormat format, const std::uint8_t* const* planes, int in_channels, int first, int count,
                   std::int16_t* out, int out_channels) {
    // Layout comes from the format itself and the sample type from its packed twin; a format that
    // supported() rejects writes nothing into `out`.
    bool p = planar(format);
    switch (packed(format)) {
        case AV_SAMPLE_FMT_U8: to_s16_typed<std::uint8_t>(p, planes, in_channels, first, count, out, out_channels); break;
        case AV_SAMPLE_FMT_S16: to_s16_typed<std::int16_t>(p, planes, in_channels, first, count, out, out_channels); break;
        case AV_SAMPLE_FMT_S32: to_s16_typed<std::int32_t>(p, planes, in_channels, first, count, out, out_channels); break;
        case AV_SAMPLE_FMT_S64: to_s16_typed<std::int64_t>(p, planes, in_channels, first, count, out, out_channels); break;
        case AV_SAMPLE_FMT_FLT: to_s16_typed<float>(p, planes, in_channels, first, count, out, out_channels); break;
        case AV_SAMPLE_FMT_DBL: to_s16_typed<double>(p, planes, in_channels, first, count, out, out_channels); break;
        default: break;
    }
}

// `count` interleaved s16 sample frames into `format` at frame 0 of `planes`.
inline void from_s16(const std::int16_t* in, int channels, int count, AVSampleFormat format,
                     std::uint8_t* const* planes) {
    // A format that supported() rejects leaves the planes unwritten.
    bool p = planar(format);
    switch (packed(format)) {
        case AV_SAMPLE_FMT_U8: from_s16_typed<std::uint8_t>(in, channels, count, p, planes); break;
        case AV_SAMPLE_FMT_S16: from_s16_typed<std::int16_t>(in, channels, count, p, planes); break;
        case AV_SAMPLE_FMT_S32: from_s16_typed<std::int32_t>(in, channels, count, p, planes); break;
        case AV_SAMPLE_FMT_S64: from_s16_typed<std::int64_t>(in, channels, count, p, planes); break;
        case AV_SAMPLE_FMT_FLT: from_s16_typed<float>(in, channels, count, p, planes); break;
        case AV_SAMPLE_FMT_DBL: from_s16_typed<double>(in, channels, count, p, planes); break;
        default: break;
    }
}

}  // namespace libav_samples
