#include "dsp/JitterBuffer.h"

#include <speex/speex_jitter.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "media/VoiceCodec.h"

namespace vocari::dsp {
namespace {

constexpr int kStep = 160;              // 20 ms at 8 kHz
constexpr int64_t kRestartGap = 16000;  // a 2 s jump in the sender's clock is a new stream
constexpr size_t kMaxPacket = 1500;
constexpr int64_t kLossGap = 10 * kStep;
// How far a stamp may stray from its stream's grid and still be put back on it (3 ms).
constexpr int64_t kSnap = 24;

}  // namespace

JitterBuffer::JitterBuffer() : buffer_(jitter_buffer_init(kStep)), packet_(kMaxPacket) {
    if (!buffer_) throw std::bad_alloc();
    concealExactly();
    pending_.reserve(6 * kStep);
}

void JitterBuffer::concealExactly() {
    // A missing stretch stands for exactly the samples asked for, not a whole step:
    // with 30 ms packets the step is often partly filled already.
    spx_int32_t unit = 1;
    jitter_buffer_ctl(buffer_, JITTER_BUFFER_SET_CONCEALMENT_SIZE, &unit);
}

JitterBuffer::~JitterBuffer() { jitter_buffer_destroy(buffer_); }

void JitterBuffer::reset() {
    jitter_buffer_reset(buffer_);
    concealExactly();
    started_ = false;
    newestEnd_ = -1;
    gridAt_ = -1;
    shift_ = 0;
    newestRaw_ = -1;
    newestSlot_ = -1;
    firstAt_ = -1;
    longest_ = 0;
    pending_.clear();
}

int64_t JitterBuffer::onGrid(int64_t at, int64_t span) {
    // Stamps are whole milliseconds, and a sender moves one on to keep its stamps above
    // zero and rising (a first frame due at 0 goes out at 1; Asterisk goes 3 ms past the
    // last frame it sent), so a packet may sit a few samples off the grid the rest of
    // its stream shares. The buffer starts playing at its first packet: played where it
    // claims, that one would make every play step straddle two packets for the rest of
    // the call, and each lost packet leave most of a step that nothing conceals.
    const bool sameStream = gridAt_ >= 0 && span == gridSpan_;
    const int64_t steps =
        sameStream ? (at - gridAt_ + (at >= gridAt_ ? span / 2 : -span / 2)) / span : 0;
    const int64_t slot = gridAt_ + steps * span;
    int64_t placed = at;
    if (sameStream && std::llabs(at - slot) <= kSnap) {
        placed = slot + shift_;
        // A new stream that takes over from another in the same call (the echo after a
        // ringing tone) starts those few milliseconds past the other's last packet, not
        // a step on: on the grid it would land in the slot that packet has just played
        // in and come too late, and so would every packet after it until the delay grew.
        // It goes on after that packet instead.
        if (at > newestRaw_ && placed <= newestSlot_) {
            shift_ += newestSlot_ + span - placed;
            placed = newestSlot_ + span;
        }
    } else {
        // A new stream, a new packet length, or a sender that moved its clock on.
        gridAt_ = at;
        gridSpan_ = span;
        shift_ = 0;
    }
    if (at > newestRaw_) {
        newestRaw_ = at;
        newestSlot_ = placed;
    }
    return placed;
}

void JitterBuffer::insert(uint32_t timestampMs, uint32_t format, std::span<const uint8_t> payload,
                          int64_t arrivalMs) {
    ++stats_.packets;
    const size_t span = media::VoiceCodec::samplesIn(format, payload);
    if (span == 0 || payload.size() > kMaxPacket) return;
    const int64_t at = onGrid(static_cast<int64_t>(timestampMs) * 8, static_cast<int64_t>(span));

    // Interarrival jitter as in RTP: the smoothed change of transit time.
    const int64_t transit = arrivalMs - static_cast<int64_t>(timestampMs);
    if (newestEnd_ >= 0) {
        jitter_ += (std::abs(static_cast<double>(transit - lastTransit_)) - jitter_) / 16.0;
        stats_.jitterMs = static_cast<int>(std::lround(jitter_));
        if (at < newestEnd_ - static_cast<int64_t>(span)) ++stats_.outOfOrder;
        if (std::llabs(at - newestEnd_) > kRestartGap) reset();
    }
    lastTransit_ = transit;
    if (started_ && at + static_cast<int64_t>(span) <=
                        static_cast<int64_t>(jitter_buffer_get_pointer_timestamp(buffer_)) -
                            static_cast<int64_t>(pending_.size()))
        ++stats_.late;
    // Loss as in RTP: frames the stamps promise minus frames that came. A long gap is
    // a sender that kept quiet, not loss.
    const int64_t end = at + static_cast<int64_t>(span);
    // Counted in samples, as packets of 30 ms (iLBC) are not whole 20 ms frames.
    if (newestEnd_ < 0 || at - newestEnd_ > kLossGap)
        expectedFrames_ += static_cast<int64_t>(span);
    else if (end > newestEnd_)
        expectedFrames_ += end - newestEnd_;
    receivedFrames_ += static_cast<int64_t>(span);
    stats_.lost = static_cast<int>(std::max<int64_t>(0, expectedFrames_ - receivedFrames_) / kStep);
    newestEnd_ = std::max(newestEnd_, end);

    if (!started_ && (firstAt_ < 0 || at < firstAt_)) firstAt_ = at;
    if (static_cast<int64_t>(span) > longest_) {
        longest_ = static_cast<int64_t>(span);
        // Packets that end between play steps (iLBC's 30 ms) are partly due before
        // their last sample was sent: keep a step more in hand, or the buffer trims
        // its delay below what they need and cuts into the audio.
        if (longest_ % kStep != 0) {
            spx_int32_t margin = kStep;
            jitter_buffer_ctl(buffer_, JITTER_BUFFER_SET_MARGIN, &margin);
        }
    }

    JitterBufferPacket packet{};
    packet.data = const_cast<char*>(reinterpret_cast<const char*>(payload.data()));
    packet.len = static_cast<spx_uint32_t>(payload.size());
    packet.timestamp = static_cast<spx_uint32_t>(at);
    packet.span = static_cast<spx_uint32_t>(span);
    packet.user_data = format;
    jitter_buffer_put(buffer_, &packet);  // copies the data
}

bool JitterBuffer::pop(std::span<int16_t> out, media::VoiceCodec& codec) {
    const size_t want = out.size();
    // For such packets, start only with two of them in hand rather than learn the
    // delay from gaps.
    if (!started_ && longest_ % kStep != 0 && newestEnd_ - firstAt_ < 2 * longest_) {
        std::fill(out.begin(), out.end(), int16_t{0});
        return false;
    }
    while (pending_.size() < want) {
        JitterBufferPacket packet{};
        packet.data = reinterpret_cast<char*>(packet_.data());
        packet.len = static_cast<spx_uint32_t>(packet_.size());
        // Only what this step still lacks is asked for: the buffer counts whatever a
        // packet brings beyond it as held here, and a 30 ms packet (iLBC) that fills the
        // rest of a step leaves a third of itself over.
        const auto need = static_cast<spx_int32_t>(want - pending_.size());
        spx_int32_t offset = 0;  // where the packet starts against the play position
        const int result = jitter_buffer_get(buffer_, &packet, need, &offset);
        if (result == JITTER_BUFFER_OK) {
            // A gap between the play position and the packet (a stream off the play grid,
            // where the packet before it was lost) is loss the later packet proves: it is
            // made up as for a missing packet, before this one is decoded so the codec
            // conceals in its order. Before the first packet it is quiet.
            const auto gap = static_cast<size_t>(std::clamp(offset, 0, need));
            const size_t from = pending_.size();
            pending_.resize(from + gap);
            if (started_ && gap > 0) codec.conceal(std::span(pending_).subspan(from));
            const bool decoded =
                codec.decode(packet.user_data, std::span(packet_.data(), packet.len), decoded_);
            // The buffer has moved past the packet's span; what is played for it must be
            // exactly that long, or the play position and the buffer part ways.
            if (decoded && decoded_.size() == packet.span) {
                started_ = true;
                // A sender whose stamps drift off the play grid: what lies before the
                // play position has had its time.
                const size_t skip =
                    std::min(decoded_.size(), static_cast<size_t>(std::max(0, -offset)));
                pending_.insert(pending_.end(),
                                decoded_.begin() + static_cast<std::ptrdiff_t>(skip),
                                decoded_.end());
                continue;
            }
            // Undecodable: what it stood for from the play position on is concealed below,
            // as for a packet that never came.
            const spx_int32_t ahead = static_cast<spx_int32_t>(packet.span) + std::min(offset, 0);
            if (!started_ || ahead <= 0) continue;
            packet.span = static_cast<spx_uint32_t>(ahead);
        }
        if (!started_) {
            std::fill(out.begin(), out.end(), int16_t{0});
            jitter_buffer_tick(buffer_);
            return false;
        }
        // Missing, or the buffer adds delay: fill in, as the codec can, as much as the
        // buffer counts (an added delay may be longer than the step).
        const size_t from = pending_.size();
        pending_.resize(from + (packet.span > 0 ? packet.span : static_cast<size_t>(need)));
        codec.conceal(std::span(pending_).subspan(from));
    }
    std::copy_n(pending_.begin(), want, out.begin());
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(want));
    // Once a step: what is left over counts as waiting. (Ticking as well would move the
    // delay twice and forget the left-over audio.)
    jitter_buffer_remaining_span(buffer_, static_cast<spx_uint32_t>(pending_.size()));
    const int64_t played = static_cast<int64_t>(jitter_buffer_get_pointer_timestamp(buffer_)) -
                           static_cast<int64_t>(pending_.size());
    stats_.delayMs = static_cast<int>(std::max<int64_t>(0, newestEnd_ - played) / 8);
    return true;
}

}  // namespace vocari::dsp
