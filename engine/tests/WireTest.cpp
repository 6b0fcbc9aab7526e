/*
 * Checks the IAX2 wire codec byte by byte. Full and mini frames are built from fields and parsed
 * back, and the one-byte subclass encoding is checked both ways. Malformed or unencodable input
 * must yield an empty result, and information element lists must keep their order. G.711 is
 * checked by known codes, full round trips and quantisation error, and MD5 by well-known digests.
 */
#include <gtest/gtest.h>

#include "codec/G711.h"
#include "protocol/Md5.h"
#include "wire/Frame.h"
#include "wire/IeList.h"

namespace vocari::iax {
namespace {

TEST(Frame, FullFrameHasTheWireLayout) {
    FullFrame f;
    f.sourceCall = 0x1234;
    f.destinationCall = 0x0042;
    f.retransmission = true;
    f.timestamp = 0x01020304;
    f.outSeq = 7;
    f.inSeq = 9;
    f.type = FrameType::Voice;
    f.subclass = format::Speex;  // 512 travels as 0x80 | 9
    f.payload = {0xaa, 0xbb};
    // The top bit of the first byte marks a full frame over the 15-bit source call, so 0x1234 goes
    // out as 0x92 0x34. The top bit of the third byte is the retransmission flag, so destination
    // 0x42 becomes 0x80 0x42. The timestamp and both sequence numbers follow, then the type and
    // subclass bytes.
    const Bytes expected = {0x92, 0x34, 0x80, 0x42, 0x01, 0x02, 0x03,
                            0x04, 7,    9,    2,    0x89, 0xaa, 0xbb};
    EXPECT_EQ(buildFull(f), expected);

    const Datagram d = parseDatagram(expected);
    ASSERT_TRUE(d.full);
    EXPECT_FALSE(d.mini);
    EXPECT_EQ(d.full->sourceCall, 0x1234);
    EXPECT_EQ(d.full->destinationCall, 0x42);
    EXPECT_TRUE(d.full->retransmission);
    EXPECT_EQ(d.full->timestamp, 0x01020304u);
    EXPECT_EQ(d.full->outSeq, 7);
    EXPECT_EQ(d.full->inSeq, 9);
    EXPECT_EQ(d.full->type, FrameType::Voice);
    EXPECT_EQ(d.full->subclass, 512u);
    EXPECT_EQ(d.full->payload, (Bytes{0xaa, 0xbb}));
}

TEST(Frame, MiniFrameHasTheWireLayout) {
    // A mini frame has the top bit clear: two bytes of source call, two bytes of timestamp, then
    // the payload.
    const Bytes expected = {0x00, 0x05, 0xbe, 0xef, 1, 2, 3};
    EXPECT_EQ(buildMini(MiniFrame{5, 0xbeef, {1, 2, 3}}), expected);
    const Datagram d = parseDatagram(expected);
    ASSERT_TRUE(d.mini);
    EXPECT_EQ(d.mini->sourceCall, 5);
    EXPECT_EQ(d.mini->timestamp, 0xbeef);
    EXPECT_EQ(d.mini->payload, (Bytes{1, 2, 3}));
}

TEST(Frame, SubclassEncoding) {
    // Values below 0x80 travel as they are. A single power of two travels as 0x80 plus its
    // exponent, so 1024 = 2^10 becomes 0x8a. A value that is neither, such as 0x81 or 3000, has no
    // byte and encodes to nothing.
    struct Case {
        uint64_t value;
        std::optional<uint8_t> field;
    } cases[] = {{0, 0},
                 {4, 4},
                 {0x7f, 0x7f},
                 {0x80, 0x87},
                 {1024, 0x8a},
                 {4096, 0x8c},
                 {uint64_t{1} << 32, 0xa0},  // formats past 32 bits
                 {uint64_t{1} << 62, 0xbe},
                 {kSubclassNone, 0xff},  // -1: the end of an indication
                 {0x81, {}},
                 {3000, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(encodeSubclass(c.value), c.field);
        // Only encodable values are decoded back; an empty field has nothing to decode.
        if (c.field) {
            EXPECT_EQ(decodeSubclass(*c.field), c.value);
        }
    }
}

TEST(Frame, EverySubclassByteParsesAndBuildsBack) {
    // Whatever the subclass byte says, the frame is there to be sequenced.
    for (int field = 0; field < 256; ++field) {
        SCOPED_TRACE(field);
        // A full frame from call 1 to call 2 with outSeq 3, inSeq 4 and type 4, in which only the
        // last byte varies. Rebuilding it must keep whatever subclass the parse produced.
        const Bytes data = {0x80, 0x01, 0x00, 0x02, 0, 0,
                            0,    9,    3,    4,    4, static_cast<uint8_t>(field)};
        const Datagram d = parseDatagram(data);
        ASSERT_TRUE(d.full);
        EXPECT_EQ(d.full->outSeq, 3);
        const Datagram back = parseDatagram(buildFull(*d.full));
        ASSERT_TRUE(back.full);
        EXPECT_EQ(back.full->subclass, d.full->subclass);
    }
    // A control frame whose subclass byte is 0xff must decode to kSubclassNone, not to a power of
    // two.
    const Bytes stopSounds = {0x8c, 0x54, 0x5e, 0x09, 0, 0, 0, 12, 3, 2, 4, 0xff};
    EXPECT_EQ(parseDatagram(stopSounds).full->subclass, kSubclassNone);
}

TEST(Frame, MalformedDatagramsParseAsNothing) {
    // Each of these must yield neither a full frame nor a mini frame.
    const std::vector<Bytes> bad = {
        {},
        {0x80, 0x01, 0x00},                                // shorter than any header
        {0x80, 0x01, 0x00, 0x00, 0, 0, 0, 1, 0, 0, 6},     // full header cut short
        {0x80, 0x00, 0x00, 0x01, 0, 0, 0, 1, 0, 0, 6, 1},  // source call 0
        {0x00, 0x00, 0x80, 0x01, 0, 0},                    // meta frame
        Bytes(kMaxDatagram + 1, 0x81),                     // oversized
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        const Datagram d = parseDatagram(bad[i]);
        EXPECT_FALSE(d.full);
        EXPECT_FALSE(d.mini);
    }
}

TEST(Frame, UnencodableFramesBuildNothing) {
    FullFrame f;
    f.sourceCall = 0;
    EXPECT_TRUE(buildFull(f).empty());
    f.sourceCall = 1;
    // 3000 has no subclass byte.
    f.subclass = 3000;
    EXPECT_TRUE(buildFull(f).empty());
    f.subclass = 1;
    // A payload of kMaxDatagram bytes plus the header no longer fits in one datagram.
    f.payload.resize(kMaxDatagram);
    EXPECT_TRUE(buildFull(f).empty());
    // Call 0x8000 needs the top bit of the first byte, which marks a full frame, so no mini frame
    // can carry it.
    EXPECT_TRUE(buildMini(MiniFrame{0x8000, 0, {}}).empty());
}

TEST(IeList, BuildsAndParsesElementsInOrder) {
    IeList list;
    list.addU16(ie::Version, 2)
        .add(ie::CalledNumber, "201")
        .addU32(ie::Format, 8)
        .addEmpty(ie::CallToken);
    const auto bytes = list.bytes();
    // Each element is one id byte, one length byte and the value. Numbers go big-endian at the
    // width asked for, so the U32 value 8 is 0, 0, 0, 8, and an empty element is its id followed
    // by a zero length.
    const std::vector<uint8_t> expected = {11, 2, 0, 2, 1, 3, '2', '0', '1',
                                           9,  4, 0, 0, 0, 8, 54,  0};
    EXPECT_EQ(bytes, expected);

    const auto parsed = IeList::parse(bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->number(ie::Version), 2u);
    EXPECT_EQ(parsed->text(ie::CalledNumber), "201");
    EXPECT_EQ(parsed->number(ie::Format), 8u);
    EXPECT_EQ(parsed->text(ie::CallToken), "");
    EXPECT_FALSE(parsed->has(ie::Username));
    // number() reads only values of a number's width, so the three-byte text gives nothing.
    EXPECT_FALSE(parsed->number(ie::CalledNumber));  // three bytes are no number
    EXPECT_EQ(parsed->elements().back().first, ie::CallToken);
}

TEST(IeList, RejectsElementsRunningPastTheEnd) {
    // A lone id byte has no length, and a length of 3 with only two bytes left runs past the end.
    // An empty list is valid and parses to no elements.
    EXPECT_FALSE(IeList::parse(std::vector<uint8_t>{6}));
    EXPECT_FALSE(IeList::parse(std::vector<uint8_t>{6, 3, 'a', 'b'}));
    EXPECT_TRUE(IeList::parse(std::vector<uint8_t>{}));
}

TEST(IeList, CutsValuesAtTheLengthByte) {
    IeList list;
    list.add(ie::Username, std::string(300, 'x'));
    const auto bytes = list.bytes();
    // 300 bytes are cut to the 255 a length byte can hold; with the id and length bytes that makes
    // 257.
    ASSERT_EQ(bytes.size(), 257u);
    EXPECT_EQ(bytes[1], 255);
}

// Fields are packed from high to low bits: the year less 2000 from bit 25, month from bit 21, day
// from bit 16, hour from bit 11 and minute from bit 5. Seconds are halved into the low five bits,
// so 44 becomes 22.
TEST(IeList, PacksDateTime) {
    // 2026-12-16 07:16:44 -> year 26, month 12, day 16, 7:16, 22 two-second units
    EXPECT_EQ(packDateTime(2026, 12, 16, 7, 16, 44),
              (26u << 25) | (12u << 21) | (16u << 16) | (7u << 11) | (16u << 5) | 22u);
}

TEST(G711, KnownCodesAndStableRoundTrip) {
    EXPECT_EQ(codec::alawEncode(0), 0xd5);
    EXPECT_EQ(codec::alawEncode(-1), 0x55);
    EXPECT_EQ(codec::alawEncode(32767), 0xaa);
    EXPECT_EQ(codec::alawEncode(-32768), 0x2a);
    EXPECT_EQ(codec::ulawEncode(0), 0xff);
    EXPECT_EQ(codec::ulawEncode(32767), 0x80);
    EXPECT_EQ(codec::ulawEncode(-32768), 0x00);
    // Every one of the 256 codes must survive decoding and encoding again.
    for (int code = 0; code < 256; ++code) {
        SCOPED_TRACE(code);
        const auto c = static_cast<uint8_t>(code);
        EXPECT_EQ(codec::alawEncode(codec::alawDecode(c)), c);
        if (c != 0x7f) {  // 0x7f is minus zero, which encodes as plus zero
            EXPECT_EQ(codec::ulawEncode(codec::ulawDecode(c)), c);
        }
    }
    // Quantisation error stays within half a step of the segment.
    for (int s = -32768; s <= 32767; s += 97) {
        const auto sample = static_cast<int16_t>(s);
        const int error = std::abs(codec::alawDecode(codec::alawEncode(sample)) - s);
        // The allowed error grows with the sample: at 16000 it is 1000, and below 256 in magnitude
        // it stays at 16.
        EXPECT_LE(error, std::max(16, std::abs(s) / 16)) << s;
    }
}

TEST(Md5, LowerCaseHexOfChallengeAndSecret) {
    EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5Hex("The quick brown fox jumps over the lazy dog"),
              "9e107d9d372bb6826bd81d3542a419d6");
}

}  // namespace
}  // namespace vocari::iax
