/*
 * Exercises the engine's public API against the test server and fixture that EngineTest provides:
 * settings that clamp or drop bad values, device lists per backend, sounds played into a raw file,
 * socket hooks, text and URL delivery, codec and frame-size choices, and discarded call audio.
 * Tests that hand files or hooks to the engine leave them in the fixture, whose TearDown resets
 * every global setting these tests change and closes the files. Call-based tests place the call
 * with answeredCall, check the server's record of it, and end it with iaxc_dump_call.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "support/EngineHarness.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"

namespace vocari::test {
namespace {

// Call states are bit sets, so an answered call is recognised by masking this bit rather than by
// comparing the whole state.
constexpr int kComplete = IAXC_CALL_STATE_COMPLETE;

// Reads every whole 16-bit sample from the start of f. The flush makes buffered writes visible
// before rewinding, and the read leaves f positioned at its end.
std::vector<int16_t> samplesOf(FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::vector<int16_t> out;
    int16_t s;
    while (std::fread(&s, sizeof s, 1, f) == 1) out.push_back(s);
    return out;
}

class EngineApiTest : public EngineTest {
  protected:
    // Puts back the values the other tests assume: A-law preferred, A-law or μ-law allowed,
    // 160-sample frames, a -99 dB threshold, and audio output not discarded (0, against the 1 that
    // DiscardedOutputWritesSilence sets).
    void TearDown() override {
        EngineTest::TearDown();
        iaxc_set_networking(nullptr, nullptr);
        iaxc_set_files(nullptr, nullptr);
        iaxc_set_formats(IAXC_FORMAT_ALAW, IAXC_FORMAT_ALAW | IAXC_FORMAT_ULAW);
        iaxc_set_min_outgoing_framesize(160);
        iaxc_set_silence_threshold(-99);
        iaxc_set_audio_output(0);
        // Either file may still be null when a test never opened it.
        for (FILE* f : {input_, output_})
            if (f) std::fclose(f);
    }
    // Expects the call to take slot 0 and waits up to 5 s for a state carrying the complete bit.
    void answeredCall(const char* number = "201") {
        ASSERT_EQ(iaxc_call(dial(number).c_str()), 0);
        ASSERT_TRUE(EventLog::instance().waitForState(
            0, [](int s) { return s & kComplete; }, ms(5000)));
    }
    // Files a test hands to iaxc_set_files. The fixture owns them and closes them in TearDown.
    FILE* input_ = nullptr;
    FILE* output_ = nullptr;
};

TEST_F(EngineApiTest, SettingsAreClampedAndReadBack) {
    // Only the fixed prefix is compared, so the version that follows it may vary.
    char version[32] = {};
    EXPECT_EQ(iaxc_version(version), version);
    EXPECT_EQ(std::strncmp(version, "Vocari ", 7), 0) << version;

    // Before startAll the device query fails with -1, even when every output pointer is null.
    EXPECT_EQ(iaxc_audio_devices_get(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    startAll();
    // The input level starts at full scale.
    EXPECT_FLOAT_EQ(iaxc_input_level_get(), 1.0f);
    // Each entry is a level to set and the value expected back: 0.25 stays, 1.5 clamps down to 1.0
    // and -3 clamps up to 0.0. Setting returns 0 even when it clamps, and input and output behave
    // alike.
    const struct {
        double set;
        float got;
    } levels[] = {{0.25, 0.25f}, {1.5, 1.0f}, {-3, 0.0f}};
    for (const auto& l : levels) {
        EXPECT_EQ(iaxc_input_level_set(l.set), 0);
        EXPECT_EQ(iaxc_output_level_set(l.set), 0);
        EXPECT_FLOAT_EQ(iaxc_input_level_get(), l.got);
        EXPECT_FLOAT_EQ(iaxc_output_level_get(), l.got);
    }
    // TearDown does not reset the levels, so they are restored to full here.
    iaxc_input_level_set(1);
    iaxc_output_level_set(1);

    EXPECT_EQ(iaxc_mic_boost_set(1), 0);
    EXPECT_EQ(iaxc_mic_boost_get(), 1);
    iaxc_mic_boost_set(0);
    EXPECT_EQ(iaxc_mic_boost_get(), 0);
    // The four named flags together read back as 15, so 256 falls outside them.
    iaxc_set_filters(IAXC_FILTER_DENOISE | IAXC_FILTER_AGC | IAXC_FILTER_ECHO | IAXC_FILTER_AAGC |
                     256);
    EXPECT_EQ(iaxc_get_filters(), 15);    // unknown bits are dropped
    EXPECT_EQ(iaxc_initialize(0, 1), 0);  // a second call changes nothing

    // A zeroed event marked as text. Each accessor checks the type, so only the text view is
    // non-null.
    iaxc_event text{};
    text.type = IAXC_EVENT_TEXT;
    EXPECT_EQ(iaxc_get_event_text(&text), &text.ev.text);
    EXPECT_EQ(iaxc_get_event_state(&text), nullptr);
    EXPECT_EQ(iaxc_get_event_levels(&text), nullptr);
}

TEST_F(EngineApiTest, DevicesOfTheNullAndFileBackends) {
    // With backend 0 the test expects a single device that is both input and output. Index 3 lies
    // outside that list and is refused.
    startAll({}, 0);
    iaxc_audio_device* devices = nullptr;
    int count = 0, in = -1, out = -1, ring = -1;
    ASSERT_EQ(iaxc_audio_devices_get(&devices, &count, &in, &out, &ring), 0);
    ASSERT_EQ(count, 1);
    EXPECT_TRUE(devices[0].capabilities & IAXC_AD_INPUT);
    EXPECT_TRUE(devices[0].capabilities & IAXC_AD_OUTPUT);
    EXPECT_EQ(iaxc_audio_devices_set(0, 0, 0), 0);
    EXPECT_EQ(iaxc_audio_devices_set(3, 0, 0), -1);
    // Shuts down so the engine can be initialized again with 2 as its first argument. After that,
    // two devices come back, one input-only and one output-only, and the indices returned for
    // input, output and ring can be passed straight back.
    iaxc_shutdown();

    ASSERT_EQ(iaxc_initialize(2, 1), 0);
    ASSERT_EQ(iaxc_audio_devices_get(&devices, &count, &in, &out, &ring), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(devices[in].capabilities & (IAXC_AD_INPUT | IAXC_AD_OUTPUT), IAXC_AD_INPUT);
    EXPECT_EQ(devices[out].capabilities & (IAXC_AD_INPUT | IAXC_AD_OUTPUT), IAXC_AD_OUTPUT);
    EXPECT_EQ(iaxc_audio_devices_set(in, out, ring), 0);
}

TEST_F(EngineApiTest, SoundDevicesOrANoticeWhyNot) {
    // Backend 1 depends on the machine: it lists either real devices or one placeholder whose name
    // marks their absence.
    startAll({}, 1);
    iaxc_audio_device* devices = nullptr;
    int count = 0, in = -1, out = -1, ring = -1;
    ASSERT_EQ(iaxc_audio_devices_get(&devices, &count, &in, &out, &ring), 0);
    ASSERT_GE(count, 1);
    // Without sound hardware the engine says so and goes on without sound.
    const bool none = std::string(devices[0].name) == "Brak urządzenia dźwiękowego";
    // The notice is awaited for 2 s when the placeholder is listed and for only 200 ms otherwise,
    // so a machine with sound spends little time showing the notice is absent. Either way, finding
    // the notice must match none.
    EXPECT_EQ(none,
              EventLog::instance().waitFor(
                  [](const auto& events) {
                      return std::any_of(events.begin(), events.end(), [](const iaxc_event& e) {
                          return e.type == IAXC_EVENT_TEXT &&
                                 std::strstr(e.ev.text.message, "not available") != nullptr;
                      });
                  },
                  ms(none ? 2000 : 200)));
    answeredCall();  // calls work either way
    // Hangs up the selected call so no call outlives the test.
    iaxc_dump_call();
}

// What the engine has written to `path` so far, read through a file of our own so
// the engine's write position is left alone.
std::vector<int16_t> samplesAt(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    std::vector<int16_t> out;
    // A file that does not exist yet yields no samples instead of failing.
    if (!f) return out;
    int16_t s;
    while (std::fread(&s, sizeof s, 1, f) == 1) out.push_back(s);
    std::fclose(f);
    return out;
}

TEST_F(EngineApiTest, SoundsPlayOnTheOutputUntilDoneOrStopped) {
    TempDir dir;
    const std::string path = (dir.path() / "out.raw").string();
    output_ = std::fopen(path.c_str(), "wb");
    ASSERT_NE(output_, nullptr);
    std::setvbuf(output_, nullptr, _IONBF, 0);  // every sample reaches the file at once
    iaxc_set_files(nullptr, output_);
    startAll({}, 2);
    // A flat 400-sample tone at level 1000 with repeat 2, so 800 samples of 1000 are expected in
    // all. The returned id is also written back into the struct.
    std::vector<int16_t> tone(400, 1000);
    iaxc_sound once{};
    once.data = tone.data();
    once.len = static_cast<long>(tone.size());
    once.repeat = 2;
    const int id = iaxc_play_sound(&once, 0);
    ASSERT_GT(id, 0);
    EXPECT_EQ(once.id, id);
    // A sound of another level after it marks the moment to judge: once the marker has
    // played whole, whatever was still to come of the earlier sounds would have too.
    std::vector<int16_t> markerTone(400, 2000);
    iaxc_sound marker{};
    marker.data = markerTone.data();
    marker.len = static_cast<long>(markerTone.size());
    // Counts exact levels in the whole file so far. Each tone is flat, so its level identifies it.
    auto countOf = [&](int16_t level) {
        const auto played = samplesAt(path);
        return std::count(played.begin(), played.end(), level);
    };
    // Both passes of the first sound must have played before the marker is queued.
    ASSERT_TRUE(eventually([&] { return countOf(1000) >= 800; }));
    const int firstMarker = iaxc_play_sound(&marker, 0);
    ASSERT_GT(firstMarker, 0);
    // 800 is 2 × 400: any further pass would already show once the marker has played whole.
    ASSERT_TRUE(eventually([&] { return countOf(2000) == 400; }));
    EXPECT_EQ(countOf(1000), 800);       // twice, then done
    EXPECT_EQ(iaxc_stop_sound(id), -1);  // already finished

    // A copy of the same tone with repeat -1, which loops. Waiting for 1200 samples beyond the
    // first 800 (three more passes) shows it goes on repeating.
    iaxc_sound loop = once;
    loop.repeat = -1;
    const int loopId = iaxc_play_sound(&loop, 1);
    ASSERT_TRUE(eventually([&] { return countOf(1000) >= 800 + 3 * 400; }));
    // Stopping a sound that is still playing returns 0, unlike the -1 for a finished one.
    EXPECT_EQ(iaxc_stop_sound(loopId), 0);
    // The second marker reuses the marker struct and its samples, so the count of 2000 reaches 800
    // once both markers have played whole.
    const int secondMarker = iaxc_play_sound(&marker, 1);
    ASSERT_GT(secondMarker, 0);
    ASSERT_TRUE(eventually([&] { return countOf(2000) == 800; }));
    // Played whole, both are gone; asked under the engine's lock, which also orders the
    // engine's last reads of their samples before they are freed here.
    EXPECT_EQ(iaxc_stop_sound(firstMarker), -1);
    EXPECT_EQ(iaxc_stop_sound(secondMarker), -1);
    // Nothing of the loop once the second marker began, nor mixed into it.
    const auto played = samplesAt(path);
    // Finds the first sample of the second marker, which is the 401st sample at 2000 because the
    // first marker contributed 400. from stays 0 until then and also ends the loop. Index 0 can
    // never be the 401st sample, so 0 serves as "not found".
    size_t markers = 0, from = 0;
    for (size_t i = 0; i < played.size() && from == 0; ++i)
        if (played[i] == 2000 && ++markers == 401) from = i;
    ASSERT_GT(from, 0u);
    // From there on, a 1000 would mean the loop played after its stop, and any other level, such
    // as a sum with 1000, would mean it was mixed in.
    EXPECT_TRUE(std::all_of(played.begin() + static_cast<std::ptrdiff_t>(from), played.end(),
                            [](int16_t v) { return v == 2000 || v == 0; }));
    EXPECT_EQ(iaxc_play_sound(nullptr, 0), -1);
}

TEST_F(EngineApiTest, OwnNetworkingFunctionsCarryTheTraffic) {
    // Static so the lambdas, which capture nothing, can reach them. Atomic because the engine
    // bumps them while the test reads them.
    static std::atomic<int> sent{0}, received{0};
    iaxc_set_networking(
        [](int fd, const void* buf, size_t len, int flags, const sockaddr* to, socklen_t tolen) {
            ++sent;
            return sendto(fd, buf, len, flags, to, tolen);
        },
        [](int fd, void* buf, size_t len, int flags, sockaddr* from, socklen_t* fromlen) {
            const ssize_t n = recvfrom(fd, buf, len, flags, from, fromlen);
            // Only successful reads count; a negative return is a read that brought nothing.
            if (n >= 0) ++received;
            return n;
        });
    startAll();
    registerAndWait(IAXC_REGISTRATION_REPLY_ACK);
    // Registration alone must have carried traffic both ways through the hooks. TearDown sets the
    // hooks back to null.
    EXPECT_GE(sent.load(), 3);
    EXPECT_GE(received.load(), 3);
}

TEST_F(EngineApiTest, TextAndUrlReachTheOtherSide) {
    startAll();
    answeredCall();
    iaxc_send_text("dzień dobry");
    iaxc_send_url("https://www.vocari.example/", 1);
    // The URL is sent after the text, so its arrival is taken as the point to check both. The
    // wait's result is not asserted; the EXPECTs below report any timeout.
    eventually([&] { return !server_->calls().at(0).urls.empty(); });
    // A single copy of the record, so both checks see the same state.
    const auto call = server_->calls().at(0);
    EXPECT_EQ(call.texts, std::vector<std::string>{"dzień dobry"});
    EXPECT_EQ(call.urls, std::vector<std::string>{"https://www.vocari.example/"});
    iaxc_dump_call();
}

TEST_F(EngineApiTest, FormatsFrameSizeAndSilenceShapeTheVoice) {
    startAll();
    // Frame sizes are in samples and thresholds in dB. bytes is the last voice payload: 160 A-law
    // samples make 160 bytes at one byte a sample, and 320 μ-law samples make 320. For iLBC, 160
    // samples round up to 240 (30 ms at 8 kHz), one 50-byte frame, and 320 round up to 480, two
    // frames or 100 bytes.
    struct Case {
        int preferred, allowed, frameSamples;
        float threshold;
        uint32_t format;
        size_t bytes;  // 0: no voice at all
    } cases[] = {
        {IAXC_FORMAT_ALAW, IAXC_FORMAT_ALAW, 160, -99.0f, IAXC_FORMAT_ALAW, 160},
        {IAXC_FORMAT_ULAW, IAXC_FORMAT_ULAW | IAXC_FORMAT_ALAW, 320, -99.0f, IAXC_FORMAT_ULAW, 320},
        // iLBC codes 30 ms at a time: the frame size rounds up to whole iLBC frames
        {IAXC_FORMAT_ILBC, IAXC_FORMAT_ILBC, 160, -99.0f, IAXC_FORMAT_ILBC, 50},
        {IAXC_FORMAT_ILBC, IAXC_FORMAT_ILBC | IAXC_FORMAT_ALAW, 320, -99.0f, IAXC_FORMAT_ILBC, 100},
        // the null device is silent, so any threshold above -99 dB sends nothing
        {IAXC_FORMAT_ALAW, IAXC_FORMAT_ALAW, 160, -60.0f, IAXC_FORMAT_ALAW, 0},
        {IAXC_FORMAT_ALAW, IAXC_FORMAT_ALAW, 160, 0.0f, IAXC_FORMAT_ALAW, 0},
    };
    // Every case places a new call, and the server keeps all of them, so case i's record is
    // calls().at(i). Each call must reach state 0 before the next case needs slot 0.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(i);
        iaxc_set_formats(c.preferred, c.allowed);
        iaxc_set_min_outgoing_framesize(c.frameSamples);
        iaxc_set_silence_threshold(c.threshold);
        // With the log cleared, waitForState sees only this case's states.
        EventLog::instance().clear();
        answeredCall();
        // 300 ms of the engine's clock, and the first voice where there is any.
        waitMediaTicks(15);
        // Only cases that expect voice wait for a frame. For silent cases, the fixed tick wait
        // above is the time voice had to appear.
        if (c.bytes != 0) eventually([&] { return server_->calls().at(i).voiceFramesIn > 0; });
        const auto call = server_->calls().at(i);
        EXPECT_EQ(call.format, c.format);
        EXPECT_EQ(call.lastVoiceBytes, c.bytes);
        // Voice frames arrive exactly when a payload size is expected.
        EXPECT_EQ(call.voiceFramesIn == 0, c.bytes == 0);
        iaxc_dump_call();
        ASSERT_TRUE(EventLog::instance().waitForState(
            0, [](int s) { return s == 0; }, ms(2000)));
    }
}

TEST_F(EngineApiTest, DiscardedOutputWritesSilence) {
    output_ = std::tmpfile();
    input_ = std::tmpfile();
    // 8000 samples (one second) of a square wave: 20 samples at +8000, then 20 at -8000. That is a
    // 200 Hz tone at 8 kHz, so the call carries voice the silence threshold lets through.
    for (int i = 0; i < 8000; ++i) {
        const int16_t s = static_cast<int16_t>(i % 40 < 20 ? 8000 : -8000);
        std::fwrite(&s, sizeof s, 1, input_);
    }
    // Rewound so the engine reads from the first sample.
    std::rewind(input_);
    iaxc_set_files(input_, output_);
    // 1 discards the call's sound, so the echo that returns must reach the file only as zeros.
    iaxc_set_audio_output(1);
    startAll({}, 2);
    answeredCall();
    waitMediaTicks(30);  // 600 ms of the call's sound, all of it thrown away
    iaxc_dump_call();
    const auto out = samplesOf(output_);
    // More than 3000 samples (375 ms) must have been written, so output did run, and every one of
    // them is zero.
    EXPECT_GT(out.size(), 3000u);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<long>(out.size()));
    EXPECT_GT(server_->calls().at(0).voiceFramesOut, 10);  // the echo did come back
}

}  // namespace
}  // namespace vocari::test
