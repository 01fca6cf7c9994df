// One capture stream on simulated devices: its COM identity, the clock lag (also across a
// switch), silence insertion, a stream that fails, and closing.
#include <gtest/gtest.h>

#include "capture/wasapi_capture.h"
#include "platform/win32/clock.h"
#include "tests/support/recorder_fixtures.h"

using namespace recorder_fixtures;

namespace {

struct CaptureTest : SimulatedDevices {
    CaptureTest() : SimulatedDevices(true) {}

    // A capture on the default device of the flow, its resampler without the voice processor.
    CWASAPICapture* open(EDataFlow flow) {
        IMMDeviceEnumerator* enumerator = nullptr;
        EXPECT_EQ(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                                   __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&enumerator)),
                  S_OK);
        IMMDevice* endpoint = nullptr;
        EXPECT_EQ(enumerator->GetDefaultAudioEndpoint(flow, eConsole, &endpoint), S_OK);
        enumerator->Release();
        auto* capture = new CWASAPICapture(endpoint, eConsole, flow);
        endpoint->Release();
        capture->resampler().set_processor_factory([](int, int, bool) { return std::shared_ptr<rtc_processor>(); });
        return capture;
    }
    bool started(CWASAPICapture* capture) {
        return wait_for([&] { return !capture->stopped(); }) && clock->await_waiters(1);
    }
    // A capture of a 440 Hz microphone, started and run for a second; `ended` counts the ends of
    // its stream. Call it under ASSERT_NO_FATAL_FAILURE.
    void run_a_second(CWASAPICapture** capture, std::atomic<int>* ended) {
        world->add_device(device(L"mic", eCapture, sim::Signal::sine(440)));
        world->set_default(eCapture, L"mic");
        *capture = open(eCapture);
        (*capture)->on_stream_ended = [ended] { ++*ended; };
        ASSERT_TRUE((*capture)->Initialize(32000.0));
        ASSERT_TRUE((*capture)->Start());
        ASSERT_TRUE(started(*capture));
        ASSERT_TRUE(clock->run_for(std::chrono::seconds(1)));
    }
    void removal_then(bool new_default_comes);
    static void close(CWASAPICapture* capture) {
        capture->Stop();
        capture->Close();
        capture->Release();
    }
};

}  // namespace

TEST_F(CaptureTest, AnswersForBothInterfacesOfOneObject) {
    world->add_device(device(L"mic", eCapture, sim::Signal::silence()));
    world->set_default(eCapture, L"mic");
    CWASAPICapture* capture = open(eCapture);
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(capture->QueryInterface(__uuidof(IAudioClient), &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(capture->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    IMMNotificationClient* client = nullptr;
    ASSERT_EQ(capture->QueryInterface(__uuidof(IMMNotificationClient), reinterpret_cast<void**>(&client)), S_OK);
    EXPECT_EQ(static_cast<void*>(client), static_cast<void*>(static_cast<IMMNotificationClient*>(capture)));
    IAudioSessionEvents* events = nullptr;
    ASSERT_EQ(capture->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&events)), S_OK);
    EXPECT_EQ(events, static_cast<IAudioSessionEvents*>(capture));
    EXPECT_EQ(capture->AddRef(), 4u);
    EXPECT_EQ(client->Release(), 3u);  // the second interface releases the same object
    EXPECT_EQ(events->Release(), 2u);
    EXPECT_EQ(capture->Release(), 1u);
    capture->Close();
    capture->Close();  // the second time does nothing
    EXPECT_EQ(world->notification_clients(), 0u);
    capture->Release();
}

TEST_F(CaptureTest, InitializeRegistersAndCloseUnregistersTheNotifications) {
    world->add_device(device(L"mic", eCapture, sim::Signal::silence()));
    world->set_default(eCapture, L"mic");
    CWASAPICapture* capture = open(eCapture);
    ASSERT_TRUE(capture->Initialize(32000.0));
    EXPECT_EQ(world->notification_clients(), 1u);
    EXPECT_EQ(world->session_listeners(L"mic"), 1u);
    capture->Close();
    EXPECT_EQ(world->notification_clients(), 0u);
    EXPECT_EQ(world->session_listeners(L"mic"), 0u);
    capture->Release();
}

TEST_F(CaptureTest, InsertSilenceQueuesOneSecondOfTheDeviceFormat) {
    world->add_device(device(L"mic", eCapture, sim::Signal::silence(), 32000, 2));
    world->set_default(eCapture, L"mic");
    CWASAPICapture* capture = open(eCapture);
    ASSERT_TRUE(capture->Initialize(32000.0));
    EXPECT_EQ(capture->mix_format()->nAvgBytesPerSec, 32000u * 2 * 4);
    capture->InsertSilence(1.0);
    Resampler& r = capture->resampler();
    wait_for([&] { return r.input_ring().fill_bytes() + r.output_ring().fill_bytes() == 32000u * 2 * 4; });
    EXPECT_EQ(r.input_ring().fill_bytes() + r.output_ring().fill_bytes(), 32000u * 2 * 4);
    std::vector<sox_sample_t> out(1000, 7);
    ASSERT_EQ(r.read_output(out.data(), out.size()), out.size());
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), 1000);
    close(capture);
}

TEST_F(CaptureTest, ClockLagFollowsASlowDeviceAndCarriesOverASwitch) {
    auto slow = device(L"mic", eCapture, sim::Signal::silence());
    slow.clock_ratio = 0.99;
    world->add_device(slow);
    world->set_default(eCapture, L"mic");
    slow.id = L"mic2";
    world->add_device(slow);
    CWASAPICapture* capture = open(eCapture);
    ASSERT_TRUE(capture->Initialize(32000.0));
    EXPECT_EQ(capture->ClockLagMs(), 0);  // not started: the clock is not read
    ASSERT_TRUE(capture->Start());
    ASSERT_TRUE(started(capture));
    EXPECT_EQ(capture->ClockLagMs(), 0);  // the first reading fixes the baseline
    ASSERT_TRUE(clock->run_for(std::chrono::seconds(10)));
    EXPECT_NEAR(capture->ClockLagMs(), 100, 15);
    // The new stream's position starts again at 0; the lag goes on from where it was.
    world->set_default(eCapture, L"mic2");
    ASSERT_TRUE(world->wait_idle());
    // The switch is done once the new stream's session listens (time stands still meanwhile).
    wait_for([&] { return world->session_listeners(L"mic2") != 0; });
    ASSERT_EQ(world->session_listeners(L"mic2"), 1u);
    ASSERT_TRUE(clock->run_for(std::chrono::seconds(10)));
    EXPECT_GT(world->counters(L"mic2").frames_delivered, 0u);
    EXPECT_NEAR(capture->ClockLagMs(), 200, 30);
    capture->Stop();
    EXPECT_EQ(capture->ClockLagMs(), 0);  // the thread has ended
    capture->Close();
    EXPECT_EQ(capture->ClockLagMs(), 0);
    capture->Release();
}

// Where the stream is counts what its device holds and it has not read yet. After a switch that
// starts with the new stream's clock at 0, from the switch on, before the first poll of the new
// stream: a pause asked for then lands where the sound is.
TEST_F(CaptureTest, ThePositionCountsTheNewDevicesSoundBeforeItsFirstPoll) {
    world->add_device(device(L"mic", eCapture, sim::Signal::sine(440), 32000));
    world->set_default(eCapture, L"mic");
    world->add_device(device(L"mic2", eCapture, sim::Signal::sine(440), 32000));
    CWASAPICapture* capture = open(eCapture);
    capture->poll_interval = 1000;  // no poll of the new stream within the readings below
    ASSERT_TRUE(capture->Initialize(32000.0));
    ASSERT_TRUE(capture->Start());
    ASSERT_TRUE(started(capture));
    // One poll, at 1 s, reads the old stream.
    ASSERT_TRUE(clock->run_for(std::chrono::milliseconds(1500)));
    ASSERT_GT(capture->frames_captured(), 16000u);
    world->set_default(eCapture, L"mic2");
    ASSERT_TRUE(world->wait_idle());
    ASSERT_TRUE(wait_for([&] { return world->session_listeners(L"mic2") != 0; }));
    ASSERT_TRUE(clock->settle());
    const double at_switch = capture->content_now().seconds;
    ASSERT_TRUE(clock->run_for(std::chrono::milliseconds(300)));
    EXPECT_EQ(world->counters(L"mic2").frames_delivered, 0u);  // not polled yet
    EXPECT_NEAR(capture->content_now().seconds - at_switch, 0.3, 0.011);
    close(capture);
}

TEST_F(CaptureTest, AFailingPacketCallEndsTheStreamAndSaysSo) {
    world->fail({"IAudioCaptureClient::GetBuffer", E_FAIL, L"", 3, 1});
    CWASAPICapture* capture = nullptr;
    std::atomic<int> ended{0};
    ASSERT_NO_FATAL_FAILURE(run_a_second(&capture, &ended));
    wait_for([&] { return capture->stopped(); });
    EXPECT_TRUE(capture->stopped());
    EXPECT_EQ(ended.load(), 1);
    // What the stream delivered before is handed on; then the reads answer 0.
    std::vector<sox_sample_t> block(640);
    EXPECT_TRUE(wait_for([&] { return capture->resampler().read_output(block.data(), block.size()) == 0; }));
    capture->resampler().write_input(nullptr, 100);
    EXPECT_EQ(capture->resampler().input_ring().fill_bytes(), 0u);  // no input is taken any more
    EXPECT_NE(read_text(log).find("COM error in render thread: 80004005"), std::string::npos) << read_text(log);
    close(capture);
}

TEST_F(CaptureTest, AFormatChangeSwitchesAtOnceToTheSameDevice) {
    CWASAPICapture* capture = nullptr;
    std::atomic<int> ended{0};
    ASSERT_NO_FATAL_FAILURE(run_a_second(&capture, &ended));
    world->disconnect_sessions(L"mic", DisconnectReasonFormatChanged);
    ASSERT_TRUE(world->wait_idle());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the switch runs on an event, not a time-out
    ASSERT_TRUE(clock->run_for(std::chrono::seconds(1)));
    EXPECT_FALSE(capture->stopped());
    EXPECT_EQ(world->session_listeners(L"mic"), 1u);  // the new stream's session
    // An unrelated disconnect changes nothing.
    world->disconnect_sessions(L"mic", DisconnectReasonSessionLogoff);
    ASSERT_TRUE(world->wait_idle());
    ASSERT_TRUE(clock->run_for(std::chrono::seconds(1)));
    EXPECT_FALSE(capture->stopped());
    EXPECT_EQ(ended.load(), 0);
    close(capture);
}

// Two captures beside each other, each polling every 50 ms: a stream that delivers nothing while
// the other delivers is filled with silence for exactly as long, at its own rate; a silence of both
// is not filled. The filled silence counts as stream time, so the two clocks' lags stay together.
// Late packets (the device captured them on time and hands them out half a second later) are no
// gap when the device's clock shows them; when it does not (it counts only what was handed out),
// silence fills in and the late sound it stands for is dropped when it comes. A partner whose
// sound is late, not missing (its clock shows it, or its next burst does), makes the silence as
// long as the time the stream was silent.
TEST_F(CaptureTest, AStreamThatFallsSilentIsFilledAtItsOwnPaceWhileTheOtherDelivers) {
    using Change = std::function<void(sim::DeviceConfig& microphone, sim::DeviceConfig& speaker)>;
    // A microphone handing its sound over in bursts until 2.7 s (its clock showing none of it
    // before it comes), the speaker idle until `back`.
    auto back_between_bursts = [](double back) -> Change {
        return [back](auto& m, auto& s) {
            m.late = {{0, 0.9}, {0.92, 1.8}, {1.82, 2.7}};
            m.clock_counts_handed_out = true;
            s.active = {{back, sim::forever}};
        };
    };
    struct Case {
        const char* name;
        Change change;
        double microphone_filled, speaker_filled;  // seconds after 6 s
        double within;
        double speaker_reconciled = 0;  // seconds of late sound dropped
        double speaker_filled_early = -1;  // seconds after 1.9 s, where given (before a late burst)
    } cases[] = {
        {"speaker idle from 2 to 5 s", [](auto&, auto& s) { s.active = {{0, 2}, {5, sim::forever}}; }, 0, 3, 0.011},
        // The silence filled in one stream counts as its time: a later gap of the other is filled.
        {"speaker idle from 1 to 2 s, microphone stalled from 4 to 5 s",
         [](auto& m, auto& s) {
             s.active = {{0, 1}, {2, sim::forever}};
             m.stalls = {{4, 5}};
         },
         1, 1, 0.011},
        {"speaker stalled from 2 to 5 s", [](auto&, auto& s) { s.stalls = {{2, 5}}; }, 0, 3, 0.011},
        {"microphone stalled from 2 to 5 s", [](auto& m, auto&) { m.stalls = {{2, 5}}; }, 3, 0, 0.011},
        {"both stalled from 2 to 5 s", [](auto& m, auto& s) { m.stalls = s.stalls = {{2, 5}}; }, 0, 0, 0.011},
        {"microphone stalled too from 3 to 4 s",
         [](auto& m, auto& s) {
             s.stalls = {{2, 5}};
             m.stalls = {{3, 4}};
         },
         0, 2, 0.011},
        {"speaker flags its packets silent",
         [](auto&, auto& s) {
             s.idle = sim::Idle::silent_flag;
             s.active = {{0, 2}, {5, sim::forever}};
         },
         0, 0, 0.011},
        {"speaker quiet from 2 s for good", [](auto&, auto& s) { s.active = {{0, 2}}; }, 0, 4, 0.051},
        {"speaker late from 2 to 2.5 s", [](auto&, auto& s) { s.late = {{2, 2.5}}; }, 0, 0, 0.011},
        {"speaker late from 2 to 2.5 s, its clock counting what it handed out",
         [](auto&, auto& s) {
             s.late = {{2, 2.5}};
             s.clock_counts_handed_out = true;
         },
         0, 0.5, 0.051, 0.5},
        // The speaker comes in while the microphone's sound is on its way: the silence goes up to
        // where the speaker's sound begins once the microphone's next burst shows that much. Its
        // first poll brings 50 ms (not to be dropped as late sound) or 10 ms (the silence so far
        // is not taken as all there is).
        {"speaker idle until 2.5 s beside a microphone handing over its sound in bursts", back_between_bursts(2.5), 0,
         2.5, 0.051},
        {"speaker idle until 2.54 s beside a microphone handing over its sound in bursts", back_between_bursts(2.54), 0,
         2.54, 0.051},
        // A partner's late sound that its device's clock shows is no silence: the speaker's gap is
        // filled as it goes, before the microphone's sound comes.
        {"speaker idle until 1.5 s beside a microphone late from 1 to 1.9 s",
         [](auto& m, auto& s) {
             m.late = {{1, 1.9}};
             s.active = {{1.5, sim::forever}};
         },
         0, 1.5, 0.051, 0, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh time and devices for each case (closing the captures waited on their threads).
        world.reset();
        clock.reset();
        clock = sysclock::ManualClock::install();
        world = sim::World::install();
        auto mic = device(L"mic", eCapture, sim::Signal::sine(440), 32000);
        auto spk = device(L"spk", eRender, sim::Signal::sine(3000), 48000);
        c.change(mic, spk);
        add_defaults(*world, mic, spk);
        CWASAPICapture* microphone = open(eCapture);
        CWASAPICapture* speaker = open(eRender);
        ASSERT_TRUE(microphone->Initialize(32000.0));
        ASSERT_TRUE(speaker->Initialize(32000.0));
        microphone->fill_gaps_beside(speaker);
        speaker->fill_gaps_beside(microphone);
        ASSERT_TRUE(microphone->Start());
        ASSERT_TRUE(speaker->Start());
        ASSERT_TRUE(wait_for([&] { return !microphone->stopped() && !speaker->stopped(); }));
        ASSERT_TRUE(clock->await_waiters(2));
        ASSERT_TRUE(clock->run_for(std::chrono::seconds(1)));
        EXPECT_EQ(microphone->ClockLagMs() + speaker->ClockLagMs(), 0);  // the baselines
        ASSERT_TRUE(clock->run_for(std::chrono::milliseconds(900)));
        if (c.speaker_filled_early >= 0) {
            EXPECT_NEAR(speaker->frames_filled() / 48000.0, c.speaker_filled_early, c.within);
        }
        ASSERT_TRUE(clock->run_for(std::chrono::milliseconds(4100)));
        EXPECT_NEAR(microphone->frames_filled() / 32000.0, c.microphone_filled, c.within);
        EXPECT_NEAR(speaker->frames_filled() / 48000.0, c.speaker_filled, c.within);
        EXPECT_NEAR(speaker->frames_reconciled() / 48000.0, c.speaker_reconciled, c.within);
        EXPECT_NEAR(static_cast<double>(speaker->ClockLagMs() - microphone->ClockLagMs()), 0.0, 1000 * c.within + 10);
        // Both streams brought as much: the silence stood in for what the device did not deliver.
        EXPECT_NEAR((microphone->frames_captured() + microphone->frames_filled()) / 32000.0,
                    (speaker->frames_captured() + speaker->frames_filled()) / 48000.0, 0.02);
        // Every delivered frame went in, but late sound that silence already stood for.
        EXPECT_EQ(microphone->frames_captured(), world->counters(L"mic").frames_delivered);
        EXPECT_EQ(speaker->frames_captured() + speaker->frames_reconciled(), world->counters(L"spk").frames_delivered);
        EXPECT_EQ(microphone->frames_reconciled(), 0u);
        // Each looks at the other until its thread has ended.
        microphone->Stop();
        speaker->Stop();
        close(microphone);
        close(speaker);
    }
}

// A removal does not say which device is the new default: the switch waits up to 500 ms for the
// default-device notification, also for the first switch, and gives up without one.
void CaptureTest::removal_then(bool new_default_comes) {
    world->add_device(device(L"mic", eCapture, sim::Signal::sine(440)));
    world->set_default(eCapture, L"mic");
    world->add_device(device(L"mic2", eCapture, sim::Signal::sine(440)));
    CWASAPICapture* capture = open(eCapture);
    ASSERT_TRUE(capture->Initialize(32000.0));
    ASSERT_TRUE(capture->Start());
    ASSERT_TRUE(started(capture));
    ASSERT_TRUE(clock->run_for(std::chrono::milliseconds(200)));
    const double now = world->scenario_seconds();
    // The session says "removed" while the old device is still the default.
    world->disconnect_sessions(L"mic", DisconnectReasonDeviceRemoval);
    if (new_default_comes) world->at(now + 0.2, [](sim::World& w) { w.set_default(eCapture, L"mic2"); });
    ASSERT_TRUE(world->wait_idle());
    ASSERT_TRUE(clock->run_for(std::chrono::seconds(1)));
    if (!new_default_comes) wait_for([&] { return capture->stopped(); });
    EXPECT_EQ(capture->stopped(), !new_default_comes);
    EXPECT_EQ(world->session_listeners(L"mic2"), new_default_comes ? 1u : 0u);
    EXPECT_EQ(read_text(log).find("Stream switch timeout - aborting...") != std::string::npos, !new_default_comes);
    close(capture);
}

TEST_F(CaptureTest, ARemovalWaitsForTheNewDefaultDevice) { removal_then(true); }

TEST_F(CaptureTest, ARemovalWithoutANewDefaultGivesUpAfterHalfASecond) { removal_then(false); }
