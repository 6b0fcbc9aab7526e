// Encrypted calls against the local server: what the wire shows of them, read by a
// decryption written here from the frame layout alone; echo calls through key changes
// with every codec; and a server that demands encryption or does without it.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/EngineHarness.h"
#include "support/Eventually.h"
#include "support/Signals.h"
#include "support/TestSupport.h"
#include "support/WireCapture.h"

namespace vocari::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Key = std::array<uint8_t, 16>;
using Encryption = testbed::UserStore::Encryption;

// --- An independent reading of the wire -------------------------------------------
// Frame offsets: a full frame's header is 12 bytes (type at 10, subclass at 11), a mini
// frame's 4. Encrypted, the first 4 (full) or 2 (mini) bytes stay clear; the rest is
// AES-128 in chained blocks from a zero vector over 16-31 bytes of padding, whose
// length less 16 is the low nibble of the first block's last byte.

Key md5(const std::string& text) {
    Key out{};
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), out.data(), &length, EVP_md5(), nullptr);
    return out;
}

// Single blocks through the bare cipher; the chaining is done here by hand.
std::optional<Bytes> decryptDatagram(const Bytes& d, const Key& key) {
    const size_t clear = (d.at(0) & 0x80) ? 4 : 2;
    if (d.size() < clear + 16 || (d.size() - clear) % 16 != 0) return std::nullopt;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes plain;
    uint8_t previous[16] = {};
    for (size_t at = clear; at < d.size(); at += 16) {
        uint8_t block[16];
        int n = 0;
        EVP_DecryptUpdate(ctx, block, &n, d.data() + at, 16);
        for (int i = 0; i < 16; ++i) plain.push_back(block[i] ^ previous[i]);
        std::copy(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at) + 16,
                  previous);
    }
    EVP_CIPHER_CTX_free(ctx);
    const size_t padding = 16 + (plain[15] & 0x0f);
    if (plain.size() < padding) return std::nullopt;
    Bytes out(d.begin(), d.begin() + static_cast<long>(clear));
    out.insert(out.end(), plain.begin() + static_cast<long>(padding), plain.end());
    return out;
}

// The value of the first information element `type` of an IAX frame.
std::optional<Bytes> element(const Bytes& frame, uint8_t type) {
    for (size_t at = 12; at + 2 <= frame.size();) {
        const size_t length = frame[at + 1];
        if (at + 2 + length > frame.size()) return std::nullopt;
        if (frame[at] == type)
            return Bytes(frame.begin() + static_cast<long>(at) + 2,
                         frame.begin() + static_cast<long>(at + 2 + length));
        at += 2 + length;
    }
    return std::nullopt;
}

bool isFull(const Bytes& d) { return !d.empty() && (d[0] & 0x80); }
bool isCommand(const Bytes& d, uint8_t command) {
    return isFull(d) && d.size() >= 12 && d[10] == 6 && d[11] == command;
}

// A full frame of a known type, or a mini frame with a stamp.
bool plausible(const Bytes& frame) {
    if (!isFull(frame)) return frame.size() >= 4;
    return frame.size() >= 12 && frame[10] >= 1 && frame[10] <= 12;
}

struct Packet {
    bool fromServer = false;
    Bytes raw;
    Bytes clear;  // as read here: decrypted when the call was encrypted
};

// What a capture of one call shows, read here: every datagram after the server's
// AUTHREQ decrypted with the key of its direction (the client's stays MD5(challenge +
// secret); the server's changes at each RTKEY it sends).
struct Reading {
    std::vector<Packet> afterAuth;
    Bytes newFrame;  // the NEW, as it travelled
    int undecryptable = 0;
    int rotations = 0;
};

Reading readCall(const std::vector<Packet>& packets, bool encrypted, const std::string& secret) {
    Reading r;
    std::optional<Key> clientKey, serverKey, previousServerKey;
    bool authSeen = false;
    for (const auto& p : packets) {
        if (!authSeen) {
            if (!p.fromServer && isCommand(p.raw, 1)) r.newFrame = p.raw;
            if (p.fromServer && isCommand(p.raw, 8)) {
                authSeen = true;
                const auto challenge = element(p.raw, 15);
                if (encrypted && challenge) {
                    clientKey = md5(std::string(challenge->begin(), challenge->end()) + secret);
                    serverKey = clientKey;
                }
            }
            continue;
        }
        Packet q = p;
        if (encrypted) {
            // A frame the server repeats keeps the key it first went out with.
            auto opened = decryptDatagram(p.raw, p.fromServer ? *serverKey : *clientKey);
            if (p.fromServer && previousServerKey && (!opened || !plausible(*opened)))
                opened = decryptDatagram(p.raw, *previousServerKey);
            if (!opened || !plausible(*opened)) {
                // Kept, unread, so its raw bytes are searched all the same.
                ++r.undecryptable;
                r.afterAuth.push_back(std::move(q));
                continue;
            }
            q.clear = *opened;
            if (p.fromServer && isCommand(q.clear, 39)) {
                const auto next = element(q.clear, 15);
                if (next && next->size() == 16) {
                    previousServerKey = serverKey;
                    std::copy(next->begin(), next->end(), serverKey->begin());
                    ++r.rotations;
                }
            }
        } else {
            q.clear = p.raw;
        }
        r.afterAuth.push_back(std::move(q));
    }
    return r;
}

bool contains(const Bytes& hay, const Bytes& needle) {
    return !needle.empty() &&
           std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// How many datagrams after the authentication show, readable in their raw bytes, a
// DTMF frame of the call, the text, or a voice payload (the call's own, as read here,
// and those of a clear run of the same call).
struct Exposure {
    int dtmf = 0, text = 0, voice = 0;
};

Exposure exposure(const Reading& r, const std::string& text, const std::set<Bytes>& clearVoice) {
    std::vector<Bytes> dtmf;
    std::set<Bytes> voice = clearVoice;
    for (const auto& p : r.afterAuth) {
        const Bytes& c = p.clear;
        if (isFull(c) && c.size() >= 12 && c[10] == 1) dtmf.push_back(c);
        if (isFull(c) && c.size() > 12 && c[10] == 2) voice.insert(Bytes(c.begin() + 12, c.end()));
        if (!isFull(c) && c.size() > 4) voice.insert(Bytes(c.begin() + 4, c.end()));
    }
    const Bytes textBytes(text.begin(), text.end());
    Exposure e;
    for (const auto& p : r.afterAuth) {
        if (std::any_of(dtmf.begin(), dtmf.end(),
                        [&](const Bytes& n) { return contains(p.raw, n); }))
            ++e.dtmf;
        if (contains(p.raw, textBytes)) ++e.text;
        if (std::any_of(voice.begin(), voice.end(),
                        [&](const Bytes& n) { return contains(p.raw, n); }))
            ++e.voice;
    }
    return e;
}

std::string digitsOf(const Reading& r) {
    std::string out;
    for (const auto& p : r.afterAuth)
        if (!p.fromServer && isFull(p.clear) && p.clear.size() >= 12 && p.clear[10] == 1 &&
            !(p.clear[2] & 0x80))
            out.push_back(static_cast<char>(p.clear[11]));
    return out;
}

Bytes fromHex(const std::string& text) {
    Bytes out;
    std::string hex;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(c);
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

class EncryptedCallTest : public EngineTest {
  protected:
    void TearDown() override {
        EngineTest::TearDown();
        unsetenv("VOCARI_IAX_NO_ENCRYPTION");
        if (input_) std::fclose(input_);
        if (output_) std::fclose(output_);
    }

    void setEncryption(Encryption setting) {
        auto user = users_.find(kUser);
        ASSERT_TRUE(user);
        user->encryption = setting;
        users_.add(*user);
    }

    void useFiles(const std::vector<int16_t>& sent) {
        if (input_) std::fclose(input_);
        if (output_) std::fclose(output_);
        input_ = writeRaw(sent);
        output_ = std::tmpfile();
        iaxc_set_files(input_, output_);
    }

    testbed::IaxServer::CallRecord lastRecord() const { return server_->calls().back(); }

    bool waitEnded() {
        return EventLog::instance().waitForState(
            0, [](int s) { return s == 0; }, ms(5000));
    }

    FILE* input_ = nullptr;
    FILE* output_ = nullptr;
};

// A 400 Hz tone repeats every 20 samples, so every 20 ms A-law frame of it is the same
// bytes in any run: the clear run's payloads are what the encrypted run would show if
// its voice leaked.
std::vector<int16_t> tone(size_t seconds) {
    std::vector<int16_t> out(seconds * kSampleRate);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 400.0 * double(i) / kSampleRate));
    return out;
}

TEST_F(EncryptedCallTest, CaptureShowsNothingOfTheCallAfterTheChallenge) {
    const std::string tshark = findTshark();
    if (tshark.empty()) GTEST_SKIP() << "tshark is not installed; the wire cannot be captured";
    testbed::IaxServer::Options options;
    options.keyRotateMs = 700;
    startAll(options, 2);
    iaxc_set_formats(IAXC_FORMAT_ALAW, IAXC_FORMAT_ALAW);
    iaxc_set_filters(0);
    const std::string text = "PIN 2468, account 13579";
    const std::string digits = "4711#";

    // The same call in clear, then encrypted with key rotation.
    auto run = [&](Encryption setting) {
        setEncryption(setting);
        useFiles(tone(10));
        TempDir dir;
        Capture capture(tshark, server_->port(), dir.path().string());
        capture.start();
        EventLog::instance().clear();
        EXPECT_EQ(iaxc_call(dial("201").c_str()), 0);
        EXPECT_TRUE(EventLog::instance().waitForState(
            0, [](int s) { return s & IAXC_CALL_STATE_COMPLETE; }, ms(15000)));
        EXPECT_TRUE(eventually([&] { return lastRecord().voiceFramesOut >= 40; }));
        for (char d : digits) iaxc_send_dtmf(d);
        iaxc_send_text(text.c_str());
        EXPECT_TRUE(eventually([&] {
            const auto rec = lastRecord();
            return rec.digits == digits && !rec.texts.empty() &&
                   (setting == Encryption::Off || rec.keyRotations >= 3);
        }));
        iaxc_dump_call();
        EXPECT_TRUE(waitEnded());
        capture.stop();
        std::vector<Packet> packets;
        const std::string serverPort = std::to_string(server_->port());
        for (const auto& row : capture.decode({"udp.srcport", "udp.payload"}))
            packets.push_back({row[0] == serverPort, fromHex(row[1]), {}});
        return packets;
    };

    const auto clearPackets = run(Encryption::Off);
    const auto encryptedPackets = run(Encryption::Aes128KeyRotate);
    ASSERT_EQ(server_->calls().size(), 2u);
    EXPECT_FALSE(server_->calls()[0].encrypted);
    EXPECT_TRUE(server_->calls()[1].encrypted);

    const Reading clear = readCall(clearPackets, false, kSecret);
    const Reading encrypted = readCall(encryptedPackets, true, kSecret);
    std::set<Bytes> clearVoice;
    for (const auto& p : clear.afterAuth) {
        const Bytes& c = p.clear;
        if (isFull(c) && c.size() > 12 && c[10] == 2)
            clearVoice.insert(Bytes(c.begin() + 12, c.end()));
        if (!isFull(c) && c.size() > 4) clearVoice.insert(Bytes(c.begin() + 4, c.end()));
    }
    ASSERT_FALSE(clearVoice.empty());

    // Read independently, the encrypted capture is the whole call: every datagram
    // opens, the key changes were followed, and the digits are there in order.
    EXPECT_EQ(encrypted.undecryptable, 0);
    EXPECT_GE(encrypted.rotations, 3);
    EXPECT_EQ(digitsOf(encrypted), digits);
    EXPECT_EQ(digitsOf(clear), digits);
    EXPECT_GT(encrypted.afterAuth.size(), 100u);

    // The check finds the call in the clear capture...
    const Exposure inClear = exposure(clear, text, clearVoice);
    EXPECT_GT(inClear.dtmf, 0);
    EXPECT_GT(inClear.text, 0);
    EXPECT_GT(inClear.voice, 50);
    // ...and nothing of it in the encrypted one.
    const Exposure inEncrypted = exposure(encrypted, text, clearVoice);
    EXPECT_EQ(inEncrypted.dtmf, 0);
    EXPECT_EQ(inEncrypted.text, 0);
    EXPECT_EQ(inEncrypted.voice, 0);
    std::printf(
        "capture check, datagrams after the challenge showing DTMF/text/voice: "
        "clear call %d/%d/%d of %zu, encrypted call %d/%d/%d of %zu\n",
        inClear.dtmf, inClear.text, inClear.voice, clear.afterAuth.size(), inEncrypted.dtmf,
        inEncrypted.text, inEncrypted.voice, encrypted.afterAuth.size());

    // By the protocol's design the NEW travels in clear: the dialled number is visible.
    ASSERT_FALSE(encrypted.newFrame.empty());
    EXPECT_EQ(element(encrypted.newFrame, 1), (Bytes{'2', '0', '1'}));
}

// Echo calls through several key changes with each codec sound as good as clear ones
// (the clear echo tests' thresholds), with nothing dropped for failing to decrypt.
TEST_F(EncryptedCallTest, EchoThroughKeyChangesWithEachCodec) {
    struct Case {
        int format;
        const char* name;
        double minCorrelation;
    } cases[] = {
        {IAXC_FORMAT_ALAW, "alaw", 0.9},
        {IAXC_FORMAT_GSM, "gsm", 0.75},
        {IAXC_FORMAT_SPEEX, "speex", 0.7},
        {IAXC_FORMAT_ILBC, "ilbc", 0.75},
    };
    testbed::IaxServer::Options options;
    options.keyRotateMs = 1200;
    startAll(options, 2);
    setEncryption(Encryption::Aes128KeyRotate);
    const auto sent = speechLike(4, 11, 1.7, 0.15);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useFiles(sent);
        iaxc_set_formats(c.format, c.format);
        if (c.format == IAXC_FORMAT_SPEEX) iaxc_set_speex_settings(1, -1.0f, -1, 0, 5000, 3);
        EventLog::instance().clear();
        ASSERT_EQ(iaxc_call(dial("201").c_str()), 0);
        ASSERT_TRUE(EventLog::instance().waitForState(
            0, [](int s) { return s & IAXC_CALL_STATE_COMPLETE; }, ms(15000)));
        // Longer than three key periods, and the whole signal echoed.
        const int frameMs = c.format == IAXC_FORMAT_ILBC ? 30 : 20;
        EXPECT_TRUE(eventually([&] {
            const auto record = lastRecord();
            return record.keyRotations >= 4 && record.voiceFramesOut >= 4600 / frameMs;
        }));
        int undecryptable = -1;
        EXPECT_EQ(iaxc_get_call_encrypted(0, &undecryptable), 1);
        EXPECT_EQ(undecryptable, 0);
        iaxc_dump_call();
        ASSERT_TRUE(waitEnded());

        const auto record = lastRecord();
        EXPECT_TRUE(record.encrypted);
        EXPECT_EQ(record.format, static_cast<uint32_t>(c.format));
        EXPECT_EQ(record.undecryptable, 0);
        EXPECT_EQ(record.vnaksIn + record.vnaksOut, 0);
        const auto received = readRaw(output_);
        ASSERT_GT(received.size(), 3 * kSampleRate);
        EXPECT_GE(meanEnvelopeCorrelation(sent, received, kSampleRate, 3), c.minCorrelation);
    }
}

// Which calls a user's setting lets through, and how each looks to the engine.
TEST_F(EncryptedCallTest, ServerSettingDecidesBetweenClearEncryptedAndRefused) {
    struct Case {
        const char* name;
        Encryption setting;
        const char* number;
        bool connects;
        int encrypted;        // iaxc_get_call_encrypted while connected
        bool rotates;         // the server changes its key once voice flows
        const char* refusal;  // the text the engine reports when refused
    } cases[] = {
        {"clear server, echo", Encryption::Off, "201", true, 0, false, ""},
        {"clear call to the encrypted-only echo", Encryption::Off, "202", false, 0, false,
         "Encryption required"},
        {"aes128 without rotation", Encryption::Aes128, "202", true, 1, false, ""},
        {"forced, client offers", Encryption::Forced, "202", true, 1, true, ""},
    };
    startAll();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setEncryption(c.setting);
        useFiles(tone(2));
        EventLog::instance().clear();
        ASSERT_EQ(iaxc_call(dial(c.number).c_str()), 0);
        if (c.connects) {
            ASSERT_TRUE(EventLog::instance().waitForState(
                0, [](int s) { return s & IAXC_CALL_STATE_COMPLETE; }, ms(15000)));
            EXPECT_EQ(iaxc_get_call_encrypted(0, nullptr), c.encrypted);
            // The first echoed frame is where a rotating server sends its first new key.
            EXPECT_TRUE(eventually([&] { return lastRecord().voiceFramesOut > 0; }));
            EXPECT_EQ(lastRecord().keyRotations > 0, c.rotates);
            iaxc_dump_call();
        } else {
            EXPECT_TRUE(eventually([&] {
                const auto texts = EventLog::instance().texts();
                return std::find(texts.begin(), texts.end(), c.refusal) != texts.end();
            }));
        }
        ASSERT_TRUE(waitEnded());
        EXPECT_EQ(lastRecord().encrypted, c.encrypted == 1);
    }
}

// A server that demands encryption refuses an engine that does not offer it, with
// chan_iax2's cause, and the call fails rather than going on in clear.
TEST_F(EncryptedCallTest, ForcedServerRefusesAClientThatDoesNotOffer) {
    setenv("VOCARI_IAX_NO_ENCRYPTION", "1", 1);
    startAll();
    setEncryption(Encryption::Forced);
    ASSERT_EQ(iaxc_call(dial("201").c_str()), 0);
    EXPECT_TRUE(eventually([] {
        const auto texts = EventLog::instance().texts();
        return std::find(texts.begin(), texts.end(), "No authority found") != texts.end();
    }));
    ASSERT_TRUE(waitEnded());
    for (int state : EventLog::instance().states(0)) EXPECT_FALSE(state & IAXC_CALL_STATE_COMPLETE);
    int cause = -1;
    for (const auto& e : EventLog::instance().events())
        if (e.type == IAXC_EVENT_STATE && e.ev.call.callNo == 0 && e.ev.call.state == 0)
            cause = e.ev.call.cause;
    EXPECT_EQ(cause, 50);  // Q.850 "facility not subscribed", as chan_iax2 sends it
    EXPECT_TRUE(server_->calls().empty());  // nothing was routed, nothing billed
}

}  // namespace
}  // namespace vocari::test
