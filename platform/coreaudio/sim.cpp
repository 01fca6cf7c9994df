// Simulated audio devices: the World, its notification thread and the choice of the simulated
// devices. The streams are in sim_streams.cpp, the endpoints, their meters and the enumerator in
// sim_devices.cpp; platform/coreaudio/sim.h says how they behave.
#include "platform/coreaudio/sim.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/coreaudio/backend.h"
#include "platform/coreaudio/sim_internal.h"
#include "platform/coreaudio/sim_signal.h"

namespace coreaudio::sim {

namespace {
// Guards installed_core, so an install and a World's destruction cannot race.
std::mutex installed_lock;
// Weak, so a destroyed World empties the slot and a later install can succeed.
std::weak_ptr<World::Core> installed_core;
}  // namespace

DWORD World::Core::thread_proc(LPVOID param) {
    // The thread owns a heap copy of the shared pointer, keeping Core alive while it runs even
    // after the World is gone; the unique_ptr frees it when run returns.
    std::unique_ptr<std::shared_ptr<Core>> self(static_cast<std::shared_ptr<Core>*>(param));
    (*self)->run();
    return 0;
}

void World::Core::run() {
    // Stored so the World's destructor can tell when it runs on this thread.
    thread_id.store(GetCurrentThreadId());
    std::unique_lock<std::mutex> lk(lock);
    for (;;) {
        if (stopping) break;
        ticks now = sysclock::now();
        // A due scheduled action goes before queued items; each runs with the lock released, so it
        // may call back into the World.
        if (!scheduled.empty() && scheduled.begin()->first <= now) {
            auto action = std::move(scheduled.begin()->second);
            scheduled.erase(scheduled.begin());
            delivering = true;
            // Read under the lock; once the destructor clears it, later actions are dropped
            // without running.
            World* world = owner;
            lk.unlock();
            if (world) action(*world);
            lk.lock();
            delivering = false;
            // `delivering` and this signal let wait_idle see when nothing is in flight.
            idle_cv.notify_all();
            continue;
        }
        if (!queue.empty()) {
            auto item = std::move(queue.front());
            queue.pop_front();
            delivering = true;
            lk.unlock();
            item();
            lk.lock();
            delivering = false;
            idle_cv.notify_all();
            continue;
        }
        // Nothing is due: wake wait_idle callers before sleeping.
        idle_cv.notify_all();
        DWORD timeout = INFINITE;
        if (!scheduled.empty()) {
            ticks wait = scheduled.begin()->first - now;
            // Rounds up to whole milliseconds so the wait never ends before the action is due:
            // 25000 ticks gives 3 ms. The cap keeps the value below INFINITE.
            timeout = static_cast<DWORD>(std::min<ticks>((wait + 9'999) / 10'000, 0xFFFFFFF0));
        }
        lk.unlock();
        // Woken by at(), the destructor, or the timeout.
        WaitForSingleObject(wake, timeout);
        lk.lock();
    }
}

// ---------------------------------------------------------------------------------------------
// World

World::World() : core_(std::make_shared<Core>()) {
    core_->origin = sysclock::now();
    core_->owner = this;
    // Auto-reset: each SetEvent releases one wait and the event resets itself.
    core_->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // The thread's own reference, freed here if the thread cannot start.
    auto* held = new std::shared_ptr<Core>(core_);
    core_->thread = CreateThread(nullptr, 0, &Core::thread_proc, held, 0, nullptr);
    if (!core_->thread) delete held;
    if (!core_->wake || !core_->thread) throw std::runtime_error("cannot start the simulated devices' thread");
}

std::unique_ptr<World> World::install() {
    // The check and the store share one lock, so two installs cannot both succeed.
    std::lock_guard<std::mutex> lk(installed_lock);
    if (installed_core.lock()) throw std::logic_error("a simulated World is already installed");
    std::unique_ptr<World> w(new World);
    installed_core = w->core_;
    return w;
}

World::~World() {
    {
        std::lock_guard<std::mutex> lk(installed_lock);
        // Clears the slot only when it holds this World's core.
        if (installed_core.lock() == core_) installed_core.reset();
    }
    {
        std::lock_guard<std::mutex> lk(core_->lock);
        core_->stopping = true;
        // Under the lock, so the thread either sees the World alive or skips its actions.
        core_->owner = nullptr;
    }
    SetEvent(core_->wake);
    // An action that ends its own World cannot wait for its own thread; that thread sees
    // `stopping` when the action returns.
    if (GetCurrentThreadId() != core_->thread_id.load()) WaitForSingleObject(core_->thread, INFINITE);
    CloseHandle(core_->thread);
    CloseHandle(core_->wake);
    core_->wake = nullptr;
    // Nothing is delivered any more: let go of the clients still registered.
    {
        std::lock_guard<std::mutex> lk(core_->lock);
        // Pending items are dropped without running.
        core_->queue.clear();
        core_->scheduled.clear();
    }
    core_->clients.release_all();
}

void World::add_device(const DeviceConfig& config) {
    if (config.id.empty()) throw std::invalid_argument("a simulated device needs an id");
    if (config.rate == 0 || config.channels == 0 || config.period_ms <= 0.0)
        throw std::invalid_argument("bad rate, channel count or period");
    detail::make_generator(config.signal, config.rate);  // a bad WAV file fails here, not later
    auto d = std::make_shared<Device>();
    d->cfg = config;
    d->origin = core_->origin;
    // Device time counts from when it is added.
    d->base_ticks = sysclock::now();
    {
        std::lock_guard<std::mutex> lk(core_->lock);
        // Checked under the lock after the generator has been built, so a bad signal adds nothing.
        if (core_->devices.count(config.id)) throw std::invalid_argument("duplicate device id");
        core_->devices[config.id] = d;
    }
    // Listeners are told after the lock is released.
    core_->clients.device_added(config.id);
}

void World::set_default(EDataFlow flow, ERole role, const std::wstring& id) {
    bool changed;
    {
        std::lock_guard<std::mutex> lk(core_->lock);
        // An empty id clears the default without a lookup.
        if (!id.empty()) {
            auto it = core_->devices.find(id);
            if (it == core_->devices.end() || it->second->cfg.flow != flow)
                throw std::invalid_argument("no such device for that flow");
        }
        std::wstring& cur = core_->defaults[{flow, role}];
        changed = cur != id;
        cur = id;
    }
    // Listeners hear only real changes, outside the lock.
    if (changed) core_->clients.default_changed(flow, role, id);
}

void World::set_default(EDataFlow flow, const std::wstring& id) {
    // Each of the three roles is set, and notified, separately.
    for (ERole r : {eConsole, eMultimedia, eCommunications}) set_default(flow, r, id);
}

std::wstring World::default_device(EDataFlow flow, ERole role) const {
    std::lock_guard<std::mutex> lk(core_->lock);
    auto it = core_->defaults.find({flow, role});
    return it == core_->defaults.end() ? L"" : it->second;
}

void World::remove_device(const std::wstring& id, const std::wstring& new_default, RemovalOrder order) {
    auto d = core_->find(id);
    if (!d) throw std::invalid_argument("no such device");
    EDataFlow flow = d->cfg.flow;
    // Roles whose default is this device, collected before anything is announced.
    std::vector<ERole> roles;
    {
        std::lock_guard<std::mutex> lk(core_->lock);
        for (ERole r : {eConsole, eMultimedia, eCommunications}) {
            auto it = core_->defaults.find({flow, r});
            if (it != core_->defaults.end() && it->second == id) roles.push_back(r);
        }
    }
    d->present.store(false);  // its streams answer "invalidated" from now on
    auto announce_removal = [&] {
        core_->disconnect_sessions(d, DisconnectReasonDeviceRemoval);
        core_->clients.device_removed(id);
    };
    auto move_defaults = [&] {
        for (ERole r : roles) set_default(flow, r, new_default);
    };
    // Listeners see the removal and the new defaults in the order asked, each outside the core
    // lock.
    if (order == RemovalOrder::removal_first) {
        announce_removal();
        move_defaults();
    } else {
        move_defaults();
        announce_removal();
    }
}

void World::disconnect_sessions(const std::wstring& id, AudioSessionDisconnectReason reason) {
    auto d = core_->find(id);
    if (!d) throw std::invalid_argument("no such device");
    core_->disconnect_sessions(d, reason);
}

void World::configure(const std::wstring& id, const std::function<void(DeviceConfig&)>& change) {
    auto d = core_->find(id);
    if (!d) throw std::invalid_argument("no such device");
    std::lock_guard<std::mutex> dl(d->lock);
    ticks now = sysclock::now();
    // Taken before the change and kept as base_seconds, so device time runs on without a jump
    // under the new config.
    double seconds = d->device_seconds(now);
    DeviceConfig next = d->cfg;
    change(next);
    // The callback cannot change a device's id or flow.
    next.id = d->cfg.id;
    next.flow = d->cfg.flow;
    // A bad signal throws here, before anything is changed.
    detail::make_generator(next.signal, next.rate);
    d->cfg = next;
    d->base_ticks = now;
    d->base_seconds = seconds;
    ++d->version;
}

void World::fail(const Failure& failure) {
    std::lock_guard<std::mutex> lk(core_->lock);
    // Failures stay until clear_failures; create_enumerator consults them through injected().
    core_->failures.push_back(failure);
}

void World::clear_failures() {
    std::lock_guard<std::mutex> lk(core_->lock);
    core_->failures.clear();
}

Counters World::counters(const std::wstring& id) const {
    auto d = core_->find(id);
    if (!d) throw std::invalid_argument("no such device");
    std::lock_guard<std::mutex> dl(d->lock);
    return d->counters;
}

std::size_t World::notification_clients() const { return core_->clients.size(); }

void World::at(double seconds, std::function<void(World&)> action) {
    {
        std::lock_guard<std::mutex> lk(core_->lock);
        // Times count from the World's origin, not from now: at(2.0, f) runs f two seconds after
        // construction, at once if that is already past.
        core_->scheduled.emplace(core_->origin + static_cast<ticks>(std::llround(seconds * tps)), std::move(action));
    }
    SetEvent(core_->wake);
}

bool World::wait_idle(std::chrono::milliseconds guard) {
    std::unique_lock<std::mutex> lk(core_->lock);
    // True once nothing is queued or being delivered, false when the guard runs out; scheduled
    // actions not yet due are not waited for.
    return core_->idle_cv.wait_for(lk, guard, [&] { return core_->queue.empty() && !core_->delivering; });
}

double World::scenario_seconds() const { return static_cast<double>(sysclock::now() - core_->origin) / tps; }

// ---------------------------------------------------------------------------------------------
// Selection

namespace {
bool environment_asks_for_sim() {
    const char* mode = std::getenv("DORVEX_AUDIO");
    // Only the exact value "sim" selects the simulation.
    return mode && std::string(mode) == "sim";
}

// The World that DORVEX_AUDIO=sim asks for, made on first use and kept for the process.
std::shared_ptr<World::Core> environment_core() {
    static std::once_flag once;
    static std::shared_ptr<World::Core> core;
    std::call_once(once, [] {
        if (!environment_asks_for_sim()) return;
        try {
            // The World is released from its unique_ptr and never destroyed, so it lasts for the
            // process; a failed scenario is printed and leaves no core.
            World* world = World::install().release();
            const char* text = std::getenv("DORVEX_AUDIO_SCENARIO");
            apply_scenario(*world, text && *text ? text : default_scenario);
            core = world->core();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "DORVEX_AUDIO_SCENARIO: %s\n", e.what());
        }
    });
    return core;
}

std::shared_ptr<World::Core> active_core() {
    {
        std::lock_guard<std::mutex> lk(installed_lock);
        // An installed World goes before the one the environment asks for.
        if (auto c = installed_core.lock()) return c;
    }
    return environment_core();
}
}  // namespace

HRESULT create_enumerator(IMMDeviceEnumerator** enumerator) {
    if (!enumerator) return E_POINTER;
    *enumerator = nullptr;
    auto core = active_core();
    // With no simulation active the class reads as not registered; an injected CoCreateInstance
    // failure is returned instead of an enumerator.
    if (!core) return REGDB_E_CLASSNOTREG;
    if (auto hr = core->injected("CoCreateInstance", L"")) return *hr;
    *enumerator = new_enumerator(core);
    return S_OK;
}

bool installed_or_requested() {
    {
        std::lock_guard<std::mutex> lk(installed_lock);
        if (installed_core.lock()) return true;
    }
    // Answers without creating the environment's World.
    return environment_asks_for_sim();
}

}  // namespace coreaudio::sim
