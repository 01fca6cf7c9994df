#include "engine/cut_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace {

std::uint32_t little_endian_u32(const unsigned char* at) {
    return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

std::uint32_t big_endian_u32(const unsigned char* at) {
    return (static_cast<std::uint32_t>(at[0]) << 24) | (at[1] << 16) | (at[2] << 8) | at[3];
}

void set_big_endian_u32(unsigned char* at, std::uint64_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

void set_big_endian_u16(unsigned char* at, unsigned value) {
    at[0] = static_cast<unsigned char>(value >> 8);
    at[1] = static_cast<unsigned char>(value);
}

void put_u32(int fd, std::uint64_t at, std::uint64_t value) {
    std::uint32_t v = value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
    const unsigned char bytes[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    // Only the header changes: the samples after it are not touched, and a stream keeps its position.
    ssize_t ignored = ::pwrite(fd, bytes, sizeof bytes, static_cast<off_t>(at));
    (void)ignored;
}

std::uint64_t size_of(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

void cut_at(int fd, std::uint64_t end) {
    if (end < size_of(fd)) {
        int ignored = ::ftruncate(fd, static_cast<off_t>(end));
        (void)ignored;
    }
}

// The bytes of a file read through a window, for walking its frames or pages from the start.
class FileBytes {
public:
    explicit FileBytes(int fd) : fd_(fd), size_(size_of(fd)) {}
    std::uint64_t size() const { return size_; }

    // False when the file ends before the n bytes at `at`.
    bool read(std::uint64_t at, void* out, std::size_t n) {
        if (at > size_ || n > size_ - at) return false;
        auto* o = static_cast<unsigned char*>(out);
        while (n > 0) {
            if (at < start_ || at >= start_ + window_.size()) {
                window_.resize(window_bytes);
                ssize_t got = ::pread(fd_, window_.data(), window_.size(), static_cast<off_t>(at));
                if (got <= 0) {
                    window_.clear();
                    return false;
                }
                window_.resize(static_cast<std::size_t>(got));
                start_ = at;
            }
            std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, start_ + window_.size() - at));
            std::memcpy(o, window_.data() + (at - start_), k);
            o += k;
            at += k;
            n -= k;
        }
        return true;
    }

private:
    static constexpr std::size_t window_bytes = 1 << 20;
    int fd_;
    std::uint64_t size_;
    std::uint64_t start_ = 0;
    std::vector<unsigned char> window_;
};

// ---- MP3 ----

// LAME's checksums (CRC-16 with the reflected polynomial 0xA001, starting at 0).
unsigned crc16_update(unsigned crc, const unsigned char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc & 0xFFFF;
}

struct Mp3Frame {
    std::uint32_t size = 0;
    int version = 0;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    unsigned rate = 0;
    bool mono = false;
};

// A layer III frame's header; nothing for anything else.
std::optional<Mp3Frame> layer3_frame(const unsigned char* h) {
    static const unsigned mpeg1_kbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const unsigned mpeg2_kbps[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    static const unsigned rates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    const std::uint32_t x = big_endian_u32(h);
    if (((x >> 21) & 0x7FF) != 0x7FF || ((x >> 17) & 3) != 1) return std::nullopt;
    Mp3Frame f;
    f.version = static_cast<int>((x >> 19) & 3);
    const unsigned rate_index = (x >> 10) & 3;
    if (f.version == 1 || rate_index == 3) return std::nullopt;
    f.rate = rates[f.version][rate_index];
    const unsigned kbps = (f.version == 3 ? mpeg1_kbps : mpeg2_kbps)[(x >> 12) & 15];
    if (kbps == 0) return std::nullopt;
    f.size = (f.version == 3 ? 144000u : 72000u) * kbps / f.rate + ((x >> 9) & 1);
    f.mono = ((x >> 6) & 3) == 3;
    return f;
}

// Where a VBR header (Xing or Info) begins in its frame: after the frame's header and its side
// information.
std::size_t vbr_header_offset(const Mp3Frame& frame) {
    return 4 + (frame.version == 3 ? (frame.mono ? 17 : 32) : (frame.mono ? 9 : 17));
}

// Where the header frame's VBR header begins, or 0 when the frame holds none.
std::size_t vbr_header_at(const Mp3Frame& frame, const std::vector<unsigned char>& bytes) {
    const std::size_t at = vbr_header_offset(frame);
    if (at + 8 > bytes.size()) return 0;
    return std::memcmp(&bytes[at], "Xing", 4) == 0 || std::memcmp(&bytes[at], "Info", 4) == 0 ? at : 0;
}

// Gives the header frame (its bytes in `tag`, the first of `starts`) the counts of the frames
// that follow it up to `end`, and writes it.
void settle_vbr_header(int fd, FileBytes& file, std::vector<unsigned char>& tag, std::size_t at,
                       const std::vector<std::uint64_t>& starts, std::uint64_t end) {
    const std::uint64_t first = starts.front();
    const std::uint32_t flags = big_endian_u32(&tag[at + 4]);
    at += 8;
    const std::uint64_t frames = starts.size() - 1;
    const std::uint64_t bytes = end - first;
    // A header that counts what is there already is left as its encoder wrote it.
    if ((flags & 3) == 3 && at + 8 <= tag.size() && big_endian_u32(&tag[at]) == frames &&
        big_endian_u32(&tag[at + 4]) == bytes)
        return;
    if (flags & 1) {
        if (at + 4 > tag.size()) return;
        set_big_endian_u32(&tag[at], frames);
        at += 4;
    }
    if (flags & 2) {
        if (at + 4 > tag.size()) return;
        set_big_endian_u32(&tag[at], bytes);
        at += 4;
    }
    if (flags & 4) {
        if (at + 100 > tag.size()) return;
        // Where each percent of the playing time begins, in 256ths of the file.
        for (std::size_t i = 0; i < 100; ++i) {
            const std::uint64_t index = frames == 0 ? 0 : 1 + std::min<std::uint64_t>(frames - 1, i * frames / 100);
            const std::uint64_t offset = frames == 0 ? 0 : starts[index] - first;
            tag[at + i] = static_cast<unsigned char>(std::min<std::uint64_t>(255, 256 * offset / bytes));
        }
        at += 100;
    }
    if (flags & 8) at += 4;
    // LAME's extension: the padding at the end (the encoder's, which the cut took away), the
    // music's length and checksum, then the checksum of the frame itself, which covers the
    // frame's bytes up to it.
    constexpr std::size_t lame_bytes = 36;
    if (at + lame_bytes <= tag.size() && std::memcmp(&tag[at], "LAME", 4) == 0) {
        tag[at + 22] &= 0xF0;
        tag[at + 23] = 0;
        set_big_endian_u32(&tag[at + 28], bytes);
        unsigned music = 0;
        std::vector<unsigned char> chunk(1 << 16);
        for (std::uint64_t p = first + tag.size(); p < end;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - p));
            if (!file.read(p, chunk.data(), n)) return;
            music = crc16_update(music, chunk.data(), n);
            p += n;
        }
        set_big_endian_u16(&tag[at + 32], music);
        set_big_endian_u16(&tag[at + 34], crc16_update(0, tag.data(), at + 34));
    }
    ssize_t ignored = ::pwrite(fd, tag.data(), tag.size(), static_cast<off_t>(first));
    (void)ignored;
}

// ---- Ogg ----

std::uint32_t ogg_crc(const unsigned char* data, std::size_t n) {
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= static_cast<std::uint32_t>(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

}  // namespace

WavSizes read_wav_sizes(int fd) {
    WavSizes sizes;
    unsigned char header[4096];
    ssize_t n = ::pread(fd, header, sizeof header, 0);
    if (n < 12 || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) return sizes;
    unsigned format_tag = 0;
    std::uint64_t fact = 0;
    for (ssize_t at = 12; at + 8 <= n;) {
        const std::uint32_t size = little_endian_u32(header + at + 4);
        if (std::memcmp(header + at, "fmt ", 4) == 0 && at + 8 + 14 <= n) {
            format_tag = header[at + 8] | (header[at + 9] << 8);
            sizes.block_align = header[at + 20] | (header[at + 21] << 8);
        } else if (std::memcmp(header + at, "fact", 4) == 0) {
            fact = static_cast<std::uint64_t>(at) + 8;
        } else if (std::memcmp(header + at, "data", 4) == 0) {
            sizes.data_size_at = static_cast<std::uint64_t>(at) + 4;
            sizes.data_start = static_cast<std::uint64_t>(at) + 8;
            break;
        }
        at += 8 + size + (size & 1);
    }
    if (sizes.data_start == 0 || sizes.block_align == 0) return WavSizes{};
    // Frames are bytes over the block size only for plain samples (PCM, float, A-law, mu-law).
    const bool plain = format_tag == 1 || format_tag == 3 || format_tag == 6 || format_tag == 7 || format_tag == 0xFFFE;
    sizes.fact_at = plain ? fact : 0;
    return sizes;
}

void put_wav_sizes(int fd, const WavSizes& sizes, std::uint64_t end) {
    if (sizes.data_start == 0 || end < sizes.data_start) return;
    std::uint64_t data = end - sizes.data_start;
    data -= data % sizes.block_align;
    put_u32(fd, 4, sizes.data_start - 8 + data);
    put_u32(fd, sizes.data_size_at, data);
    if (sizes.fact_at != 0) put_u32(fd, sizes.fact_at, data / sizes.block_align);
}

void settle_cut_wav(int fd, const WavSizes& sizes) {
    const std::uint64_t size = size_of(fd);
    unsigned char claimed[4];
    if (sizes.data_start == 0 || size < sizes.data_start ||
        ::pread(fd, claimed, 4, static_cast<off_t>(sizes.data_size_at)) != 4)
        return;
    const std::uint64_t held = (size - sizes.data_start) - (size - sizes.data_start) % sizes.block_align;
    // A header that claims no more than the file holds is left as it is (chunks may follow the data).
    if (little_endian_u32(claimed) <= held) return;
    cut_at(fd, sizes.data_start + held);
    put_wav_sizes(fd, sizes, sizes.data_start + held);
}

void settle_cut_mp3(int fd) {
    FileBytes file(fd);
    std::uint64_t start = 0;
    unsigned char h[10];
    if (file.read(0, h, 10) && std::memcmp(h, "ID3", 3) == 0) {
        start = 10 + ((h[6] & 0x7Fu) << 21 | (h[7] & 0x7Fu) << 14 | (h[8] & 0x7Fu) << 7 | (h[9] & 0x7Fu));
        if (h[5] & 0x10) start += 10;  // a footer
    }
    if (!file.read(start, h, 4)) return;
    const std::optional<Mp3Frame> first = layer3_frame(h);
    if (!first) return;  // not a file of layer III frames: left as it is
    std::vector<std::uint64_t> starts;
    std::uint64_t end = start;
    while (file.read(end, h, 4)) {
        std::optional<Mp3Frame> f = layer3_frame(h);
        if (!f || f->version != first->version || f->rate != first->rate || f->size > file.size() - end) break;
        starts.push_back(end);
        end += f->size;
    }
    cut_at(fd, end);
    if (starts.size() < 2) return;
    std::vector<unsigned char> tag(first->size);
    if (!file.read(start, tag.data(), tag.size())) return;
    std::size_t at = vbr_header_at(*first, tag);
    if (at == 0) {
        // LAME keeps the first frame of a VBR file empty for the header that it writes at the end;
        // when the end could not write it, the header is written here.
        if (std::any_of(tag.begin() + 4, tag.end(), [](unsigned char b) { return b != 0; })) return;
        at = vbr_header_offset(*first);
        if (at + 8 + 4 + 4 + 100 > tag.size()) return;
        std::memcpy(&tag[at], "Xing", 4);
        set_big_endian_u32(&tag[at + 4], 1 | 2 | 4);  // frames, bytes and the seek table
    }
    settle_vbr_header(fd, file, tag, at, starts, end);
}

void settle_cut_ogg(int fd) {
    FileBytes file(fd);
    std::uint64_t end = 0;
    std::optional<std::uint64_t> last;
    unsigned char header[27 + 255];
    if (!file.read(0, header, 4) || std::memcmp(header, "OggS", 4) != 0) return;
    while (file.read(end, header, 27) && std::memcmp(header, "OggS", 4) == 0 && header[4] == 0) {
        const unsigned segments = header[26];
        if (!file.read(end + 27, header + 27, segments)) break;
        std::uint64_t body = 0;
        for (unsigned i = 0; i < segments; ++i) body += header[27 + i];
        const std::uint64_t page = 27 + segments + body;
        if (page > file.size() - end) break;
        last = end;
        end += page;
    }
    cut_at(fd, end);
    if (!last) return;
    // The last whole page ends the stream: its flag set, its checksum taken anew.
    std::vector<unsigned char> page(static_cast<std::size_t>(end - *last));
    if (!file.read(*last, page.data(), page.size()) || (page[5] & 0x04) != 0) return;
    page[5] |= 0x04;
    std::memset(&page[22], 0, 4);
    const std::uint32_t crc = ogg_crc(page.data(), page.size());
    for (int i = 0; i < 4; ++i) page[22 + i] = static_cast<unsigned char>(crc >> (8 * i));
    ssize_t ignored = ::pwrite(fd, page.data(), page.size(), static_cast<off_t>(*last));
    (void)ignored;
}

void settle_cut_mp4(int fd) {
    FileBytes file(fd);
    unsigned char h[16];
    if (!file.read(0, h, 8) || std::memcmp(h + 4, "ftyp", 4) != 0) return;
    std::uint64_t at = 0, whole = 0;
    while (file.read(at, h, 8)) {
        std::uint64_t size = big_endian_u32(h);
        if (size == 1) {
            if (!file.read(at + 8, h + 8, 8)) break;
            size = static_cast<std::uint64_t>(big_endian_u32(h + 8)) << 32 | big_endian_u32(h + 12);
        } else if (size == 0) {
            size = file.size() - at;  // to the end of the file
        }
        if (size < 8 || size > file.size() - at) break;
        at += size;
        // A fragment's header counts only with the data that follows it.
        if (std::memcmp(h + 4, "moof", 4) != 0 && std::memcmp(h + 4, "styp", 4) != 0 &&
            std::memcmp(h + 4, "sidx", 4) != 0)
            whole = at;
    }
    cut_at(fd, whole);
}
