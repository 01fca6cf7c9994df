// The connection to the sound server: its main loop, the devices and defaults that it follows, the
// notifications that it posts, and finding the server again. See platform/coreaudio/pulse.cpp.
#include <deque>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/coreaudio/pulse_internal.h"
#include "platform/pulse/pulse_loop.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"

namespace coreaudio::pulse {

namespace {

// The prefix alone tells a capture id from a render id; since neither prefix begins the other,
// parse_endpoint_id can try them in either order.
constexpr std::wstring_view source_prefix = L"source:";
constexpr std::wstring_view sink_prefix = L"sink:";

}  // namespace

// eCapture gives "source:NAME" and every other flow gives "sink:NAME". For example, eRender with
// the name "out" gives L"sink:out". The bytes go through win32::path_from_bytes, and
// parse_endpoint_id reverses this with path_to_bytes.
std::wstring endpoint_id(EDataFlow flow, const std::string& name) {
    return std::wstring(flow == eCapture ? source_prefix : sink_prefix) + win32::path_from_bytes(name);
}

// Answers true as soon as the id starts with one of the two prefixes, and everything after the
// prefix becomes the name. For example, L"source:mic" gives eCapture and "mic".
bool parse_endpoint_id(const std::wstring& id, EDataFlow* flow, std::string* name) {
    for (auto [prefix, its_flow] : {std::pair{source_prefix, eCapture}, std::pair{sink_prefix, eRender}}) {
        if (id.starts_with(prefix)) {
            *flow = its_flow;
            *name = win32::path_to_bytes(std::wstring_view(id).substr(prefix.size()));
            // The outputs are written only on success; when the answer is false, both keep
            // whatever the caller had in them.
            return true;
        }
    }
    return false;
}

// Runs queued calls one at a time on a thread of its own. The thread shares the queue's state,
// so the Notifier may also be destroyed by one of its own calls.
class Notifier {
public:
    // The thread holds its own heap-allocated reference to State, so the queue, lock and event
    // outlive the Notifier when one of its own calls destroys it. proc frees that reference when
    // it returns.
    Notifier() : st_(std::make_shared<State>()) {
        // The event is auto-reset, so each SetEvent lets one wait through. proc checks the queue
        // again before every wait, so posts that land during a call cost at most one extra turn.
        st_->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        auto* held = new std::shared_ptr<State>(st_);
        thread_ = CreateThread(nullptr, 0, &Notifier::proc, held, 0, nullptr);
        // Without a thread, nothing would free the extra reference, so it is freed here. Calls
        // posted after this are queued but never run.
        if (!thread_) delete held;
    }
    ~Notifier() {
        // Calls that never ran are destroyed after the lock is released. A captured object whose
        // destructor posted again would otherwise lock the same non-recursive mutex.
        std::deque<std::function<void()>> dropped;  // released outside the lock
        {
            std::lock_guard<std::mutex> lk(st_->lock);
            st_->stopping = true;
            dropped.swap(st_->queue);
        }
        SetEvent(st_->wake);
        // When the Notifier is destroyed inside one of its own calls, the current thread is its
        // thread, and waiting on it would never return. The thread instead sees stopping on its
        // next turn and exits.
        if (thread_ && GetCurrentThreadId() != st_->id.load()) WaitForSingleObject(thread_, INFINITE);
        if (thread_) CloseHandle(thread_);
    }
    void post(std::function<void()> f) {
        {
            std::lock_guard<std::mutex> lk(st_->lock);
            // Once destruction has begun, posts are dropped without a trace.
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
        // Holds 0 until proc starts. It is atomic because the destructor reads it from another
        // thread.
        std::atomic<DWORD> id{0};
        ~State() { CloseHandle(wake); }
    };
    static DWORD proc(LPVOID p) {
        // Takes over the reference that the constructor handed in, so State lives until this
        // function returns.
        std::unique_ptr<std::shared_ptr<State>> held(static_cast<std::shared_ptr<State>*>(p));
        State& st = **held;
        st.id.store(GetCurrentThreadId());
        for (;;) {
            std::function<void()> f;
            {
                std::lock_guard<std::mutex> lk(st.lock);
                // stopping is checked before the queue, so once it is set, no further call runs.
                if (st.stopping) return 0;
                if (!st.queue.empty()) {
                    f = std::move(st.queue.front());
                    st.queue.pop_front();
                }
            }
            if (f) {
                // Runs without the lock, so the call may post more work or destroy the Notifier.
                f();
            } else {
                WaitForSingleObject(st.wake, INFINITE);
            }
        }
    }
    std::shared_ptr<State> st_;
    HANDLE thread_ = nullptr;
};

namespace {
// Makes concurrent first callers share one connection instead of each creating its own.
std::mutex connection_lock;
// The reference is weak, so the connection is freed when its last holder lets go, and the next get
// then builds a new one.
std::weak_ptr<Connection> shared_connection;
}  // namespace

std::shared_ptr<Connection> Connection::get(HRESULT* hr) {
    std::lock_guard<std::mutex> lk(connection_lock);
    // A connection that lost its server is kept: it finds the server again when it comes back.
    if (auto c = shared_connection.lock()) return c;
    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<Connection> c(new Connection);
    // On failure, the half-built connection is destroyed on return and its destructor undoes
    // whatever connect started. Nothing is stored, so the next call tries again.
    if (!c->connect()) {
        *hr = AUDCLNT_E_SERVICE_NOT_RUNNING;
        return nullptr;
    }
    shared_connection = c;
    return c;
}

bool Connection::wait(pa_operation* op) { return pulse_loop::wait_for_operation(ml_, op) == PA_OPERATION_DONE; }

DeviceInfo Connection::source(const std::string& name) {
    // If the request fails or the server has no such source, the callback never sets found. The
    // caller then gets found false, with empty names and zero rate and channels.
    InfoRequest r{this, {}};
    wait(pa_context_get_source_info_by_name(ctx_, name.c_str(), &Connection::source_info, &r));
    return r.info;
}

DeviceInfo Connection::sink(const std::string& name) {
    InfoRequest r{this, {}};
    wait(pa_context_get_sink_info_by_name(ctx_, name.c_str(), &Connection::sink_info, &r));
    return r.info;
}

// first is the default sink and second the default source, as the server names them. An empty
// string means there is no default or the request failed. The source may be a monitor; callers
// check for that separately.
std::pair<std::string, std::string> Connection::defaults() {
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
            // Wakes the thread blocked in wait.
            pa_threaded_mainloop_signal(r->c->ml_, 0);
        },
        &r));
    return d;
}

void Connection::post(std::function<void()> f) { notifier_->post(std::move(f)); }

template <class Info>
DeviceInfo* Connection::take_info(const Info* i, int eol, InfoRequest* r) {
    // Filters out the end-of-list call and failures, so callers add fields only for a real entry.
    // found is set only here.
    if (!i || eol != 0) return nullptr;
    r->info.found = true;
    r->info.name = i->name;
    r->info.rate = i->sample_spec.rate;
    r->info.channels = i->sample_spec.channels;
    return &r->info;
}

void Connection::source_info(pa_context*, const pa_source_info* i, int eol, void* ud) {
    auto* r = static_cast<InfoRequest*>(ud);
    // A source with a monitor_of_sink index is a sink's monitor, which GetDefaultAudioEndpoint
    // refuses as a microphone.
    if (auto* info = take_info(i, eol, r)) info->monitor = i->monitor_of_sink != PA_INVALID_INDEX;
    pa_threaded_mainloop_signal(r->conn->ml_, 0);
}

void Connection::sink_info(pa_context*, const pa_sink_info* i, int eol, void* ud) {
    auto* r = static_cast<InfoRequest*>(ud);
    if (auto* info = take_info(i, eol, r))
        info->monitor_source = i->monitor_source_name ? i->monitor_source_name : "";
    pa_threaded_mainloop_signal(r->conn->ml_, 0);
}

void Connection::post_default(EDataFlow flow, const std::string& name) {
    // An empty name becomes an empty id, meaning the flow has no default. For example, the sink
    // "out" gives three calls, one per role, each with L"sink:out".
    std::wstring id = name.empty() ? std::wstring() : endpoint_id(flow, name);
    for (ERole role : {eConsole, eMultimedia, eCommunications}) clients_.default_changed(flow, role, id);
}

void Connection::context_state(pa_context* c, void* ud) {
    auto* self = static_cast<Connection*>(ud);
    auto s = pa_context_get_state(c);
    // During the first connect, established_ is false, so a failure only sets failed_ for
    // connect's wait loop to see. After that, a failure is a lost server, and READY on a reconnect
    // context while failed_ is set means the server is back.
    if (s == PA_CONTEXT_READY && self->established_ && self->failed_.load()) self->server_back();
    if (s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED) {
        if (self->established_)
            self->server_lost();
        else
            self->failed_.store(true);
    }
    pa_threaded_mainloop_signal(self->ml_, 0);
}

void Connection::event(pa_context* c, pa_subscription_event_type_t t, uint32_t index, void* ud) {
    auto* self = static_cast<Connection*>(ud);
    unsigned facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    unsigned type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER && type == PA_SUBSCRIPTION_EVENT_CHANGE) {
        // The answer goes to server_changed, which compares it with the remembered defaults. The
        // operation is released at once because its result arrives only through the callback.
        if (auto* op = pa_context_get_server_info(c, &Connection::server_changed, self)) pa_operation_unref(op);
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE || facility == PA_SUBSCRIPTION_EVENT_SINK) {
        bool is_source = facility == PA_SUBSCRIPTION_EVENT_SOURCE;
        // REMOVE events carry only the server's index, so the id remembered when the device was
        // added is what the removal reports.
        auto& known = is_source ? self->sources_ : self->sinks_;
        if (type == PA_SUBSCRIPTION_EVENT_NEW) {
            pa_operation* op =
                is_source ? pa_context_get_source_info_by_index(c, index, &Connection::source_added, self)
                          : pa_context_get_sink_info_by_index(c, index, &Connection::sink_added, self);
            if (op) pa_operation_unref(op);
        } else if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
            auto it = known.find(index);
            // An index that was never recorded has nothing to report.
            if (it == known.end()) return;
            self->clients_.device_removed(it->second);
            known.erase(it);
        }
    }
}

void Connection::source_added(pa_context*, const pa_source_info* i, int eol, void* ud) {
    auto* self = static_cast<Connection*>(ud);
    if (!i || eol) return;
    std::wstring id = endpoint_id(eCapture, i->name);
    // emplace fails for an index that is already known, so a device seen both in a listing and in
    // a NEW event is reported once.
    bool fresh = self->sources_.emplace(i->index, id).second;
    // listed_ is false during connect's first listing, so devices present from the start are not
    // announced. It stays true across reconnects, so each device of a returning server is
    // announced.
    if (fresh && self->listed_) self->clients_.device_added(id);
}

void Connection::sink_added(pa_context*, const pa_sink_info* i, int eol, void* ud) {
    auto* self = static_cast<Connection*>(ud);
    if (!i || eol) return;
    std::wstring id = endpoint_id(eRender, i->name);
    bool fresh = self->sinks_.emplace(i->index, id).second;
    if (fresh && self->listed_) self->clients_.device_added(id);
}

void Connection::server_changed(pa_context* c, const pa_server_info* i, void* ud) {
    auto* self = static_cast<Connection*>(ud);
    if (!i) return;
    std::string sink = i->default_sink_name ? i->default_sink_name : "";
    std::string source = i->default_source_name ? i->default_source_name : "";
    // After server_lost cleared the defaults, any non-empty default counts as a change.
    if (sink != self->default_sink_) {
        self->default_sink_ = sink;
        self->post_default(eRender, sink);
    }
    if (source != self->default_source_) {
        // The server's own name is kept, monitor or not. For example, a change from "mic" to
        // "out.monitor" stores "out.monitor" and posts an empty capture id.
        self->default_source_ = source;
        if (source.empty()) {
            self->post_default(eCapture, "");
        } else {
            // Whether the new default is a monitor decides between a microphone and none.
            pa_operation* op = pa_context_get_source_info_by_name(
                c, source.c_str(),
                [](pa_context*, const pa_source_info* info, int eol, void* p) {
                    // A source gone before the answer arrives posts nothing.
                    if (!info || eol) return;
                    bool monitor = info->monitor_of_sink != PA_INVALID_INDEX;
                    static_cast<Connection*>(p)->post_default(eCapture, monitor ? "" : info->name);
                },
                self);
            if (op) pa_operation_unref(op);
        }
    }
}

pa_context* Connection::new_context() {
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Dorvex");
    pa_context* c = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(ml_), "Dorvex", props);
    pa_proplist_free(props);
    if (!c) return nullptr;
    // The callbacks are set before any connect, so no state change or event is missed.
    pa_context_set_state_callback(c, &Connection::context_state, this);
    pa_context_set_subscribe_callback(c, &Connection::event, this);
    return c;
}

pa_operation* Connection::list_sources() {
    return pa_context_get_source_info_list(
        ctx_,
        [](pa_context* c, const pa_source_info* i, int eol, void* ud) {
            source_added(c, i, eol, ud);
            // source_added records each entry; the extra signal wakes connect, which waits for the
            // listing. In server_back no one waits, and the signal wakes nobody.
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
    // The notifier comes first so that callbacks have somewhere to post. An early false leaves the
    // partial state for the destructor to undo.
    notifier_ = std::make_unique<Notifier>();
    ml_ = pa_threaded_mainloop_new();
    if (!ml_) return false;
    // Named for per-thread CPU figures: the playback library's loop is another.
    pa_threaded_mainloop_set_name(ml_, "coreaudio-pulse");
    ctx_ = new_context();
    if (!ctx_) return false;
    if (!pulse_loop::start_main_loop(ml_)) return false;
    // The lock is held until the listing and subscription finish, so subscription events cannot
    // run against half-filled maps.
    pa_threaded_mainloop_lock(ml_);
    // PA_CONTEXT_NOAUTOSPAWN: when no server runs, connect fails instead of starting one.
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
        // Set only after both listings, so the devices present at start are not announced as
        // added.
        listed_ = true;
        ok = wait(subscribe());
    }
    // From here on a lost server is looked for again.
    established_ = ok;
    pa_threaded_mainloop_unlock(ml_);
    return ok;
}

void Connection::server_lost() {
    // The exchange clears devices once per outage. A reconnect context that fails comes back here
    // with failed_ already set and only schedules the next try.
    if (!failed_.exchange(true)) {
        // As on a system whose devices were all unplugged: each goes, and no flow has a default.
        for (auto* known : {&sources_, &sinks_}) {
            // The maps are emptied, so when the server returns, every device emplaces afresh and
            // is announced as added.
            for (const auto& [index, id] : *known) clients_.device_removed(id);
            known->clear();
        }
        if (!default_sink_.empty()) {
            default_sink_.clear();
            post_default(eRender, "");
        }
        if (!default_source_.empty()) {
            default_source_.clear();
            post_default(eCapture, "");
        }
    }
    // Reached after every failed try, so attempts repeat every reconnect_interval until one
    // succeeds.
    retry_later();
}

void Connection::retry_later() {
    // At most one timer is pending; a call while one waits does nothing.
    if (retry_) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(ml_);
    timeval when;
    // reconnect_interval is in microseconds: 500'000 means half a second from now.
    pa_timeval_add(pa_gettimeofday(&when), reconnect_interval);
    retry_ = api->time_new(api, &when, &Connection::retry, this);
}

void Connection::retry(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* ud) {
    auto* self = static_cast<Connection*>(ud);
    api->time_free(e);
    // retry_ is cleared before reconnect, so a failure inside it can schedule the next timer.
    self->retry_ = nullptr;
    self->reconnect();
}

void Connection::drop_context() {
    if (!ctx_) return;
    // The callbacks are removed before the disconnect, so this context's own termination does not
    // reach context_state as another loss of the server.
    pa_context_set_state_callback(ctx_, nullptr, nullptr);
    pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
    pa_context_disconnect(ctx_);
    pa_context_unref(ctx_);
    ctx_ = nullptr;
}

void Connection::reconnect() {
    // The old context has lost its server; its streams let go of it when they were lost.
    drop_context();
    // A new context reads the server's address from the environment and the client
    // configuration again. A server that is not there fails it, at once or later, through
    // context_state, which tries again after a while.
    ctx_ = new_context();
    // A failure here retries directly. A failure that comes later arrives as PA_CONTEXT_FAILED in
    // context_state and goes through server_lost.
    if (!ctx_ || pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) retry_later();
}

void Connection::server_back() {
    // Clearing failed_ makes alive() true again and lets the next loss run its cleanup. The
    // requests below are not waited on; their answers arrive later through the callbacks on this
    // loop.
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
        // The timer belongs to the loop's API, so it is freed under the lock before the loop
        // stops.
        if (retry_) {
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(ml_);
            api->time_free(retry_);
            retry_ = nullptr;
        }
        drop_context();
        pa_threaded_mainloop_unlock(ml_);
        pa_threaded_mainloop_stop(ml_);
    }
    // The notifier stops after the loop, so no callback can post to it afterwards. Queued
    // notifications that have not yet run are dropped.
    notifier_.reset();
    if (ml_) pa_threaded_mainloop_free(ml_);
    // The clients are released last, when nothing can call them any more.
    clients_.release_all();
}

}  // namespace coreaudio::pulse
