// An output whose writing was cut off (a full disk) holds less audio than the encoder handed to it,
// and the header that libsox finished at the close counts what was handed over, not what is in
// the file. These bring such a file, given as an open descriptor, into a shape whose header and
// whose end describe exactly the audio it holds: whole frames or pages only, and the counts of
// the file's own header made to agree with them. A file that they do not recognise is left alone.
#pragma once

#include <cstdint>

// Where a WAV file's sizes stand. Frames are the data bytes over the block size only for plain
// samples: `fact_at` is 0 when there is no frame count to keep.
struct WavSizes {
    std::uint64_t data_start = 0;    // the first byte of the samples; 0: not a WAV file we know
    std::uint64_t data_size_at = 0;  // the data chunk's size field
    std::uint64_t fact_at = 0;       // the fact chunk's frame count
    unsigned block_align = 1;
};

// Reads the layout from the header at the start of the file; data_start is 0 when the file is no
// RIFF WAVE file with its data chunk within the first 4 KiB.
WavSizes read_wav_sizes(int fd);

// Sets the RIFF, data and fact sizes for samples that end at byte `end` (a partial frame at the
// end is not counted).
void put_wav_sizes(int fd, const WavSizes& sizes, std::uint64_t end);

// WAV: when the header claims more than the file holds, cuts a partial frame off the end and
// counts the frames that are there.
void settle_cut_wav(int fd, const WavSizes& sizes);

// MP3: cuts the file after its last whole frame; a VBR header frame (Xing or Info, with LAME's
// extension) gets the frame and byte counts, the seek table and the checksums of what is left, and
// the empty frame that LAME keeps for that header gets one when it has none yet.
void settle_cut_mp3(int fd);

// Ogg: cuts the file after its last whole page and marks that page as the end of its stream.
void settle_cut_ogg(int fd);

// MP4 (M4A) written in fragments: cuts the file after its last whole fragment, so that no
// fragment's index counts samples that are not there.
void settle_cut_mp4(int fd);
