/*
 * Checks strcpy_s by its return code and by the bytes left in the destination, first over a table
 * of sizes and sources, then with a source that has no terminator.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "secure_c/SecureString.h"

namespace {

TEST(SecureCStrcpyS, Table)
{
    struct Case {
        const char* name;
        size_t destSize;
        const char* src;
        errno_t result;
        const char* after;  // the destination's text afterwards; null: untouched
    };
    // With its terminator "abc" needs four bytes, so size 4 fits while size 3 gives ERANGE and an
    // empty text. Sizes 0 and -1 leave the destination alone, as it cannot be written within such
    // a size.
    const Case cases[] = {
        {"fits", 8, "abc", 0, "abc"},
        {"fits exactly", 4, "abc", 0, "abc"},
        {"one short", 3, "abc", ERANGE, ""},
        {"empty source", 1, "", 0, ""},
        {"zero size", 0, "abc", ERANGE, nullptr},
        {"negative size", static_cast<size_t>(-1), "abc", ERANGE, nullptr},
        {"null source", 8, nullptr, EINVAL, ""},
    };
    for (const auto& c : cases) {
        char dest[8];
        // The fill makes a stray write visible in the comparisons below.
        std::memset(dest, 'x', sizeof dest);
        EXPECT_EQ(strcpy_s(dest, c.destSize, c.src), c.result) << c.name;
        if (c.after == nullptr) {
            EXPECT_EQ(std::string(dest, sizeof dest), std::string(8, 'x')) << c.name;
        } else {
            EXPECT_EQ(std::string(dest), c.after) << c.name;
            // Nothing is written behind the terminator.
            const size_t end = std::strlen(c.after) + 1;
            EXPECT_EQ(std::string(dest + end, sizeof dest - end), std::string(sizeof dest - end, 'x')) << c.name;
        }
    }
    EXPECT_EQ(strcpy_s(nullptr, 8, "abc"), EINVAL);
}

TEST(SecureCStrcpyS, OverlongSourceIsReadNoFurtherThanTheDestination)
{
    // The source has no terminator within the destination's size; it must not be scanned past it.
    const char source[4] = {'a', 'b', 'c', 'd'};
    char dest[4];
    EXPECT_EQ(strcpy_s(dest, sizeof dest, source), ERANGE);
    EXPECT_EQ(dest[0], '\0');
}

}  // namespace
