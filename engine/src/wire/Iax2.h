/*
 * Numbers of the IAX2 wire protocol shared by the frame parser and builder, the
 * information-element list and the cipher: header sizes, the frame type byte, subclass values per
 * frame type, element type bytes, authentication and encryption method bits, voice format bits and
 * Q.850 causes. A full frame's subclass is read against the namespace of its type: cmd for Iax
 * frames, control for Control and html for Html. The only logic is isUnsequenced, which picks out
 * the commands that take no sequence number of their own.
 */
#pragma once

#include <cstdint>

// The numbers of the IAX2 wire protocol that this engine and the local server use.
namespace vocari::iax {

inline constexpr uint16_t kDefaultPort = 4569;
// FrameCipher keeps the first 4 of these bytes (the call numbers) in clear and rejects a decrypted
// full frame shorter than this.
inline constexpr int kFullHeaderSize = 12;
// FrameCipher::encrypt returns nothing for a datagram shorter than this, and in a mini frame only
// the first 2 bytes stay clear.
inline constexpr int kMiniHeaderSize = 4;
// Larger datagrams are never produced and are dropped on receipt.
inline constexpr int kMaxDatagram = 4096;

enum class FrameType : uint8_t {
    DtmfEnd = 1,
    Voice = 2,
    Video = 3,
    Control = 4,
    Null = 5,
    Iax = 6,
    Text = 7,
    Image = 8,
    Html = 9,
    Cng = 10,
    DtmfBegin = 12,
};

// The subclass -1, which travels as 0xff: a CONTROL frame that ends an indication
// (sent by servers right after ANSWER).
inline constexpr uint64_t kSubclassNone = ~uint64_t{0};

namespace cmd {
// Values below 0x80 travel as themselves in the one-byte subclass field, so each of these fits
// unchanged.
inline constexpr uint32_t New = 1;
inline constexpr uint32_t Ping = 2;
inline constexpr uint32_t Pong = 3;
inline constexpr uint32_t Ack = 4;
inline constexpr uint32_t Hangup = 5;
inline constexpr uint32_t Reject = 6;
inline constexpr uint32_t Accept = 7;
inline constexpr uint32_t AuthReq = 8;
inline constexpr uint32_t AuthRep = 9;
inline constexpr uint32_t Inval = 10;
inline constexpr uint32_t LagRq = 11;
inline constexpr uint32_t LagRp = 12;
inline constexpr uint32_t RegReq = 13;
inline constexpr uint32_t RegAuth = 14;
inline constexpr uint32_t RegAck = 15;
inline constexpr uint32_t RegRej = 16;
inline constexpr uint32_t RegRel = 17;
inline constexpr uint32_t Vnak = 18;
inline constexpr uint32_t TxReq = 22;
inline constexpr uint32_t TxCnt = 23;
inline constexpr uint32_t TxAcc = 24;
inline constexpr uint32_t TxRej = 27;
inline constexpr uint32_t Quelch = 28;
inline constexpr uint32_t Unquelch = 29;
inline constexpr uint32_t Poke = 30;
inline constexpr uint32_t Unsupport = 33;
inline constexpr uint32_t Transfer = 34;
inline constexpr uint32_t Provision = 35;
inline constexpr uint32_t FwDownload = 36;
inline constexpr uint32_t FwData = 37;
inline constexpr uint32_t TxMedia = 38;
inline constexpr uint32_t RtKey = 39;
inline constexpr uint32_t CallToken = 40;
}  // namespace cmd

namespace control {
// kSubclassNone on a Control frame ends an indication rather than naming one of these.
inline constexpr uint32_t Hangup = 1;
inline constexpr uint32_t Ringing = 3;
inline constexpr uint32_t Answer = 4;
inline constexpr uint32_t Busy = 5;
inline constexpr uint32_t Congestion = 8;
inline constexpr uint32_t Progress = 14;
inline constexpr uint32_t Proceeding = 15;
inline constexpr uint32_t Hold = 16;
inline constexpr uint32_t Unhold = 17;
inline constexpr uint32_t SrcUpdate = 20;
}  // namespace control

namespace html {
inline constexpr uint32_t Url = 1;
inline constexpr uint32_t LoadComplete = 16;
inline constexpr uint32_t LinkUrl = 18;
inline constexpr uint32_t Unlink = 19;
inline constexpr uint32_t LinkReject = 20;
}  // namespace html

namespace ie {
// The type byte that opens each element IeList writes or parses; the length byte follows it.
inline constexpr uint8_t CalledNumber = 1;
inline constexpr uint8_t CallingNumber = 2;
inline constexpr uint8_t CallingAni = 3;
inline constexpr uint8_t CallingName = 4;
inline constexpr uint8_t CalledContext = 5;
inline constexpr uint8_t Username = 6;
inline constexpr uint8_t Password = 7;
inline constexpr uint8_t Capability = 8;
inline constexpr uint8_t Format = 9;
inline constexpr uint8_t Language = 10;
inline constexpr uint8_t Version = 11;
inline constexpr uint8_t AuthMethods = 14;
inline constexpr uint8_t Challenge = 15;
inline constexpr uint8_t Md5Result = 16;
inline constexpr uint8_t ApparentAddr = 18;
inline constexpr uint8_t Refresh = 19;
inline constexpr uint8_t Cause = 22;
inline constexpr uint8_t IaxUnknown = 23;
inline constexpr uint8_t MsgCount = 24;
inline constexpr uint8_t DateTime = 31;
inline constexpr uint8_t CauseCode = 42;
inline constexpr uint8_t Encryption = 43;
inline constexpr uint8_t CodecPrefs = 45;
inline constexpr uint8_t RrJitter = 46;
inline constexpr uint8_t RrLoss = 47;
inline constexpr uint8_t RrPackets = 48;
inline constexpr uint8_t RrDelay = 49;
inline constexpr uint8_t RrDropped = 50;
inline constexpr uint8_t RrOutOfOrder = 51;
inline constexpr uint8_t CallToken = 54;
inline constexpr uint8_t Capability2 = 55;
inline constexpr uint8_t Format2 = 56;
}  // namespace ie

namespace auth {
// Distinct powers of two, so several methods can be offered as one OR-ed value.
inline constexpr uint16_t Plaintext = 1;
inline constexpr uint16_t Md5 = 2;
inline constexpr uint16_t Rsa = 4;
}  // namespace auth

// The ENCRYPTION element's method bits.
namespace encrypt {
// Low and top bits of a 16-bit value, so both can be set at once.
inline constexpr uint16_t Aes128 = 1;
inline constexpr uint16_t KeyRotate = 0x8000;
}  // namespace encrypt

namespace format {
// Each format is a single bit, so a set of formats is their OR. As a voice subclass, a power of
// two from 0x80 up is spelled 0x80 | log2, so Speex (512, log2 9) travels as 0x89 and Ilbc as
// 0x8a, while Gsm, Ulaw and Alaw stay below 0x80 and travel as themselves.
inline constexpr uint32_t Gsm = 2;
inline constexpr uint32_t Ulaw = 4;
inline constexpr uint32_t Alaw = 8;
inline constexpr uint32_t Speex = 512;
inline constexpr uint32_t Ilbc = 1024;
}  // namespace format

// Q.850 causes the server and the engine put in HANGUP and REJECT.
namespace cause {
// One byte each, as IeList::cause puts them into a CauseCode element next to the Cause text.
inline constexpr uint8_t Unallocated = 1;
inline constexpr uint8_t NormalClearing = 16;
inline constexpr uint8_t UserBusy = 17;
inline constexpr uint8_t CallRejected = 21;
inline constexpr uint8_t Congestion = 34;
inline constexpr uint8_t NetworkOutOfOrder = 38;
inline constexpr uint8_t BearerCapabilityNotAvail = 58;
inline constexpr uint8_t FacilityRejected = 29;
inline constexpr uint8_t FacilityNotSubscribed = 50;
inline constexpr uint8_t NoRouteDestination = 3;
}  // namespace cause

// Commands that do not take a sequence number of their own.
inline bool isUnsequenced(FrameType type, uint64_t subclass) {
    // The check needs the type as well as the number: a Control frame with subclass 4 (Answer)
    // equals cmd::Ack but is still sequenced.
    return type == FrameType::Iax &&
           (subclass == cmd::Ack || subclass == cmd::Inval || subclass == cmd::Vnak ||
            subclass == cmd::TxCnt || subclass == cmd::TxAcc);
}

}  // namespace vocari::iax
