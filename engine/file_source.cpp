#include "engine/file_source.h"

#include <algorithm>
#include <cmath>

#include "common/conversions.h"
#include "common/kv_error.h"
#include "common/logging.h"

std::size_t input_buffer_size(unsigned channels, double rate) {
    long long k = static_cast<long long>(rate) / 11025;
    k = std::clamp<long long>(k, 1, 32);
    // An input opened without a channel count (the null input without -c) gets one channel's worth
    // rather than a zero-sized buffer.
    return static_cast<std::size_t>(std::max(channels, 1u)) * static_cast<std::size_t>(k) * 1024;
}

SingleFileSource::SingleFileSource(const TaskParameters& parameters) {
    if (parameters.files.size() != 2)
        KV_THROW(L"SingleFileSource: TaskParameters include invalid information for input file.");
    const FileParameter& first = *parameters.files.front();
    input = std::make_shared<InputFile>(first);
    const sox_signalinfo_t& s = input->format->signal;
    sox_get_globals()->bufsiz = input_buffer_size(s.channels, s.rate);
    frame_position = 0;
    total_frames = s.channels != 0 ? s.length / s.channels : 0;
    at_end = false;
    write_log(L"Intialize input file: " + to_wide(first.filename));
}

std::size_t SingleFileSource::read(sox_sample_t* buffer, std::size_t count) {
    std::size_t n = input->read(buffer, count);
    unsigned channels = input->format->signal.channels;
    if (channels != 0) frame_position += n / channels;
    at_end = n == 0;
    return n;
}

bool SingleFileSource::seek(std::uint64_t samples) {
    sox_format_t* f = input->format;
    unsigned channels = f->signal.channels;
    if (channels == 0) return false;
    samples -= samples % channels;
    if (f->handler.seek == nullptr || !f->seekable) return false;
    if (sox_seek(f, samples, SOX_SEEK_SET) != SOX_SUCCESS) return false;
    frame_position = samples / channels;
    return true;
}

bool SingleFileSource::seek_time(double seconds) {
    const sox_signalinfo_t& s = input->format->signal;
    if (!std::isfinite(seconds)) return false;
    double samples = s.channels * seconds * s.rate + 0.5;
    if (!(samples >= 0)) samples = 0;
    // A position past the end is the end; one past any count (a length that is not known) is cut
    // where the conversion to a count of samples still holds.
    const double end = total_frames != 0 ? static_cast<double>(total_frames) * s.channels : 0x1p62;
    if (samples > end) samples = end;
    return seek(static_cast<std::uint64_t>(samples));
}

void SingleFileSource::set_channels(unsigned channels) {
    if (input->format->signal.channels == 0) input->format->signal.channels = channels;
}

double SingleFileSource::duration() {
    double rate = input->format->signal.rate;
    if (rate == 0) {
        write_log(L"SingleFileSource: no sample rate information");
        return 0.0;
    }
    return static_cast<double>(total_frames) / rate;
}

double SingleFileSource::position() {
    double rate = input->format->signal.rate;
    if (rate == 0) {
        write_log(L"SingleFileSource: no sample rate information");
        return 0.0;
    }
    return static_cast<double>(std::min(frame_position, total_frames)) / rate;
}
