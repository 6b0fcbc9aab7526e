#include <gtest/gtest.h>

#include <numeric>

#include "media/PlayoutBuffer.h"

namespace vocari::media {
namespace {

std::vector<int16_t> frameOf(int16_t value) { return std::vector<int16_t>(160, value); }

// Plays `frames` 20 ms frames and returns the first sample of each.
std::vector<int16_t> play(PlayoutBuffer& buffer, int frames) {
    std::vector<int16_t> firsts;
    std::vector<int16_t> out(160);
    for (int i = 0; i < frames; ++i) {
        buffer.pop(out);
        firsts.push_back(out[0]);
    }
    return firsts;
}

TEST(PlayoutBuffer, PutsReorderedFramesBackInPlaceAfterTheDelay) {
    PlayoutBuffer buffer(40);
    buffer.insert(1000, frameOf(1), 0);
    buffer.insert(1040, frameOf(3), 1);
    buffer.insert(1020, frameOf(2), 2);
    EXPECT_EQ(play(buffer, 5), (std::vector<int16_t>{0, 0, 1, 2, 3}));
    EXPECT_EQ(buffer.stats().outOfOrder, 1);
    EXPECT_EQ(buffer.stats().lost, 0);
}

TEST(PlayoutBuffer, AMissingFrameIsSilenceAndCountsAsLost) {
    PlayoutBuffer buffer(20);
    buffer.insert(0, frameOf(1), 0);
    buffer.insert(40, frameOf(3), 0);
    EXPECT_EQ(play(buffer, 4), (std::vector<int16_t>{0, 1, 0, 3}));
    EXPECT_EQ(buffer.stats().lost, 1);
    // Silence at the end (the sender stopped) is no loss.
    play(buffer, 3);
    EXPECT_EQ(buffer.stats().lost, 1);
}

TEST(PlayoutBuffer, LateFramesAreDroppedAndTheDelayGrows) {
    PlayoutBuffer buffer(20);
    buffer.insert(0, frameOf(1), 0);
    play(buffer, 3);  // plays up to 40 ms
    buffer.insert(20, frameOf(2), 50);
    EXPECT_EQ(buffer.stats().late, 1);
    EXPECT_EQ(buffer.stats().delayMs, 40);
    buffer.insert(40, frameOf(3), 50);
    buffer.insert(60, frameOf(4), 50);
    // 20 ms of silence once, then the stream goes on 20 ms later than before.
    EXPECT_EQ(play(buffer, 3), (std::vector<int16_t>{0, 3, 4}));
    EXPECT_EQ(buffer.stats().lost, 0);
}

TEST(PlayoutBuffer, AJumpInTheSendersClockStartsAFreshTimeline) {
    PlayoutBuffer buffer(20);
    buffer.insert(0, frameOf(1), 0);
    play(buffer, 2);
    buffer.insert(500000, frameOf(7), 10);
    EXPECT_EQ(play(buffer, 2), (std::vector<int16_t>{0, 7}));
}

}  // namespace
}  // namespace vocari::media
