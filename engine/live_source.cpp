/*
 * Keeps one recorder maker behind a mutex: register_live_source replaces it, and make_live_source
 * copies it out and calls it.
 */
#include "engine/live_source.h"

#include <mutex>

#include "common/kv_error.h"

namespace {

std::mutex maker_mutex;
LiveSourceMaker maker;

}  // namespace

void register_live_source(LiveSourceMaker new_maker) {
    std::lock_guard<std::mutex> lock(maker_mutex);
    maker = std::move(new_maker);
}

LiveSourceMaker registered_live_source() {
    std::lock_guard<std::mutex> lock(maker_mutex);
    return maker;
}

std::shared_ptr<BaseSource> make_live_source(const TaskParameters& parameters) {
    // The maker is copied under the lock and called outside it, so building a recorder never holds
    // up a registration.
    LiveSourceMaker make = registered_live_source();
    if (!make) KV_THROW(kv_text(L"The live recorder is not available."));
    return make(parameters);
}
