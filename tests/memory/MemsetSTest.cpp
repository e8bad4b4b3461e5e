/*
 * Checks the return codes of memset_s and exactly which bytes it writes. Each table row runs on a
 * fresh GuardedBuffer, whose guard bytes on both sides of the destination reveal a write outside
 * it. The remaining tests cover the fill value, refused calls and a heap block that is about to be
 * freed.
 */
#include "MemsetS.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

namespace {

// Must differ from the fill values used below, 0x3C, 0xFF and 0x00, or a stray write would go
// unnoticed.
constexpr unsigned char kGuard = 0xA5;

// 16 bytes the fill may touch, surrounded by guard bytes it must never reach.
struct GuardedBuffer {
    // Bytes 0 to 15 and 32 to 47 are guards; the destination is 16 to 31.
    std::array<unsigned char, 48> bytes;
    GuardedBuffer() { bytes.fill(kGuard); }
    unsigned char* Dest() { return bytes.data() + 16; }
    // Counts in the half-open range from, to.
    int CountOf(unsigned char value, std::size_t from, std::size_t to) const
    {
        int n = 0;
        for (std::size_t i = from; i < to; ++i) {
            n += bytes[i] == value ? 1 : 0;
        }
        return n;
    }
    bool Untouched() const { return CountOf(kGuard, 0, bytes.size()) == static_cast<int>(bytes.size()); }
};

struct FillCase {
    const char* name;
    bool nullDest;
    std::size_t destMax;
    std::size_t count;
    std::int32_t expected;
    // Can be above 0 even when an error is expected, because a count that is too large still fills
    // the destination.
    std::size_t bytesWritten;  // from the start of the destination
};

class MemsetSCases : public ::testing::TestWithParam<FillCase> {};

TEST_P(MemsetSCases, ResultAndBytesWritten)
{
    const FillCase& fc = GetParam();
    GuardedBuffer buffer;
    void* dest = fc.nullDest ? nullptr : buffer.Dest();

    EXPECT_EQ(memset_s(dest, fc.destMax, 0x3C, fc.count), fc.expected);

    // Splits the buffer into written, leading and trailing bytes. For PartFill, 16 to 20 hold 0x3C
    // and the other 48 - 16 - 5 = 27 bytes from 21 on are still guards.
    EXPECT_EQ(buffer.CountOf(0x3C, 16, 16 + fc.bytesWritten), static_cast<int>(fc.bytesWritten));
    EXPECT_EQ(buffer.CountOf(kGuard, 0, 16), 16);
    EXPECT_EQ(buffer.CountOf(kGuard, 16 + fc.bytesWritten, buffer.bytes.size()),
              static_cast<int>(buffer.bytes.size() - 16 - fc.bytesWritten));
}

// One more than kLargest, so the two values test both sides of the size limit.
constexpr std::size_t kTooBig = 0x80000000UL;
constexpr std::size_t kLargest = 0x7fffffffUL;
constexpr std::size_t kSizeMax = std::numeric_limits<std::size_t>::max();

// The rows also fix which error wins: a size that is too big gives 34 even for a null destination,
// and a null destination gives 22 even when the count is too large. LargestSizeAccepted claims
// more room than the buffer has, but its count of 8 keeps the write inside.
INSTANTIATE_TEST_SUITE_P(
    Table, MemsetSCases,
    ::testing::Values(
        FillCase {"ZeroSizeZeroCount", false, 0, 0, 0, 0}, FillCase {"ZeroSizeCountOne", false, 0, 1, 34, 0},
        FillCase {"ZeroSizeNullDest", true, 0, 0, 34, 0}, FillCase {"FullFill", false, 16, 16, 0, 16},
        FillCase {"PartFill", false, 16, 5, 0, 5}, FillCase {"CountZero", false, 16, 0, 0, 0},
        FillCase {"LargestSizeAccepted", false, kLargest, 8, 0, 8}, FillCase {"TooBigSize", false, kTooBig, 4, 34, 0},
        FillCase {"TooBigSizeZeroCount", false, kTooBig, 0, 34, 0},
        FillCase {"TooBigSizeNullDest", true, kTooBig, 4, 34, 0},
        FillCase {"TooBigSizeHugeCount", false, kTooBig, kSizeMax, 34, 0},
        FillCase {"MaxSizeT", false, kSizeMax, 1, 34, 0}, FillCase {"NullDest", true, 16, 4, 22, 0},
        FillCase {"NullDestCountTooLarge", true, 16, 17, 22, 0}, FillCase {"CountOneTooMany", false, 16, 17, 162, 16},
        FillCase {"CountHuge", false, 16, kSizeMax, 162, 16}),
    [](const ::testing::TestParamInfo<FillCase>& info) { return std::string(info.param.name); });

TEST(MemsetS, FillValueUsesLowByteOnly)
{
    GuardedBuffer buffer;
    EXPECT_EQ(memset_s(buffer.Dest(), 16, 0x1FF, 16), 0);
    EXPECT_EQ(buffer.CountOf(0xFF, 16, 32), 16);

    EXPECT_EQ(memset_s(buffer.Dest(), 16, -256, 16), 0);  // low byte 0x00
    EXPECT_EQ(buffer.CountOf(0x00, 16, 32), 16);
}

TEST(MemsetS, RefusedCallsLeaveDestinationUntouched)
{
    GuardedBuffer buffer;
    EXPECT_EQ(memset_s(buffer.Dest(), 0, 0, 1), 34);
    EXPECT_EQ(memset_s(buffer.Dest(), kTooBig, 0, 1), 34);
    EXPECT_TRUE(buffer.Untouched());
}

TEST(MemsetS, ZeroesAHeapBlockAboutToBeFreed)
{
    // The fill must survive even though nothing reads the block through this pointer again.
    auto* block = new unsigned char[64];
    // Fills with 1 to 64, so every zero counted later comes from memset_s.
    for (int i = 0; i < 64; ++i) {
        block[i] = static_cast<unsigned char>(i + 1);
    }
    ASSERT_EQ(memset_s(block, 64, 0, 64), 0);
    int zeros = 0;
    for (int i = 0; i < 64; ++i) {
        zeros += block[i] == 0 ? 1 : 0;
    }
    EXPECT_EQ(zeros, 64);
    delete[] block;
}

}  // namespace
