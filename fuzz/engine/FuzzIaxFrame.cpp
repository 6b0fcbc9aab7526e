// Any datagram must parse without fault, rebuild to the same bytes when it parses,
// and leave the protocol state machines standing when they receive it; on an encrypted
// call it must decrypt to a frame or be dropped and counted, and whatever the cipher
// seals must open to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "protocol/Call.h"
#include "protocol/Registration.h"
#include "wire/Frame.h"
#include "wire/FrameCipher.h"
#include "wire/IeList.h"

using namespace vocari::iax;

namespace {

class Quiet : public CallObserver {
  public:
    void callStateChanged(const Call&) override {}
    void callText(const Call&, TextKind, const std::string&) override {}
    void callUrl(const Call&, UrlKind, const std::string&) override {}
};

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> input(data, size);
    const Datagram d = parseDatagram(input);
    check(!(d.full && d.mini));
    if (d.full) {
        // What parses must build back to a frame that parses the same (the subclass
        // may have had a longer spelling than ours).
        const Bytes again = buildFull(*d.full);
        check(again.size() == size);
        const Datagram back = parseDatagram(again);
        check(back.full && back.full->subclass == d.full->subclass &&
              back.full->timestamp == d.full->timestamp && back.full->payload == d.full->payload &&
              back.full->destinationCall == d.full->destinationCall);
        if (const auto ies = IeList::parse(d.full->payload)) {
            check(ies->bytes() == d.full->payload);
            (void)ies->number(ie::Refresh);
        }
    }
    if (d.mini) check(buildMini(*d.mini).size() == size);

    // Feed the frame to a registration and a call that wait for exactly this peer.
    const Endpoint server{0x7f000001, 4569};
    const auto now = Clock::now();
    Bytes sent;
    const SendFn out = [&sent](const Endpoint&, const Bytes& bytes) { sent = bytes; };
    Registration reg(1, {"100", "secret", server, 60}, RetryPolicy{});
    reg.begin(7, now, out);
    Quiet quiet;
    Call call(0, quiet, RetryPolicy{});
    call.startOutgoing(9, {"100", "secret", "201", server, "", "", 8, 8}, now, out);
    if (d.full) {
        FullFrame f = *d.full;
        reg.onFrame(f, server, now, out);
        f.destinationCall = 9;
        call.onFrame(f, now, out);
        call.onFrame(f, now, out);  // again, as a repeat
    }
    if (d.mini) call.onMini(*d.mini, now, out);
    int16_t pcm[160];
    call.playout(pcm);
    call.service(now + Millis(1500), out);
    reg.service(now + Millis(1500), out);

    // The same datagram on an encrypted call, routed as the engine routes it: through
    // the call's decryption first. It either opens to a frame or counts as a failure.
    Call secure(1, quiet, RetryPolicy{});
    secure.startOutgoing(11, {"100", "secret", "201", server, "", "", 8, 8}, now, out);
    IeList challenge;
    challenge.addU16(ie::AuthMethods, auth::Md5)
        .add(ie::Challenge, "123456789")
        .addU16(ie::Encryption, encrypt::Aes128);
    FullFrame authReq;
    authReq.sourceCall = 700;
    authReq.destinationCall = 11;
    authReq.timestamp = 3;
    authReq.type = FrameType::Iax;
    authReq.subclass = cmd::AuthReq;
    authReq.payload = challenge.bytes();
    secure.onFrame(authReq, now, out);
    check(secure.encrypted());
    const int failuresBefore = secure.decryptFailures();
    if (const auto clear = secure.decrypt(input, now)) {
        check(secure.decryptFailures() == failuresBefore);
        const Datagram opened = parseDatagram(*clear);
        check(opened.full || opened.mini);
        if (opened.full) secure.onFrame(*opened.full, now, out);
        if (opened.mini) secure.onMini(*opened.mini, now, out);
    } else {
        check(secure.decryptFailures() == failuresBefore + 1);
    }
    secure.service(now + Millis(1500), out);

    // Sealing is lossless: what the cipher encrypts opens to the same bytes.
    FrameCipher cipher(deriveCallKey("123456789", "secret"));
    const Bytes sealed = cipher.encrypt(input);
    if (!sealed.empty()) {
        check((sealed.size() - ((input[0] & 0x80) ? 4 : 2)) % 16 == 0);
        const auto back = cipher.decrypt(sealed);
        check(back && *back == Bytes(input.begin(), input.end()));
    }
    return 0;
}
