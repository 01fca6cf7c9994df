// Placeholder until the libav bridge lands: no libraries, and a handler that names no format.
#include "common/kv_error.h"
#include "engine/libav_dll.h"
#include "engine/libav_format.h"

LibavDLL* LibavDLL::acquire() { KV_THROW(L"The libav libraries are not available."); }
void LibavDLL::release() {}

const sox_format_handler_t* libav_format_fn(void) {
    static const char* const names[] = {nullptr};
    static sox_format_handler_t handler = [] {
        sox_format_handler_t h{};
        h.sox_lib_version_code = SOX_LIB_VERSION_CODE;
        h.description = "use libav";
        h.names = names;
        return h;
    }();
    return &handler;
}
