// A server's side of a recorded call, replayed to the call state machine: the frames
// Asterisk sent to a client after ANSWER (its 0xff "stop sounds" control among them)
// must lead to played audio, not to a VNAK for every frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "codec/G711.h"
#include "protocol/Call.h"
#include "wire/IeList.h"

namespace vocari::iax {
namespace {

struct Packet {
    uint16_t sourcePort = 0;
    Bytes payload;  // the UDP payload
};

// A classic little-endian pcap of Ethernet frames carrying IPv4/UDP.
std::vector<Packet> readPcap(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Packet> packets;
    auto le32 = [&](size_t at) {
        return uint32_t{file[at]} | uint32_t{file[at + 1]} << 8 | uint32_t{file[at + 2]} << 16 |
               uint32_t{file[at + 3]} << 24;
    };
    if (file.size() < 24 || le32(0) != 0xa1b2c3d4u || le32(20) != 1) return packets;
    for (size_t at = 24; at + 16 <= file.size();) {
        const size_t length = le32(at + 8);
        const size_t data = at + 16;
        at = data + length;
        if (at > file.size() || length < 14 + 20 + 8) break;
        const size_t ip = data + 14;
        const size_t udp = ip + (file[ip] & 0x0f) * 4u;
        if (file[ip + 9] != 17 || udp + 8 > at) continue;
        Packet p;
        p.sourcePort = static_cast<uint16_t>(file[udp] << 8 | file[udp + 1]);
        p.payload.assign(file.begin() + static_cast<std::ptrdiff_t>(udp + 8),
                         file.begin() + static_cast<std::ptrdiff_t>(at));
        packets.push_back(std::move(p));
    }
    return packets;
}

struct Recorder : CallObserver {
    std::vector<CallState> states;
    void callStateChanged(const Call& call) override { states.push_back(call.state()); }
    void callText(const Call&, TextKind, const std::string&) override {}
    void callUrl(const Call&, UrlKind, const std::string&) override {}
};

TEST(Replay, AsteriskEchoCallAfterAnswerPlaysWithAtMostOneVnak) {
    const auto packets = readPcap(std::string(VOCARI_SOURCE_DIR) +
                                  "/engine/tests/data/asterisk-echo-call-alaw.pcap");
    ASSERT_EQ(packets.size(), 150u);

    // The client's call in the recording is the one whose NEW drew the AUTHREQ.
    constexpr uint16_t kRecordedClientCall = 24041;
    constexpr uint16_t kOurCall = 9;
    const Endpoint server{0x7f000001, 4569};
    std::vector<FullFrame> sent;
    const SendFn out = [&](const Endpoint&, const Bytes& data) {
        if (const auto d = parseDatagram(data); d.full) sent.push_back(*d.full);
    };
    Recorder recorder;
    Call call(0, recorder, RetryPolicy{});
    auto now = Clock::now();
    call.startOutgoing(kOurCall,
                       {"48600100200", "secret", "600", server, "", "", format::Alaw, format::Alaw},
                       now, out);

    Bytes voice;  // the payload Asterisk sent back
    int fromServer = 0;
    for (const auto& p : packets) {
        if (p.sourcePort != 4569 || p.payload.size() < 4) continue;
        Bytes data = p.payload;
        if (data[0] & 0x80) {
            const uint16_t destination = static_cast<uint16_t>((data[2] & 0x7f) << 8 | data[3]);
            if (destination != kRecordedClientCall) continue;  // the registration
            data[2] = static_cast<uint8_t>((data[2] & 0x80) | (kOurCall >> 8));
            data[3] = static_cast<uint8_t>(kOurCall & 0xff);
        }
        const Datagram d = parseDatagram(data);
        ++fromServer;
        now += Millis(1);
        if (d.full) {
            if (d.full->type == FrameType::Voice) voice = d.full->payload;
            call.onFrame(*d.full, now, out);
        } else if (d.mini) {
            call.onMini(*d.mini, now, out);
        }
    }
    ASSERT_GT(fromServer, 40);
    ASSERT_EQ(voice.size(), 160u);

    EXPECT_EQ(call.state(), CallState::Active | CallState::Outgoing | CallState::Complete);
    EXPECT_FALSE(call.ended());
    const auto vnaks = std::count_if(sent.begin(), sent.end(), [](const FullFrame& f) {
        return f.type == FrameType::Iax && f.subclass == cmd::Vnak;
    });
    EXPECT_LE(vnaks, 1);
    // Every frame of Asterisk's is acknowledged: its last one (the voice at sequence 4)
    // and all before it.
    EXPECT_EQ(call.session()->inSeq(), 5);

    // What Asterisk sent is what plays.
    std::vector<int16_t> expected(160);
    codec::alawDecode(voice, expected);
    std::vector<int16_t> played;
    std::vector<int16_t> tick(160);
    for (int i = 0; i < 50; ++i) {
        call.playout(tick);
        played.insert(played.end(), tick.begin(), tick.end());
    }
    const auto found = std::search(played.begin(), played.end(), expected.begin(), expected.end());
    EXPECT_NE(found, played.end()) << "the echoed voice never played";
}

}  // namespace
}  // namespace vocari::iax
