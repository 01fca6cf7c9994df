// The half of the Core Audio stand-in that both backends share: the endpoint events, one call per
// kind, and the PulseAudio endpoint ids, made and read in one place.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/coreaudio/com_common.h"
#include "platform/coreaudio/pulse_internal.h"
#include "tests/support/com_test.h"

namespace {

using coreaudio::NotificationClients;
using testing_support::Recorder;

// The calls a backend would run on its notification thread, run when the test says.
struct Queue {
    std::vector<std::function<void()>> calls;
    NotificationClients::Post post() {
        return [this](std::function<void()> call) { calls.push_back(std::move(call)); };
    }
    void run() {
        auto now = std::move(calls);
        calls.clear();
        for (auto& c : now) c();
    }
};

TEST(DeviceEvents, EachKindReachesTheClientsAsItsNotifications) {
    const struct {
        const char* what;
        std::function<void(NotificationClients&)> send;
        std::vector<std::wstring> notes;
    } cases[] = {
        {"added", [](NotificationClients& c) { c.device_added(L"sink:a"); }, {L"added sink:a"}},
        {"removed", [](NotificationClients& c) { c.device_removed(L"source:m"); },
         {L"state source:m 4", L"removed source:m"}},
        {"default", [](NotificationClients& c) { c.default_changed(eCapture, eMultimedia, L"source:m"); },
         {L"default 1 1 source:m"}},
        {"no default", [](NotificationClients& c) { c.default_changed(eRender, eConsole, L""); },
         {L"default 0 0 (none)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Queue queue;
        Recorder recorder;
        {
            NotificationClients clients(queue.post());
            clients.add(&queue, &recorder);
            c.send(clients);
            EXPECT_TRUE(recorder.take().empty()) << "delivered on the backend's thread only";
            queue.run();
            EXPECT_EQ(recorder.take(), c.notes);
        }
        EXPECT_EQ(recorder.refs.load(), 1) << "the clients let go of the recorder";
    }
}

TEST(DeviceEvents, GoOnlyToClientsRegisteredThenAndStill) {
    Queue queue;
    Recorder early, late;
    NotificationClients clients(queue.post());
    // Nobody listens: nothing is posted.
    clients.device_added(L"sink:a");
    EXPECT_TRUE(queue.calls.empty());

    clients.add(&queue, &early);
    clients.device_added(L"sink:b");
    clients.add(&queue, &late);  // after the event: not one of its clients
    ASSERT_TRUE(clients.remove(&queue, &early));  // before its delivery: not reached
    clients.device_added(L"sink:c");
    queue.run();
    EXPECT_TRUE(early.take().empty());
    EXPECT_EQ(late.take(), std::vector<std::wstring>{L"added sink:c"});
    clients.release_all();
}

// A stream with nothing but its session listeners.
struct ListenedStream : coreaudio::StreamState {
    bool valid() const override { return true; }
    void listen(IAudioSessionEvents* events) {
        std::lock_guard<std::mutex> lk(lock);
        events->AddRef();
        listeners.push_back(events);
    }
    void stop_listening(IAudioSessionEvents* events) {
        std::lock_guard<std::mutex> lk(lock);
        std::erase(listeners, events);
        events->Release();
    }
};

TEST(DeviceEvents, SessionEndsReachTheListenersRegisteredWhenDelivered) {
    // A client that switches streams on a default change unregisters from the old one before the
    // removal's session end arrives: it must not hear it, or it would start a second switch.
    Queue queue;
    Recorder stays, switched, dropped, late;
    coreaudio::post_session_disconnected(queue.post(), {}, DisconnectReasonDeviceRemoval);
    EXPECT_TRUE(queue.calls.empty()) << "no stream: nothing is posted";

    auto one = std::make_shared<ListenedStream>();
    auto two = std::make_shared<ListenedStream>();
    auto three = std::make_shared<ListenedStream>();
    one->listen(&stays);
    one->listen(&switched);
    three->listen(&dropped);
    coreaudio::post_session_disconnected(queue.post(), {one, two, three}, DisconnectReasonFormatChanged);
    one->stop_listening(&switched);
    two->listen(&late);
    three.reset();  // the stream went with its listener before the delivery
    ASSERT_EQ(queue.calls.size(), 1u);
    queue.run();

    const std::vector<std::wstring> heard{L"disconnected " + std::to_wstring(DisconnectReasonFormatChanged)};
    EXPECT_EQ(stays.take(), heard);
    EXPECT_EQ(late.take(), heard);
    EXPECT_TRUE(switched.take().empty());
    EXPECT_TRUE(dropped.take().empty());
    one.reset();
    two.reset();
    for (Recorder* r : {&stays, &switched, &dropped, &late}) EXPECT_EQ(r->refs.load(), 1);
}

TEST(EndpointIds, NameTheFlowAndKeepTheNameExactly) {
    const struct {
        EDataFlow flow;
        std::string name;
        std::wstring id;
    } cases[] = {
        {eCapture, "alsa_input.usb-mic", L"source:alsa_input.usb-mic"},
        {eRender, "alsa_output.pci", L"sink:alsa_output.pci"},
        {eRender, "Lautsprecher \xc3\xa4", L"sink:Lautsprecher \u00e4"},  // UTF-8 reads as text
        {eCapture, "raw\xff", L""},                                          // not UTF-8: kept exactly
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring id = coreaudio::pulse::endpoint_id(c.flow, c.name);
        if (!c.id.empty()) {
            EXPECT_EQ(id, c.id);
        }
        EDataFlow flow = eAll;
        std::string name;
        ASSERT_TRUE(coreaudio::pulse::parse_endpoint_id(id, &flow, &name));
        EXPECT_EQ(flow, c.flow);
        EXPECT_EQ(name, c.name);
    }
    EDataFlow flow = eAll;
    std::string name;
    for (const wchar_t* other : {L"", L"source", L"speaker:x", L"Source:x", L"{0.0.1.00000000}.{guid}"}) {
        EXPECT_FALSE(coreaudio::pulse::parse_endpoint_id(other, &flow, &name)) << std::wstring(other).size();
    }
}

}  // namespace
