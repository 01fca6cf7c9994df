// The Core Audio interfaces on PulseAudio (libpulse with its threaded main loop).
//
// Endpoints: the default source is the microphone, unless it is a monitor (PulseAudio makes the
// sink monitor the default source when there is no real one: a monitor is never a microphone,
// so there is then no default capture device). A render endpoint is a sink; its loopback is the
// sink's monitor source. Ids are "source:NAME" and "sink:NAME". The mix format is reported as
// extensible float32 at the device's own rate and channel count; float32, 32-, 24- and 16-bit
// integer streams at that rate and count are accepted (the server converts).
//
// Streams are made with PA_STREAM_DONT_MOVE: a stream stays on its device, and when the device
// goes the server kills the stream, which becomes OnSessionDisconnected(DeviceRemoval). A change
// of the server's default sink or source becomes OnDefaultDeviceChanged for all three roles.
// Every notification is delivered on the backend's own thread, never on the main loop's.
//
// The connection lives while anything uses it and outlives its server: when the server goes
// (stopped, restarted, crashed) every stream is lost as its device goes, the devices are removed
// and the defaults become none; the connection then tries again every reconnect_interval, and
// once the server answers, its devices are added and the new defaults notified, as after a
// change of default device. Registered notification clients stay registered throughout.
//
// Locks: the main loop's lock is taken before a stream's own lock, never after it; callbacks
// run on the main loop thread with its lock held.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/coreaudio/audio_client.h"
#include "platform/coreaudio/backend.h"
#include "platform/coreaudio/com_common.h"
#include "platform/coreaudio/pulse_loop.h"
#include "platform/win32/clock.h"
#include "platform/win32/sync.h"

namespace coreaudio::pulse {

namespace {

using wavefmt::SampleType;

std::wstring wide(const std::string& s) {
    std::wstring w;
    w.reserve(s.size());
    for (unsigned char c : s) w += static_cast<wchar_t>(c);
    return w;
}

std::string narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s += static_cast<char>(c);
    return s;
}

// Runs queued calls one at a time on a thread of its own. The thread shares the queue's state,
// so the Notifier may also be destroyed by one of its own calls.
class Notifier {
public:
    Notifier() : st_(std::make_shared<State>()) {
        st_->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        auto* held = new std::shared_ptr<State>(st_);
        thread_ = CreateThread(nullptr, 0, &Notifier::proc, held, 0, nullptr);
        if (!thread_) delete held;
    }
    ~Notifier() {
        std::deque<std::function<void()>> dropped;  // released outside the lock
        {
            std::lock_guard<std::mutex> lk(st_->lock);
            st_->stopping = true;
            dropped.swap(st_->queue);
        }
        SetEvent(st_->wake);
        if (thread_ && GetCurrentThreadId() != st_->id.load()) WaitForSingleObject(thread_, INFINITE);
        if (thread_) CloseHandle(thread_);
    }
    void post(std::function<void()> f) {
        {
            std::lock_guard<std::mutex> lk(st_->lock);
            if (st_->stopping) return;
            st_->queue.push_back(std::move(f));
        }
        SetEvent(st_->wake);
    }

private:
    struct State {
        std::mutex lock;
        std::deque<std::function<void()>> queue;
        bool stopping = false;
        HANDLE wake = nullptr;
        std::atomic<DWORD> id{0};
        ~State() { CloseHandle(wake); }
    };
    static DWORD proc(LPVOID p) {
        std::unique_ptr<std::shared_ptr<State>> held(static_cast<std::shared_ptr<State>*>(p));
        State& st = **held;
        st.id.store(GetCurrentThreadId());
        for (;;) {
            std::function<void()> f;
            {
                std::lock_guard<std::mutex> lk(st.lock);
                if (st.stopping) return 0;
                if (!st.queue.empty()) {
                    f = std::move(st.queue.front());
                    st.queue.pop_front();
                }
            }
            if (f) {
                f();
            } else {
                WaitForSingleObject(st.wake, INFINITE);
            }
        }
    }
    std::shared_ptr<State> st_;
    HANDLE thread_ = nullptr;
};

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
    bool wait(pa_operation* op) {
        if (!op) return false;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(ml_);
        bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
        pa_operation_unref(op);
        return done;
    }

    // Under the main loop lock.
    DeviceInfo source(const std::string& name) {
        InfoRequest r{this, {}};
        wait(pa_context_get_source_info_by_name(ctx_, name.c_str(), &Connection::source_info, &r));
        return r.info;
    }
    DeviceInfo sink(const std::string& name) {
        InfoRequest r{this, {}};
        wait(pa_context_get_sink_info_by_name(ctx_, name.c_str(), &Connection::sink_info, &r));
        return r.info;
    }
    std::pair<std::string, std::string> defaults() {  // sink, source
        std::pair<std::string, std::string> d;
        struct R {
            Connection* c;
            std::pair<std::string, std::string>* d;
        } r{this, &d};
        wait(pa_context_get_server_info(
            ctx_,
            [](pa_context*, const pa_server_info* i, void* ud) {
                auto* r = static_cast<R*>(ud);
                if (i) {
                    r->d->first = i->default_sink_name ? i->default_sink_name : "";
                    r->d->second = i->default_source_name ? i->default_source_name : "";
                }
                pa_threaded_mainloop_signal(r->c->ml_, 0);
            },
            &r));
        return d;
    }

    // The clients registered through this connection's enumerators.
    NotificationClients& clients() { return clients_; }

    void post(std::function<void()> f) { notifier_->post(std::move(f)); }

private:
    Connection() = default;
    bool connect();

    // What sources and sinks have alike; the caller adds what only one of them has.
    template <class Info>
    static DeviceInfo* take_info(const Info* i, int eol, InfoRequest* r) {
        if (!i || eol != 0) return nullptr;
        r->info.found = true;
        r->info.name = i->name;
        r->info.rate = i->sample_spec.rate;
        r->info.channels = i->sample_spec.channels;
        return &r->info;
    }
    static void source_info(pa_context*, const pa_source_info* i, int eol, void* ud) {
        auto* r = static_cast<InfoRequest*>(ud);
        if (auto* info = take_info(i, eol, r)) info->monitor = i->monitor_of_sink != PA_INVALID_INDEX;
        pa_threaded_mainloop_signal(r->conn->ml_, 0);
    }
    static void sink_info(pa_context*, const pa_sink_info* i, int eol, void* ud) {
        auto* r = static_cast<InfoRequest*>(ud);
        if (auto* info = take_info(i, eol, r))
            info->monitor_source = i->monitor_source_name ? i->monitor_source_name : "";
        pa_threaded_mainloop_signal(r->conn->ml_, 0);
    }

    // An event goes to the clients registered when it happened that are still registered when
    // it is delivered.
    void post_to_clients(NotificationClients::Call call) {
        auto targets = clients_.snapshot();
        if (targets.empty()) return;
        post([this, targets, call] { clients_.deliver(targets, call); });
    }
    void post_default(EDataFlow flow, const std::wstring& id) {
        for (ERole role : {eConsole, eMultimedia, eCommunications})
            post_to_clients([flow, role, id](IMMNotificationClient* c) {
                c->OnDefaultDeviceChanged(flow, role, id.empty() ? nullptr : id.c_str());
            });
    }

    // Main loop thread.
    static void context_state(pa_context* c, void* ud) {
        auto* self = static_cast<Connection*>(ud);
        auto s = pa_context_get_state(c);
        if (s == PA_CONTEXT_READY && self->established_ && self->failed_.load()) self->server_back();
        if (s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED) {
            if (self->established_)
                self->server_lost();
            else
                self->failed_.store(true);
        }
        pa_threaded_mainloop_signal(self->ml_, 0);
    }
    // A context of our own on the main loop, with our callbacks; null when out of memory.
    pa_context* new_context();
    // The server went: its devices go with it, and a new connection is tried after a while.
    void server_lost();
    void retry_later();
    static void retry(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* ud);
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

    static void event(pa_context* c, pa_subscription_event_type_t t, uint32_t index, void* ud) {
        auto* self = static_cast<Connection*>(ud);
        unsigned facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        unsigned type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER && type == PA_SUBSCRIPTION_EVENT_CHANGE) {
            if (auto* op = pa_context_get_server_info(c, &Connection::server_changed, self)) pa_operation_unref(op);
        } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE || facility == PA_SUBSCRIPTION_EVENT_SINK) {
            bool is_source = facility == PA_SUBSCRIPTION_EVENT_SOURCE;
            auto& known = is_source ? self->sources_ : self->sinks_;
            if (type == PA_SUBSCRIPTION_EVENT_NEW) {
                pa_operation* op =
                    is_source ? pa_context_get_source_info_by_index(c, index, &Connection::source_added, self)
                              : pa_context_get_sink_info_by_index(c, index, &Connection::sink_added, self);
                if (op) pa_operation_unref(op);
            } else if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
                auto it = known.find(index);
                if (it == known.end()) return;
                std::wstring id = it->second;
                known.erase(it);
                self->post_to_clients(
                    [id](IMMNotificationClient* n) { n->OnDeviceStateChanged(id.c_str(), DEVICE_STATE_NOTPRESENT); });
                self->post_to_clients([id](IMMNotificationClient* n) { n->OnDeviceRemoved(id.c_str()); });
            }
        }
    }
    static void source_added(pa_context*, const pa_source_info* i, int eol, void* ud) {
        auto* self = static_cast<Connection*>(ud);
        if (!i || eol) return;
        std::wstring id = L"source:" + wide(i->name);
        bool fresh = self->sources_.emplace(i->index, id).second;
        if (fresh && self->listed_) self->post_to_clients([id](IMMNotificationClient* n) { n->OnDeviceAdded(id.c_str()); });
    }
    static void sink_added(pa_context*, const pa_sink_info* i, int eol, void* ud) {
        auto* self = static_cast<Connection*>(ud);
        if (!i || eol) return;
        std::wstring id = L"sink:" + wide(i->name);
        bool fresh = self->sinks_.emplace(i->index, id).second;
        if (fresh && self->listed_) self->post_to_clients([id](IMMNotificationClient* n) { n->OnDeviceAdded(id.c_str()); });
    }
    static void server_changed(pa_context* c, const pa_server_info* i, void* ud) {
        auto* self = static_cast<Connection*>(ud);
        if (!i) return;
        std::string sink = i->default_sink_name ? i->default_sink_name : "";
        std::string source = i->default_source_name ? i->default_source_name : "";
        if (sink != self->default_sink_) {
            self->default_sink_ = sink;
            self->post_default(eRender, sink.empty() ? L"" : L"sink:" + wide(sink));
        }
        if (source != self->default_source_) {
            self->default_source_ = source;
            if (source.empty()) {
                self->post_default(eCapture, L"");
            } else {
                // Whether the new default is a monitor decides between a microphone and none.
                pa_operation* op = pa_context_get_source_info_by_name(
                    c, source.c_str(),
                    [](pa_context*, const pa_source_info* info, int eol, void* p) {
                        if (!info || eol) return;
                        bool monitor = info->monitor_of_sink != PA_INVALID_INDEX;
                        static_cast<Connection*>(p)->post_default(eCapture,
                                                                  monitor ? L"" : L"source:" + wide(info->name));
                    },
                    self);
                if (op) pa_operation_unref(op);
            }
        }
    }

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
    NotificationClients clients_;
    std::unique_ptr<Notifier> notifier_;
};

std::mutex connection_lock;
std::weak_ptr<Connection> shared_connection;

std::shared_ptr<Connection> Connection::get(HRESULT* hr) {
    std::lock_guard<std::mutex> lk(connection_lock);
    // A connection that lost its server is kept: it finds the server again when it comes back.
    if (auto c = shared_connection.lock()) return c;
    std::shared_ptr<Connection> c(new Connection);
    if (!c->connect()) {
        *hr = AUDCLNT_E_SERVICE_NOT_RUNNING;
        return nullptr;
    }
    shared_connection = c;
    return c;
}

pa_context* Connection::new_context() {
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Dorvex");
    pa_context* c = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(ml_), "Dorvex", props);
    pa_proplist_free(props);
    if (!c) return nullptr;
    pa_context_set_state_callback(c, &Connection::context_state, this);
    pa_context_set_subscribe_callback(c, &Connection::event, this);
    return c;
}

pa_operation* Connection::list_sources() {
    return pa_context_get_source_info_list(
        ctx_,
        [](pa_context* c, const pa_source_info* i, int eol, void* ud) {
            source_added(c, i, eol, ud);
            pa_threaded_mainloop_signal(static_cast<Connection*>(ud)->ml_, 0);
        },
        this);
}

pa_operation* Connection::list_sinks() {
    return pa_context_get_sink_info_list(
        ctx_,
        [](pa_context* c, const pa_sink_info* i, int eol, void* ud) {
            sink_added(c, i, eol, ud);
            pa_threaded_mainloop_signal(static_cast<Connection*>(ud)->ml_, 0);
        },
        this);
}

pa_operation* Connection::subscribe() {
    auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                    PA_SUBSCRIPTION_MASK_SERVER);
    return pa_context_subscribe(
        ctx_, mask, [](pa_context*, int, void* ud) { pa_threaded_mainloop_signal(static_cast<Connection*>(ud)->ml_, 0); },
        this);
}

bool Connection::connect() {
    notifier_ = std::make_unique<Notifier>();
    ml_ = pa_threaded_mainloop_new();
    if (!ml_) return false;
    // Named for per-thread CPU figures: the playback library's loop is another.
    pa_threaded_mainloop_set_name(ml_, "coreaudio-pulse");
    ctx_ = new_context();
    if (!ctx_) return false;
    if (!start_main_loop(ml_)) return false;
    pa_threaded_mainloop_lock(ml_);
    bool ok = pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    while (ok) {
        auto s = pa_context_get_state(ctx_);
        if (s == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(s)) {
            ok = false;
            break;
        }
        pa_threaded_mainloop_wait(ml_);
    }
    if (ok) {
        auto d = defaults();
        default_sink_ = d.first;
        default_source_ = d.second;
        wait(list_sources());
        wait(list_sinks());
        listed_ = true;
        ok = wait(subscribe());
    }
    // From here on a lost server is looked for again.
    established_ = ok;
    pa_threaded_mainloop_unlock(ml_);
    return ok;
}

void Connection::server_lost() {
    if (!failed_.exchange(true)) {
        // As on a system whose devices were all unplugged: each goes, and no flow has a default.
        for (auto* known : {&sources_, &sinks_}) {
            for (const auto& [index, id] : *known) {
                std::wstring gone = id;
                post_to_clients([gone](IMMNotificationClient* n) {
                    n->OnDeviceStateChanged(gone.c_str(), DEVICE_STATE_NOTPRESENT);
                });
                post_to_clients([gone](IMMNotificationClient* n) { n->OnDeviceRemoved(gone.c_str()); });
            }
            known->clear();
        }
        if (!default_sink_.empty()) {
            default_sink_.clear();
            post_default(eRender, L"");
        }
        if (!default_source_.empty()) {
            default_source_.clear();
            post_default(eCapture, L"");
        }
    }
    retry_later();
}

void Connection::retry_later() {
    if (retry_) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(ml_);
    timeval when;
    pa_timeval_add(pa_gettimeofday(&when), reconnect_interval);
    retry_ = api->time_new(api, &when, &Connection::retry, this);
}

void Connection::retry(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* ud) {
    auto* self = static_cast<Connection*>(ud);
    api->time_free(e);
    self->retry_ = nullptr;
    self->reconnect();
}

void Connection::reconnect() {
    // The old context has lost its server; its streams let go of it when they were lost.
    if (ctx_) {
        pa_context_set_state_callback(ctx_, nullptr, nullptr);
        pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
        pa_context_disconnect(ctx_);
        pa_context_unref(ctx_);
    }
    // A new context reads the server's address from the environment and the client
    // configuration again. A server that is not there fails it, at once or later, through
    // context_state, which tries again after a while.
    ctx_ = new_context();
    if (!ctx_ || pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) retry_later();
}

void Connection::server_back() {
    failed_.store(false);
    // The defaults were cleared when the server went: the answer tells them as changed.
    if (auto* op = pa_context_get_server_info(ctx_, &Connection::server_changed, this)) pa_operation_unref(op);
    for (pa_operation* op : {list_sources(), list_sinks(), subscribe()})
        if (op) pa_operation_unref(op);
}

Connection::~Connection() {
    // First the server's callbacks end (they post to the notifier), then the notifier's thread.
    if (ml_) {
        pa_threaded_mainloop_lock(ml_);
        if (retry_) {
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(ml_);
            api->time_free(retry_);
            retry_ = nullptr;
        }
        if (ctx_) {
            pa_context_set_state_callback(ctx_, nullptr, nullptr);
            pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
            pa_context_disconnect(ctx_);
            pa_context_unref(ctx_);
        }
        pa_threaded_mainloop_unlock(ml_);
        pa_threaded_mainloop_stop(ml_);
    }
    notifier_.reset();
    if (ml_) pa_threaded_mainloop_free(ml_);
    clients_.release_all();
}

// ---------------------------------------------------------------------------------------------
// Streams

// The state's `lock` is taken after the main loop lock, never before it.
struct Stream : StreamState {
    std::shared_ptr<Connection> conn;
    EDataFlow flow = eCapture;
    std::string device;  // source or sink name

    // Guarded by the main loop lock.
    pa_stream* s = nullptr;
    bool closing = false;
    // The stream's buffer (a render stream's length, a capture stream's fragments), asked of the
    // server when it first starts: the server holds a device to the latency of every stream on
    // it, corked or not, and wakes as often as the shortest asks. A stream that is prepared and
    // never started (the capture's silent render stream, a level meter's audio client) connects
    // with the server's long default and costs it nothing.
    pa_buffer_attr playing_attr{};
    bool playing_attr_set = false;

    std::atomic<bool> lost{false};
    // Capture, guarded by `lock`: frames the server has handed over, when it last did, and the
    // size of its fragments.
    std::uint64_t frames_seen = 0;
    sysclock::ticks last_fragment = 0;
    UINT32 fragment_frames = 0;
    // Render.
    std::uint64_t written_frames = 0;
    std::uint64_t played_frames = 0;

    ~Stream() override {
        if (s) {
            pa_threaded_mainloop_lock(conn->loop());
            closing = true;
            pa_stream_set_state_callback(s, nullptr, nullptr);
            pa_stream_set_read_callback(s, nullptr, nullptr);
            pa_stream_set_overflow_callback(s, nullptr, nullptr);
            pa_stream_disconnect(s);
            pa_stream_unref(s);
            s = nullptr;
            pa_threaded_mainloop_unlock(conn->loop());
        }
    }

    bool valid() const override { return !lost.load() && conn->alive(); }

    // Main loop thread.
    static void state_changed(pa_stream* ps, void* ud) {
        auto* self = static_cast<Stream*>(ud);
        auto st = pa_stream_get_state(ps);
        if ((st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) && !self->closing && !self->lost.load()) {
            self->lost.store(true);
            auto targets = self->listener_refs();
            if (!targets.empty()) {
                self->conn->post([targets] {
                    for (auto& t : targets) t->OnSessionDisconnected(DisconnectReasonDeviceRemoval);
                });
            }
        }
        pa_threaded_mainloop_signal(self->conn->loop(), 0);
    }
    static void overflowed(pa_stream*, void* ud) {
        auto* self = static_cast<Stream*>(ud);
        std::lock_guard<std::mutex> lk(self->lock);
        self->discontinuity = true;
    }
    static void readable(pa_stream* ps, size_t, void* ud) {
        auto* self = static_cast<Stream*>(ud);
        while (pa_stream_readable_size(ps) > 0) {
            const void* data = nullptr;
            size_t n = 0;
            if (pa_stream_peek(ps, &data, &n) < 0 || n == 0) break;
            self->take(data, n);
            pa_stream_drop(ps);
        }
    }

    // Cuts what the server delivered into packets of at most one period.
    void take(const void* data, size_t bytes) {
        std::lock_guard<std::mutex> lk(lock);
        auto frames = static_cast<UINT32>(bytes / block);
        const BYTE* p = static_cast<const BYTE*>(data);
        UINT64 now = static_cast<UINT64>(sysclock::now());
        while (frames > 0) {
            UINT32 n = std::min(frames, period_frames);
            if (queued_frames + n > buffer_frames) {
                discontinuity = true;
            } else {
                Packet pk;
                pk.frames = n;
                pk.position = frames_seen;
                pk.qpc = now;
                pk.data.resize(std::size_t(n) * block);
                if (p) {
                    std::memcpy(pk.data.data(), p, pk.data.size());
                } else {
                    pk.flags |= AUDCLNT_BUFFERFLAGS_SILENT;  // a hole in the stream
                }
                if (discontinuity) pk.flags |= AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY;
                discontinuity = false;
                queued_frames += n;
                queue.push_back(std::move(pk));
            }
            frames_seen += n;
            frames -= n;
            if (p) p += std::size_t(n) * block;
        }
        last_fragment = static_cast<sysclock::ticks>(now);
    }

    // A capture stream's position: the frames handed over, moving on at the stream's rate until
    // the next fragment is due, and standing still when none comes (the device delivers nothing,
    // as a Windows loopback does while nothing plays). The server's own stream time runs on through
    // such a gap, which would count the gap as lag. Caller holds `lock`.
    std::uint64_t captured_frames(sysclock::ticks now) const {
        if (!started || frames_seen == 0) return frames_seen;
        const auto since = static_cast<std::uint64_t>(std::max<sysclock::ticks>(now - last_fragment, 0));
        return frames_seen + std::min<std::uint64_t>(since * rate / sysclock::ticks_per_second, fragment_frames);
    }

    // Stream time in frames; the main loop lock is held.
    std::uint64_t stream_frames() {
        pa_usec_t usec = 0;
        if (!s || pa_stream_get_time(s, &usec) < 0) return 0;
        return static_cast<std::uint64_t>(usec) * rate / 1'000'000;
    }
};

class Lock {
public:
    explicit Lock(Connection& c) : ml_(c.loop()) { pa_threaded_mainloop_lock(ml_); }
    ~Lock() { pa_threaded_mainloop_unlock(ml_); }

private:
    pa_threaded_mainloop* ml_;
};

class PulseRenderClient : public StreamService<IAudioRenderClient, Stream> {
public:
    using StreamService::StreamService;
    HRESULT GetBuffer(UINT32 frames, BYTE** data) override {
        if (!data) return E_POINTER;
        *data = nullptr;
        UINT32 padding = 0;
        HRESULT hr = padding_of(*s_, &padding);
        if (FAILED(hr)) return hr;
        std::lock_guard<std::mutex> lk(s_->lock);
        return s_->begin_render(frames, padding, data);
    }
    HRESULT ReleaseBuffer(UINT32 frames, DWORD flags) override {
        Lock ml(*s_->conn);
        std::lock_guard<std::mutex> lk(s_->lock);
        HRESULT hr = s_->end_render(frames);
        if (hr != S_OK || frames == 0) return hr;
        if (flags & AUDCLNT_BUFFERFLAGS_SILENT) std::fill(s_->render_buffer.begin(), s_->render_buffer.end(), 0);
        if (!s_->s || pa_stream_write(s_->s, s_->render_buffer.data(), std::size_t(frames) * s_->block, nullptr, 0,
                                      PA_SEEK_RELATIVE) < 0)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        s_->written_frames += frames;
        return S_OK;
    }

    // Frames written and not yet played; a stream that has not been started plays nothing.
    static HRESULT padding_of(Stream& s, UINT32* padding) {
        Lock ml(*s.conn);
        std::lock_guard<std::mutex> lk(s.lock);
        if (!s.valid()) return AUDCLNT_E_DEVICE_INVALIDATED;
        if (s.started) s.played_frames = std::max(s.played_frames, s.stream_frames());
        std::uint64_t played = s.played_frames;
        *padding = static_cast<UINT32>(s.written_frames - std::min(s.written_frames, played));
        return S_OK;
    }
};

class PulseClock : public StreamClock<Stream> {
public:
    using StreamClock::StreamClock;
    HRESULT GetPosition(UINT64* position, UINT64* qpc) override {
        if (!position) return E_POINTER;
        const sysclock::ticks now = sysclock::now();
        if (s_->capture) {
            std::lock_guard<std::mutex> lk(s_->lock);
            if (!s_->valid()) return AUDCLNT_E_DEVICE_INVALIDATED;
            *position = s_->captured_frames(now) * s_->block;
        } else {
            Lock ml(*s_->conn);
            if (!s_->valid()) return AUDCLNT_E_DEVICE_INVALIDATED;
            *position = s_->stream_frames() * s_->block;
        }
        if (qpc) *qpc = static_cast<UINT64>(now);
        return S_OK;
    }
};

// Has no names: it answers empty ones and ignores new ones.
class PulseSessionControl : public SessionControlBase {
public:
    using SessionControlBase::SessionControlBase;
    HRESULT GetDisplayName(LPWSTR* name) override {
        if (!name) return E_POINTER;
        *name = task_copy(L"");
        return S_OK;
    }
    HRESULT SetDisplayName(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT GetIconPath(LPWSTR* path) override {
        if (!path) return E_POINTER;
        *path = task_copy(L"");
        return S_OK;
    }
    HRESULT SetIconPath(LPCWSTR, LPCGUID) override { return S_OK; }
};

pa_sample_format_t pa_format_of(SampleType t) {
    switch (t) {
        case SampleType::pcm16: return PA_SAMPLE_S16LE;
        case SampleType::pcm24: return PA_SAMPLE_S24LE;
        case SampleType::pcm32: return PA_SAMPLE_S32LE;
        case SampleType::float32: return PA_SAMPLE_FLOAT32LE;
    }
    return PA_SAMPLE_FLOAT32LE;
}

class PulseAudioClient : public StreamAudioClient<Stream, PulseRenderClient, PulseClock, PulseSessionControl> {
public:
    PulseAudioClient(std::shared_ptr<Connection> conn, EDataFlow flow, std::string device, std::wstring id)
        : StreamAudioClient(std::make_shared<Stream>()) {
        s_->conn = std::move(conn);
        s_->flow = flow;
        s_->device = std::move(device);
        s_->id = std::move(id);
    }

    HRESULT Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME duration, REFERENCE_TIME,
                       const WAVEFORMATEX* format, LPCGUID) override {
        if (!format) return E_POINTER;
        if (mode != AUDCLNT_SHAREMODE_SHARED) return AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED;
        if (flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) return E_NOTIMPL;  // the program polls
        bool loopback = (flags & AUDCLNT_STREAMFLAGS_LOOPBACK) != 0;
        if (loopback && s_->flow != eRender) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
        Connection& c = *s_->conn;
        Lock ml(c);
        {
            std::lock_guard<std::mutex> lk(s_->lock);
            if (s_->initialized) return AUDCLNT_E_ALREADY_INITIALIZED;
        }
        DeviceInfo info = s_->flow == eCapture ? c.source(s_->device) : c.sink(s_->device);
        if (!info.found) return AUDCLNT_E_DEVICE_INVALIDATED;
        SampleType type;
        if (!wavefmt::sample_type_of(format, &type) || format->nSamplesPerSec != info.rate ||
            format->nChannels != info.channels)
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        pa_sample_spec spec{pa_format_of(type), format->nSamplesPerSec, static_cast<uint8_t>(format->nChannels)};
        pa_channel_map map;
        pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX);
        unsigned block = format->nBlockAlign;
        UINT32 period = std::max(1u, format->nSamplesPerSec / 100);
        UINT32 buffer_frames = buffer_frames_for(duration, format->nSamplesPerSec, period);
        // The server wakes for every fragment, and so does our main loop: a client that asks for a
        // long buffer polls it rarely (the recorder's capture reads its one-second buffer every
        // 50 ms), so fragments of a twentieth of the buffer, at most 50 ms, come about once per
        // read and keep the delay small. The packets handed out stay one period long.
        UINT32 fragment = std::clamp(buffer_frames / 20, period, format->nSamplesPerSec / 20);
        bool capture = s_->flow == eCapture || loopback;
        std::string target = s_->flow == eCapture ? info.name : (loopback ? info.monitor_source : info.name);

        pa_stream* ps = pa_stream_new(c.context(), "Dorvex", &spec, &map);
        if (!ps) return E_OUTOFMEMORY;
        {
            std::lock_guard<std::mutex> lk(s_->lock);
            s_->set_format(format, type);
            s_->period_frames = period;
            s_->buffer_frames = buffer_frames;
            s_->fragment_frames = fragment;
            s_->capture = capture;
        }
        s_->s = ps;
        pa_stream_set_state_callback(ps, &Stream::state_changed, s_.get());
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(-1);
        attr.prebuf = capture ? static_cast<uint32_t>(-1) : 0;
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        s_->playing_attr = attr;
        if (capture)
            s_->playing_attr.fragsize = fragment * block;
        else
            s_->playing_attr.tlength = buffer_frames * block;
        auto sflags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                     PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                     PA_STREAM_DONT_MOVE);
        int r;
        if (capture) {
            pa_stream_set_read_callback(ps, &Stream::readable, s_.get());
            pa_stream_set_overflow_callback(ps, &Stream::overflowed, s_.get());
            r = pa_stream_connect_record(ps, target.c_str(), &attr, sflags);
        } else {
            r = pa_stream_connect_playback(ps, target.c_str(), &attr, sflags, nullptr, nullptr);
        }
        if (r < 0) return AUDCLNT_E_DEVICE_INVALIDATED;
        for (;;) {
            auto st = pa_stream_get_state(ps);
            if (st == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(st)) return AUDCLNT_E_DEVICE_INVALIDATED;
            pa_threaded_mainloop_wait(c.loop());
        }
        std::lock_guard<std::mutex> lk(s_->lock);
        s_->initialized = true;
        return S_OK;
    }
    HRESULT GetStreamLatency(REFERENCE_TIME* latency) override {
        if (!latency) return E_POINTER;
        Lock ml(*s_->conn);
        pa_usec_t usec = 0;
        int negative = 0;
        if (!s_->s || pa_stream_get_latency(s_->s, &usec, &negative) < 0) usec = 0;
        *latency = static_cast<REFERENCE_TIME>(usec) * 10;
        return S_OK;
    }
    HRESULT GetCurrentPadding(UINT32* padding) override {
        if (!padding) return E_POINTER;
        {
            std::lock_guard<std::mutex> lk(s_->lock);
            if (!s_->initialized) return AUDCLNT_E_NOT_INITIALIZED;
            if (s_->capture) {
                if (!s_->valid()) return AUDCLNT_E_DEVICE_INVALIDATED;
                *padding = s_->queued_frames;
                return S_OK;
            }
        }
        return PulseRenderClient::padding_of(*s_, padding);
    }
    HRESULT IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format, WAVEFORMATEX** closest) override {
        if (closest) *closest = nullptr;
        if (!format) return E_POINTER;
        if (mode == AUDCLNT_SHAREMODE_SHARED && !closest) return E_POINTER;
        if (mode != AUDCLNT_SHAREMODE_SHARED) return AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED;
        DeviceInfo info = device_info();
        if (!info.found) return AUDCLNT_E_DEVICE_INVALIDATED;
        SampleType type;
        if (!wavefmt::sample_type_of(format, &type)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
        if (format->nSamplesPerSec == info.rate && format->nChannels == info.channels) return S_OK;
        auto mix = wavefmt::make_extensible(SampleType::float32, info.rate, info.channels);
        *closest = wavefmt::clone(&mix.Format);
        return S_FALSE;
    }
    HRESULT GetMixFormat(WAVEFORMATEX** format) override {
        if (!format) return E_POINTER;
        *format = nullptr;
        DeviceInfo info = device_info();
        if (!info.found) return AUDCLNT_E_DEVICE_INVALIDATED;
        auto mix = wavefmt::make_extensible(SampleType::float32, info.rate, info.channels);
        *format = wavefmt::clone(&mix.Format);
        return *format ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetDevicePeriod(REFERENCE_TIME* default_period, REFERENCE_TIME* minimum_period) override {
        if (default_period) *default_period = 100'000;
        if (minimum_period) *minimum_period = 100'000;
        return S_OK;
    }
    HRESULT Start() override {
        {
            std::lock_guard<std::mutex> lk(s_->lock);
            if (!s_->initialized) return AUDCLNT_E_NOT_INITIALIZED;
            if (!s_->valid()) return AUDCLNT_E_DEVICE_INVALIDATED;
            if (s_->started) return AUDCLNT_E_NOT_STOPPED;
        }
        if (!apply_playing_attr() || !cork(false)) return AUDCLNT_E_DEVICE_INVALIDATED;
        std::lock_guard<std::mutex> lk(s_->lock);
        s_->started = true;
        return S_OK;
    }
    HRESULT Stop() override {
        {
            std::lock_guard<std::mutex> lk(s_->lock);
            if (!s_->initialized) return AUDCLNT_E_NOT_INITIALIZED;
            if (!s_->started) return S_FALSE;
            s_->started = false;
            if (!s_->valid()) return S_OK;
        }
        cork(true);
        return S_OK;
    }
    HRESULT Reset() override {
        {
            std::lock_guard<std::mutex> lk(s_->lock);
            HRESULT hr = s_->reset_queue();
            if (hr != S_OK) return hr;
        }
        Lock ml(*s_->conn);
        if (s_->s) s_->conn->wait(pa_stream_flush(s_->s, &PulseAudioClient::done, s_->conn.get()));
        return S_OK;
    }
private:
    static void done(pa_stream*, int, void* ud) { pa_threaded_mainloop_signal(static_cast<Connection*>(ud)->loop(), 0); }

    bool cork(bool on) {
        Lock ml(*s_->conn);
        if (!s_->s) return false;
        return s_->conn->wait(pa_stream_cork(s_->s, on ? 1 : 0, &PulseAudioClient::done, s_->conn.get()));
    }
    bool apply_playing_attr() {
        Lock ml(*s_->conn);
        if (!s_->s) return false;
        if (s_->playing_attr_set) return true;
        s_->playing_attr_set = true;
        return s_->conn->wait(
            pa_stream_set_buffer_attr(s_->s, &s_->playing_attr, &PulseAudioClient::done, s_->conn.get()));
    }
    DeviceInfo device_info() {
        Lock ml(*s_->conn);
        return s_->flow == eCapture ? s_->conn->source(s_->device) : s_->conn->sink(s_->device);
    }
};

// The endpoint's peak level from a peak-detecting record stream of its own: the server reduces the
// endpoint's signal to one reading (its highest sample) each reading period, and sends each reading
// as it comes, which holds the device to a latency of one period. GetPeakValue answers the highest
// reading since the previous call, or the last one when none came in between. Every channel
// reports that same peak.
//
// The server wakes as often as the shortest latency on a device asks. A meter is looked at four
// times a second, so a reading every quarter of a second is as current as it can show, at four
// wake-ups a second; a reading every 40 ms held the device to 40 ms, 25 wake-ups a second, and the
// meter showed no more of them.
class PulseMeter : public PeakMeter {
public:
    static constexpr std::uint32_t readings_per_second = 4;

    PulseMeter(std::shared_ptr<Connection> conn, unsigned channels) : conn_(std::move(conn)), channels_(channels) {}
    ~PulseMeter() override {
        if (!s_) return;
        Lock ml(*conn_);
        pa_stream_set_state_callback(s_, nullptr, nullptr);
        pa_stream_set_read_callback(s_, nullptr, nullptr);
        pa_stream_disconnect(s_);
        pa_stream_unref(s_);
    }
    // Under the main loop lock.
    bool connect(const std::string& source) {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, readings_per_second, 1};
        s_ = pa_stream_new(conn_->context(), "Dorvex peak", &spec, nullptr);
        if (!s_) return false;
        pa_stream_set_state_callback(s_, &PulseMeter::state_changed, this);
        pa_stream_set_read_callback(s_, &PulseMeter::readable, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = sizeof(float);  // one reading
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY |
                                                    PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(s_, source.c_str(), &attr, flags) < 0) return false;
        for (;;) {
            auto st = pa_stream_get_state(s_);
            if (st == PA_STREAM_READY) return true;
            if (!PA_STREAM_IS_GOOD(st)) return false;
            pa_threaded_mainloop_wait(conn_->loop());
        }
    }
    HRESULT GetPeakValue(float* peak) override {
        if (!peak) return E_POINTER;
        std::lock_guard<std::mutex> lk(lock_);
        if (lost_ || !conn_->alive()) return AUDCLNT_E_DEVICE_INVALIDATED;
        *peak = fresh_ ? highest_ : last_;
        fresh_ = false;
        highest_ = 0.0f;
        return S_OK;
    }
    HRESULT GetMeteringChannelCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = channels_;
        return S_OK;
    }
    HRESULT GetChannelsPeakValues(UINT32 count, float* values) override {
        if (!values) return E_POINTER;
        if (count != channels_) return E_INVALIDARG;
        float peak = 0.0f;
        HRESULT hr = GetPeakValue(&peak);
        if (FAILED(hr)) return hr;
        std::fill(values, values + count, peak);
        return S_OK;
    }

private:
    static void state_changed(pa_stream* ps, void* ud) {
        auto* self = static_cast<PulseMeter*>(ud);
        auto st = pa_stream_get_state(ps);
        if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) {
            std::lock_guard<std::mutex> lk(self->lock_);
            self->lost_ = true;
        }
        pa_threaded_mainloop_signal(self->conn_->loop(), 0);
    }
    static void readable(pa_stream* ps, size_t, void* ud) {
        auto* self = static_cast<PulseMeter*>(ud);
        while (pa_stream_readable_size(ps) > 0) {
            const void* data = nullptr;
            size_t n = 0;
            if (pa_stream_peek(ps, &data, &n) < 0 || n == 0) break;
            if (data) {
                std::lock_guard<std::mutex> lk(self->lock_);
                const auto* v = static_cast<const float*>(data);
                for (size_t i = 0; i < n / sizeof(float); ++i) {
                    float x = std::clamp(std::fabs(v[i]), 0.0f, 1.0f);
                    self->last_ = x;
                    self->highest_ = std::max(self->highest_, x);
                    self->fresh_ = true;
                }
            }
            pa_stream_drop(ps);
        }
    }

    std::shared_ptr<Connection> conn_;
    unsigned channels_;
    pa_stream* s_ = nullptr;
    std::mutex lock_;
    bool lost_ = false, fresh_ = false;
    float last_ = 0.0f, highest_ = 0.0f;
};

class PulseDevice : public Endpoint {
public:
    PulseDevice(std::shared_ptr<Connection> conn, EDataFlow flow, std::string name)
        : conn_(std::move(conn)), flow_(flow), name_(std::move(name)),
          id_((flow == eCapture ? L"source:" : L"sink:") + wide(name_)) {}
    HRESULT Activate(REFIID iid, DWORD, PROPVARIANT*, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid == IID_IAudioClient) {
            *object = static_cast<IAudioClient*>(new PulseAudioClient(conn_, flow_, name_, id_));
            return S_OK;
        }
        if (iid != IID_IAudioMeterInformation) return E_NOINTERFACE;
        PulseMeter* meter = nullptr;
        bool connected = false;
        {
            Lock ml(*conn_);
            if (!conn_->alive()) return AUDCLNT_E_SERVICE_NOT_RUNNING;
            DeviceInfo info = flow_ == eCapture ? conn_->source(name_) : conn_->sink(name_);
            if (!info.found) return AUDCLNT_E_DEVICE_INVALIDATED;
            meter = new PulseMeter(conn_, info.channels);
            connected = meter->connect(flow_ == eCapture ? info.name : info.monitor_source);
        }
        if (!connected) {
            meter->Release();
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        *object = static_cast<IAudioMeterInformation*>(meter);
        return S_OK;
    }
    HRESULT GetId(LPWSTR* id) override {
        if (!id) return E_POINTER;
        *id = task_copy(id_);
        return *id ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetState(DWORD* state) override {
        if (!state) return E_POINTER;
        Lock ml(*conn_);
        bool present = conn_->alive() && (flow_ == eCapture ? conn_->source(name_) : conn_->sink(name_)).found;
        *state = present ? DEVICE_STATE_ACTIVE : DEVICE_STATE_NOTPRESENT;
        return S_OK;
    }

private:
    std::shared_ptr<Connection> conn_;
    EDataFlow flow_;
    std::string name_;
    std::wstring id_;
};

class PulseEnumerator : public ComObject<IMMDeviceEnumerator> {
public:
    explicit PulseEnumerator(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}
    ~PulseEnumerator() override { conn_->clients().remove_all(this); }

    HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD mask, IMMDeviceCollection** devices) override {
        if (!devices) return E_POINTER;
        *devices = nullptr;
        if (!(mask & DEVICE_STATE_ACTIVE)) {
            *devices = new DeviceCollection({});
            return S_OK;
        }
        Listing list{conn_.get(), {}};
        {
            Lock ml(*conn_);
            if (!conn_->alive()) return AUDCLNT_E_SERVICE_NOT_RUNNING;
            if (flow == eCapture || flow == eAll)
                conn_->wait(pa_context_get_source_info_list(conn_->context(), &list_source, &list));
            if (flow == eRender || flow == eAll)
                conn_->wait(pa_context_get_sink_info_list(conn_->context(), &list_sink, &list));
        }
        std::vector<ComPtr<IMMDevice>> items;
        for (auto& [f, n] : list.names) items.emplace_back(new PulseDevice(conn_, f, n), false);
        *devices = new DeviceCollection(std::move(items));
        return S_OK;
    }
    HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** endpoint) override {
        if (!endpoint) return E_POINTER;
        *endpoint = nullptr;
        if ((flow != eRender && flow != eCapture) || role < eConsole || role > eCommunications) return E_INVALIDARG;
        std::string name;
        {
            Lock ml(*conn_);
            if (!conn_->alive()) return AUDCLNT_E_SERVICE_NOT_RUNNING;
            auto d = conn_->defaults();
            name = flow == eRender ? d.first : d.second;
            if (name.empty()) return E_NOTFOUND;
            DeviceInfo info = flow == eRender ? conn_->sink(name) : conn_->source(name);
            if (!info.found || info.monitor) return E_NOTFOUND;
        }
        *endpoint = new PulseDevice(conn_, flow, name);
        return S_OK;
    }
    HRESULT GetDevice(LPCWSTR id, IMMDevice** device) override {
        if (!id || !device) return E_POINTER;
        *device = nullptr;
        std::wstring w(id);
        EDataFlow flow;
        std::string name;
        if (w.rfind(L"source:", 0) == 0) {
            flow = eCapture;
            name = narrow(w.substr(7));
        } else if (w.rfind(L"sink:", 0) == 0) {
            flow = eRender;
            name = narrow(w.substr(5));
        } else {
            return E_NOTFOUND;
        }
        *device = new PulseDevice(conn_, flow, name);
        return S_OK;
    }
    HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        if (!client) return E_POINTER;
        conn_->clients().add(this, client);
        return S_OK;
    }
    HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        if (!client) return E_POINTER;
        return conn_->clients().remove(this, client) ? S_OK : E_INVALIDARG;
    }

private:
    struct Listing {
        Connection* conn;
        std::vector<std::pair<EDataFlow, std::string>> names;
    };
    static void list_source(pa_context*, const pa_source_info* i, int eol, void* ud);
    static void list_sink(pa_context*, const pa_sink_info* i, int eol, void* ud);
    std::shared_ptr<Connection> conn_;
};

void PulseEnumerator::list_source(pa_context*, const pa_source_info* i, int eol, void* ud) {
    auto* list = static_cast<Listing*>(ud);
    if (i && eol == 0 && i->monitor_of_sink == PA_INVALID_INDEX) list->names.emplace_back(eCapture, i->name);
    pa_threaded_mainloop_signal(list->conn->loop(), 0);
}

void PulseEnumerator::list_sink(pa_context*, const pa_sink_info* i, int eol, void* ud) {
    auto* list = static_cast<Listing*>(ud);
    if (i && eol == 0) list->names.emplace_back(eRender, i->name);
    pa_threaded_mainloop_signal(list->conn->loop(), 0);
}

}  // namespace

HRESULT create_enumerator(IMMDeviceEnumerator** enumerator) {
    if (!enumerator) return E_POINTER;
    *enumerator = nullptr;
    HRESULT hr = S_OK;
    auto conn = Connection::get(&hr);
    if (!conn) return hr;
    *enumerator = new PulseEnumerator(std::move(conn));
    return S_OK;
}

}  // namespace coreaudio::pulse
