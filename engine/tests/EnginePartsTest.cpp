#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <numeric>
#include <string>
#include <vector>

#include "api/Transport.h"
#include "audio/DeviceBacklog.h"
#include "media/MediaClock.h"
#include "support/Eventually.h"

// The engine's transport, media clock and device buffers' depth, each on its own: no
// engine, no server.

namespace vocari::engine {
namespace {

using Received = std::vector<std::string>;

Received drain(Transport& t) {
    Received got;
    t.receive(
        [&](const uint8_t* data, size_t size, const iax::Endpoint&, Transport::Clock::time_point) {
            got.emplace_back(reinterpret_cast<const char*>(data), size);
        });
    return got;
}

iax::Bytes bytes(const std::string& text) { return iax::Bytes(text.begin(), text.end()); }

iax::Endpoint local(const Transport& t) { return iax::Endpoint{0x7f000001, t.port()}; }

TEST(TransportTest, ARoundSendsItsDatagramsTogetherAtItsEnd) {
    Transport a, b;
    ASSERT_TRUE(a.open(0));
    ASSERT_TRUE(b.open(0));
    ASSERT_NE(a.port(), b.port());

    a.beginRound({});
    a.send(local(b), bytes("one"));
    a.send(local(b), bytes("two"));
    // Loopback delivers at once, so anything sent early would be waiting already.
    EXPECT_FALSE(b.wait(0).readable);
    a.endRound();
    ASSERT_TRUE(b.wait(5000).readable);
    EXPECT_EQ(drain(b), (Received{"one", "two"}));

    // Outside a round (another thread's call) it leaves at once.
    a.send(local(b), bytes("now"));
    ASSERT_TRUE(b.wait(5000).readable);
    EXPECT_EQ(drain(b), (Received{"now"}));
}

// A datagram cut short could pass for a whole frame: one longer than the receive slot
// is dropped here, and one a byte too long arrives whole, for the parser to refuse.
TEST(TransportTest, NeverHandsOnADatagramCutShort) {
    Transport t;
    ASSERT_TRUE(t.open(0));
    const int raw = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(raw, 0);
    const sockaddr_in to = local(t).toSockaddr();
    const size_t sizes[] = {6000, iax::kMaxDatagram + 1, iax::kMaxDatagram};
    for (size_t size : sizes) {
        const std::vector<uint8_t> datagram(size, 'x');
        ASSERT_EQ(sendto(raw, datagram.data(), size, 0, reinterpret_cast<const sockaddr*>(&to),
                         sizeof to),
                  static_cast<ssize_t>(size));
    }
    close(raw);
    ASSERT_TRUE(t.wait(5000).readable);
    std::vector<size_t> got;
    for (const auto& d : drain(t)) got.push_back(d.size());
    EXPECT_EQ(got, (std::vector<size_t>{iax::kMaxDatagram + 1, iax::kMaxDatagram}));
}

// The network thread reads the socket at its media ticks, up to a tick after a
// datagram came: it is handled as of the kernel's arrival time, or every round trip
// measured and every arrival the jitter statistic sees would be off by that much.
TEST(TransportTest, ADatagramReadLateCarriesItsArrivalTime) {
    using namespace std::chrono_literals;
    Transport a, b;
    ASSERT_TRUE(a.open(0));
    ASSERT_TRUE(b.open(0));
    // The kernel turns its arrival stamps on a moment after the first socket asks for
    // them (until then it stamps at reading): a datagram or two may come before that.
    int tries = 0;
    const bool stamped = test::eventually([&] {
        ++tries;
        const auto sent = Transport::Clock::now();
        a.send(local(b), bytes("late"));
        if (!b.wait(5000).readable) return false;
        const auto seen = Transport::Clock::now();
        test::eventually([&] { return Transport::Clock::now() - seen > 50ms; });
        std::vector<Transport::Clock::time_point> arrivals;
        b.receive([&](const uint8_t*, size_t, const iax::Endpoint&,
                      Transport::Clock::time_point at) { arrivals.push_back(at); });
        // A little room for carrying the stamp from the wall clock over.
        return arrivals.size() == 1 && arrivals[0] >= sent - 2ms && arrivals[0] <= seen + 2ms;
    });
    EXPECT_TRUE(stamped) << tries << " datagrams, each stamped when read";
}

TEST(TransportTest, AWakeUpIsConsumedByTheRoundItStarts) {
    Transport t;
    ASSERT_TRUE(t.open(0));
    t.wake();
    const auto ready = t.wait(5000);
    EXPECT_TRUE(ready.woken);
    EXPECT_FALSE(ready.readable);
    t.beginRound(ready);
    t.endRound();
    // Left unread, the wake-up would keep the network thread spinning.
    EXPECT_FALSE(t.wait(0).woken);
}

int ownSends = 0;
ssize_t countingSend(int, const void*, size_t len, int, const sockaddr*, socklen_t) {
    ++ownSends;
    return static_cast<ssize_t>(len);
}

TEST(TransportTest, OwnSendFunctionCarriesEveryDatagramEvenInARound) {
    Transport a, b;
    ASSERT_TRUE(a.open(0));
    ASSERT_TRUE(b.open(0));
    a.setFunctions(&countingSend, nullptr);
    ownSends = 0;
    a.send(local(b), bytes("one"));
    a.beginRound({});
    a.send(local(b), bytes("two"));  // batching would bypass the caller's function
    a.endRound();
    EXPECT_EQ(ownSends, 2);
    EXPECT_FALSE(b.wait(0).readable);
}

}  // namespace
}  // namespace vocari::engine

namespace vocari::media {
namespace {

class FakeDevice : public audio::AudioBackend {
  public:
    std::vector<Device> devices() const override { return {}; }
    bool selectDevices(int, int, int) override { return true; }
    int inputDevice() const override { return 0; }
    int outputDevice() const override { return 0; }
    int ringDevice() const override { return 0; }
    void capture(std::span<int16_t> out) override {
        for (auto& s : out) s = next++;
    }
    void play(std::span<const int16_t> samples) override { played += samples.size(); }
    void setTalking(bool talking) override { talkingChanges.push_back(talking); }

    int16_t next = 0;
    size_t played = 0;
    std::vector<bool> talkingChanges;
};

// Frames of the call's codec gather from 20 ms ticks: at least the frame length asked
// for, in whole units of the codec (30 ms for iLBC), and nothing lost or repeated.
TEST(MediaClockTest, GathersWholeCodecFramesFromTicks) {
    struct Case {
        int minSamples;
        size_t unit;
        std::vector<int> sendsAtTicks;  // 1-based, over six ticks
        size_t frame;
    } cases[] = {
        {160, 160, {1, 2, 3, 4, 5, 6}, 160},
        {160, 240, {2, 3, 5, 6}, 240},  // 30 ms frames from 20 ms ticks
        {200, 160, {2, 4, 6}, 320},     // rounded up to whole ticks
        {320, 240, {3, 6}, 480},        // whole 30 ms frames, never 40 ms
        {2000, 160, {6}, 960},          // at most six ticks
        {0, 160, {1, 2, 3, 4, 5, 6}, 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minSamples);
        MediaClock clock;
        auto device = std::make_unique<FakeDevice>();
        clock.setDevice(std::move(device));
        clock.setMinFrameSamples(c.minSamples);
        std::vector<int> sentAt;
        int16_t expected = 0;
        for (int tick = 1; tick <= 6; ++tick) {
            int16_t mic[MediaClock::kTickSamples];
            clock.capture(mic);
            clock.gather(mic, c.unit, [&](std::span<const int16_t> frame) {
                sentAt.push_back(tick);
                EXPECT_EQ(frame.size(), c.frame);
                for (int16_t s : frame) ASSERT_EQ(s, expected++);
            });
        }
        EXPECT_EQ(sentAt, c.sendsAtTicks);
    }
}

TEST(MediaClockTest, SkipsAheadAfterAStallInsteadOfABurst) {
    MediaClock clock;
    const auto t0 = MediaClock::Clock::now();
    clock.restart(t0);
    EXPECT_TRUE(clock.due(t0));
    EXPECT_EQ(clock.advance(t0), 1);
    EXPECT_FALSE(clock.due(t0 + std::chrono::milliseconds(19)));
    // A little late: the next tick keeps the 20 ms grid.
    clock.advance(t0 + std::chrono::milliseconds(25));
    EXPECT_EQ(clock.nextTick(), t0 + std::chrono::milliseconds(40));
    EXPECT_EQ(clock.skipped(), 0);
    // Half a second stalled: one tick, then the next 20 ms on, not 25 ticks at once.
    const auto late = t0 + std::chrono::milliseconds(540);
    EXPECT_EQ(clock.advance(late), 3);
    EXPECT_EQ(clock.nextTick(), late + MediaClock::kTick);
    // The ticks due at 60..540 ms were passed over; the playout owes them.
    EXPECT_EQ(clock.skipped(), 25);
    // Stalled again, to between two ticks: the clock keeps its grid, or every stall
    // would leave the playout part of a tick further behind the wall clock.
    clock.advance(t0 + std::chrono::milliseconds(847));
    EXPECT_EQ(clock.skipped(), 14);  // those due at 580..840 ms
    EXPECT_EQ(clock.nextTick(), t0 + std::chrono::milliseconds(860));
}

TEST(MediaClockTest, TellsTheDeviceOnlyWhenSoundStartsOrStops) {
    MediaClock clock;
    auto owned = std::make_unique<FakeDevice>();
    FakeDevice& device = *owned;
    clock.setDevice(std::move(owned));
    clock.setActive(false);
    clock.setActive(true);
    clock.setActive(true);
    clock.setActive(false);
    EXPECT_EQ(device.talkingChanges, (std::vector<bool>{true, false}));
    int16_t speaker[MediaClock::kTickSamples] = {};
    clock.play(speaker);
    EXPECT_EQ(device.played, MediaClock::kTickSamples);
}

}  // namespace
}  // namespace vocari::media

namespace vocari::audio {
namespace {

// What waited in a device's ring at each tick, and what is dropped: only depth that
// went unused for a whole window, down to the spare, and nothing a dip proved needed.
TEST(DeviceBacklogTest, DropsOnlyWhatAWholeWindowLeftUnused) {
    struct Case {
        const char* what;
        std::vector<size_t> waiting;
        std::vector<size_t> drops;
    } cases[] = {
        {"a backlog from a late start goes, down to the spare",
         {900, 960, 940, 920, 100, 120, 110, 100},
         {0, 0, 0, 800, 0, 0, 0, 0}},
        {"a dip shows the depth was needed", {300, 90, 300, 300}, {0, 0, 0, 0}},
        {"a buffer at its spare keeps it", {100, 100, 100, 100}, {0, 0, 0, 0}},
        {"each window is judged on its own",
         {300, 90, 300, 300, 300, 310, 300, 320},
         {0, 0, 0, 0, 0, 0, 0, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceBacklog backlog(100, 4);
        std::vector<size_t> drops;
        for (size_t waiting : c.waiting) drops.push_back(backlog.excess(waiting));
        EXPECT_EQ(drops, c.drops);
    }
}

// A new stream starts a new window: the old stream's depth is no reason to cut the new one.
TEST(DeviceBacklogTest, ANewStreamStartsItsOwnWindow) {
    DeviceBacklog backlog(100, 4);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(backlog.excess(500), 0u);
    backlog.restart();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(backlog.excess(150), 0u);
    EXPECT_EQ(backlog.excess(150), 50u);
}

}  // namespace
}  // namespace vocari::audio
