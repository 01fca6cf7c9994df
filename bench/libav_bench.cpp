// libav_bench IN OUT: copies IN to OUT through libsox as the engine has set it up, so that
// an M4A on either side goes through the libav handler. Used by bench/libav_bench.sh to time the
// handler's encode and decode against ffmpeg.
#include <sox.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/engine_jobs.h"
#include "engine/task_manager.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: libav_bench IN OUT\n");
        return 2;
    }
    // The engine object's start-up: libsox, its format table with the libav handler, the libraries.
    TaskManager engine(default_job_factory());
    sox_format_t* in = sox_open_read(argv[1], nullptr, nullptr, nullptr);
    if (in == nullptr) return 1;
    sox_encodinginfo_t encoding{};
    sox_init_encodinginfo(&encoding);
    // A WAV output keeps the input's 16 bits; the libav handler takes 16 bits anyway.
    encoding.encoding = SOX_ENCODING_SIGN2;
    encoding.bits_per_sample = 16;
    sox_format_t* out = sox_open_write(argv[2], &in->signal, &encoding, nullptr, nullptr, nullptr);
    if (out == nullptr) {
        sox_close(in);
        return 1;
    }
    // libsox's own buffer size, as its effects chain would use.
    std::vector<sox_sample_t> buf(sox_get_globals()->bufsiz);
    int status = 0;
    while (std::size_t n = sox_read(in, buf.data(), buf.size())) {
        if (sox_write(out, buf.data(), n) != n) {
            status = 1;
            break;
        }
    }
    sox_close(out);
    sox_close(in);
    return status;
}
