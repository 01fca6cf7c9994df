#include "platform/coreaudio/audio_format.h"

#include <cstring>

#include "platform/win32/com.h"

namespace wavefmt {

namespace {
unsigned bits_of(SampleType type) {
    switch (type) {
        case SampleType::pcm16: return 16;
        case SampleType::pcm24: return 24;
        case SampleType::pcm32: return 32;
        case SampleType::float32: return 32;
    }
    return 32;
}
}  // namespace

DWORD default_channel_mask(unsigned channels) {
    switch (channels) {
        case 1: return KSAUDIO_SPEAKER_MONO;
        case 2: return KSAUDIO_SPEAKER_STEREO;
        case 4: return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
        case 6:
            return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY |
                   SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
        case 8:
            return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY |
                   SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT | SPEAKER_SIDE_LEFT | SPEAKER_SIDE_RIGHT;
        default: return channels >= 32 ? 0xFFFFFFFFu : ((1u << channels) - 1u);
    }
}

WAVEFORMATEX make_plain(SampleType type, unsigned rate, unsigned channels) {
    WAVEFORMATEX f{};
    f.wFormatTag = type == SampleType::float32 ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    f.nChannels = static_cast<WORD>(channels);
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = static_cast<WORD>(bits_of(type));
    f.nBlockAlign = static_cast<WORD>(channels * f.wBitsPerSample / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    f.cbSize = 0;
    return f;
}

WAVEFORMATEXTENSIBLE make_extensible(SampleType type, unsigned rate, unsigned channels, DWORD mask) {
    WAVEFORMATEXTENSIBLE x{};
    x.Format = make_plain(type, rate, channels);
    x.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    x.Format.cbSize = 22;
    x.Samples.wValidBitsPerSample = x.Format.wBitsPerSample;
    x.dwChannelMask = mask ? mask : default_channel_mask(channels);
    x.SubFormat = type == SampleType::float32 ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    return x;
}

std::size_t total_size(const WAVEFORMATEX* format) {
    if (!format) return 0;
    std::size_t extra = format->wFormatTag == WAVE_FORMAT_PCM ? 0 : format->cbSize;
    return sizeof(WAVEFORMATEX) + extra;
}

WAVEFORMATEX* clone(const WAVEFORMATEX* format) {
    std::size_t n = total_size(format);
    auto* copy = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(n));
    if (copy) std::memcpy(copy, format, n);
    return copy;
}

bool sample_type_of(const WAVEFORMATEX* f, SampleType* type) {
    if (!f || f->nChannels == 0 || f->nSamplesPerSec == 0) return false;
    bool is_float;
    unsigned container = f->wBitsPerSample;
    unsigned valid = container;
    if (f->wFormatTag == WAVE_FORMAT_PCM) {
        is_float = false;
    } else if (f->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        is_float = true;
    } else if (f->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        if (f->cbSize < 22) return false;
        auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(f);
        GUID sub = x->SubFormat;
        if (sub == KSDATAFORMAT_SUBTYPE_PCM) {
            is_float = false;
        } else if (sub == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) {
            is_float = true;
        } else {
            return false;
        }
        valid = x->Samples.wValidBitsPerSample;
    } else {
        return false;
    }
    if (f->nBlockAlign != f->nChannels * container / 8) return false;
    if (f->nAvgBytesPerSec != f->nSamplesPerSec * f->nBlockAlign) return false;
    if (valid != container) return false;
    SampleType t;
    if (is_float) {
        if (container != 32) return false;
        t = SampleType::float32;
    } else if (container == 16) {
        t = SampleType::pcm16;
    } else if (container == 24) {
        t = SampleType::pcm24;
    } else if (container == 32) {
        t = SampleType::pcm32;
    } else {
        return false;
    }
    if (type) *type = t;
    return true;
}

bool same_bytes(const WAVEFORMATEX* a, const WAVEFORMATEX* b) {
    if (!a || !b || a->cbSize != b->cbSize) return false;
    return std::memcmp(a, b, sizeof(WAVEFORMATEX) + a->cbSize) == 0;
}

}  // namespace wavefmt
