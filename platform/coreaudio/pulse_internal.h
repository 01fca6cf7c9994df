// What the files of the PulseAudio backend share: the connection to the server with its main
// loop, and the audio clients that the devices make. Not for other callers; how the backend
// behaves is written atop platform/coreaudio/pulse.cpp.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/coreaudio/com_common.h"

namespace coreaudio::pulse {

// A device's endpoint id: "source:" (capture) or "sink:" (render) and the device's name, whose
// bytes the id keeps exactly (win32::path_from_bytes). The one place that writes or reads ids.
std::wstring endpoint_id(EDataFlow flow, const std::string& name);
// The flow and device name of an id; false for an id that names no device of the server.
bool parse_endpoint_id(const std::wstring& id, EDataFlow* flow, std::string* name);

struct DeviceInfo {
    bool found = false;
    std::string name;
    unsigned rate = 0;
    unsigned channels = 0;
    bool monitor = false;
    std::string monitor_source;
};

class Connection;

struct InfoRequest {
    Connection* conn;
    DeviceInfo info;
};

class Notifier;

class Connection {
public:
    static std::shared_ptr<Connection> get(HRESULT* hr);
    ~Connection();

    // How long after losing its server the connection tries to reach it again, and again.
    static constexpr pa_usec_t reconnect_interval = 500'000;

    pa_threaded_mainloop* loop() const { return ml_; }
    // The context of the server as it is now; under the main loop lock.
    pa_context* context() const { return ctx_; }
    // Connected to a server now.
    bool alive() const { return !failed_.load(); }

    // Waits for an operation under the main loop lock; false when it did not complete.
    bool wait(pa_operation* op);

    // Under the main loop lock.
    DeviceInfo source(const std::string& name);
    DeviceInfo sink(const std::string& name);
    std::pair<std::string, std::string> defaults();  // sink, source

    // The clients registered through this connection's enumerators.
    NotificationClients& clients() { return clients_; }

    void post(std::function<void()> f);

private:
    Connection() = default;
    bool connect();

    // What sources and sinks have alike; the caller adds what only one of them has.
    template <class Info>
    static DeviceInfo* take_info(const Info* i, int eol, InfoRequest* r);
    static void source_info(pa_context*, const pa_source_info* i, int eol, void* ud);
    static void sink_info(pa_context*, const pa_sink_info* i, int eol, void* ud);

    // OnDefaultDeviceChanged for every role; an empty name: the flow has none.
    void post_default(EDataFlow flow, const std::string& name);

    // Main loop thread.
    static void context_state(pa_context* c, void* ud);
    // A context of our own on the main loop, with our callbacks; null when out of memory.
    pa_context* new_context();
    // The server went: its devices go with it, and a new connection is tried after a while.
    void server_lost();
    void retry_later();
    static void retry(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* ud);
    // Lets go of the context, its callbacks first, so that none comes after; under the main loop
    // lock.
    void drop_context();
    // A new context for the server at the address the environment names now.
    void reconnect();
    // Connected again: the devices of the server as it is now, as if each had been added and made
    // the default.
    void server_back();
    // The requests that learn the server's devices and follow their changes; each signals the
    // main loop when done.
    pa_operation* list_sources();
    pa_operation* list_sinks();
    pa_operation* subscribe();

    static void event(pa_context* c, pa_subscription_event_type_t t, uint32_t index, void* ud);
    static void source_added(pa_context*, const pa_source_info* i, int eol, void* ud);
    static void sink_added(pa_context*, const pa_sink_info* i, int eol, void* ud);
    static void server_changed(pa_context* c, const pa_server_info* i, void* ud);

    pa_threaded_mainloop* ml_ = nullptr;
    pa_context* ctx_ = nullptr;
    std::atomic<bool> failed_{false};
    // Main loop lock: the first connection was made (losing it is then losing the server), and the
    // devices were listed (later ones are reported as added).
    bool established_ = false;
    bool listed_ = false;
    pa_time_event* retry_ = nullptr;
    std::string default_sink_, default_source_;
    std::map<std::uint32_t, std::wstring> sources_, sinks_;
    NotificationClients clients_{[this](std::function<void()> call) { post(std::move(call)); }};
    std::unique_ptr<Notifier> notifier_;
};

// Holds the main loop's lock while it lives.
class Lock {
public:
    explicit Lock(Connection& c) : ml_(c.loop()) { pa_threaded_mainloop_lock(ml_); }
    ~Lock() { pa_threaded_mainloop_unlock(ml_); }

private:
    pa_threaded_mainloop* ml_;
};

// Hands every fragment the server has ready for a record stream to `take(data, bytes)`, then
// drops it; `data` is null for a hole the server reports in the stream.
template <class Take>
void drain_readable(pa_stream* ps, Take&& take) {
    while (pa_stream_readable_size(ps) > 0) {
        const void* data = nullptr;
        size_t n = 0;
        if (pa_stream_peek(ps, &data, &n) < 0 || n == 0) break;
        take(data, n);
        pa_stream_drop(ps);
    }
}

// An audio client on a device of the connection (a source's or a sink's name); pulse_streams.cpp.
IAudioClient* new_audio_client(std::shared_ptr<Connection> conn, EDataFlow flow, std::string device, std::wstring id);

}  // namespace coreaudio::pulse
