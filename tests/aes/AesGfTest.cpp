/*
 * Checks 16-byte block operations that work in place, and a function that hands back its second
 * pointer. The block tests compare the whole vector, so a stray change in an untouched byte fails
 * too.
 */
#include <gtest/gtest.h>

#include <vector>

#include "GfArithmetic.h"
#include "PassThrough.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Value(std::initializer_list<std::pair<int, uint8_t>> set)
{
    Bytes v(16, 0);
    for (const auto& [index, byte] : set) {
        v[static_cast<size_t>(index)] = byte;
    }
    return v;
}

TEST(GfArithmetic, XorCombinesAllSixteenBytes)
{
    Bytes a(16);
    Bytes b(16);
    for (int i = 0; i < 16; ++i) {
        a[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
        // The low nibbles cancel and 0xF0 remains, for example 0x05 ^ 0xF5 = 0xF0 at index 5.
        b[static_cast<size_t>(i)] = static_cast<uint8_t>(0xF0 | i);
    }
    GfXorBlock(a.data(), b.data());
    EXPECT_EQ(a, Bytes(16, 0xF0));
}

TEST(GfArithmetic, ShiftRightCarriesIntoTheNextByte)
{
    Bytes v = Value({{0, 0x01}});
    GfShiftRight(v.data());
    EXPECT_EQ(v, Value({{1, 0x80}}));

    // Byte 7's 0x03 splits: 0x01 stays and its low bit becomes 0x80 in byte 8.
    Bytes w = Value({{15, 0x01}, {7, 0x03}});
    GfShiftRight(w.data());
    EXPECT_EQ(w, Value({{7, 0x01}, {8, 0x80}}));  // byte 15's low bit is lost
}

TEST(GfArithmetic, MulXReducesWhenTheLowBitFallsOut)
{
    Bytes v = Value({{15, 0x01}});
    GfMulX(v.data(), 0xE1);
    EXPECT_EQ(v, Value({{0, 0xE1}}));

    // Byte 15 is even, so no bit falls out and 0xE1 must not be mixed in.
    Bytes w = Value({{0, 0x02}, {15, 0x02}});
    GfMulX(w.data(), 0xE1);
    EXPECT_EQ(w, Value({{0, 0x01}, {15, 0x01}}));
}

TEST(PassThrough, ReturnsTheSecondArgument)
{
    int first = 0;
    int second = 0;
    EXPECT_EQ(ReturnSecondArgument(&first, &second), &second);
    EXPECT_EQ(ReturnSecondArgument(&first, nullptr), nullptr);
}

}  // namespace
