/*
 * Holds crc16 to fixed results: start value 0xFFFF, polynomial 0x1021, highest bit first. The
 * one-shot, incremental and byte-list calls must agree with one another, and the lookup table is
 * rebuilt bit by bit for comparison.
 */
#include "crc16.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Crc16, KnownValues)
{
    crc16 c;
    const unsigned char check[] = "123456789";
    EXPECT_EQ(c.calculate(check, 9), 0x29B1u);
    EXPECT_EQ(c.crc16_calculate(check, 9), 0x29B1u);
    const unsigned char a[] = {0x02, 0x00}, b[] = {0x02, 0x37};
    EXPECT_EQ(c.calculate(a, 2), 0x7B6Du);
    EXPECT_EQ(c.calculate(b, 2), 0x3DD9u);
    // With no bytes the start value comes back and the null pointer is acceptable.
    EXPECT_EQ(c.calculate(nullptr, 0), 0xFFFFu);
    EXPECT_EQ(crc16::table[1], 0x1021u);
    EXPECT_EQ(crc16::table[2], 0x2042u);
    EXPECT_EQ(crc16::table[255], 0x1EF0u);
}

TEST(Crc16, CheckComparesWholeWords)
{
    crc16 c;
    const unsigned char check[] = "123456789";
    EXPECT_TRUE(c.check(check, 9, 0x29B1));
    EXPECT_TRUE(c.crc16_check(check, 9, 0x29B1));
    // The low 16 bits match, so this would pass if the expected value were cut to 16 bits before
    // comparing.
    EXPECT_FALSE(c.check(check, 9, 0x129B1));
    EXPECT_FALSE(c.check(check, 8, 0x29B1));
    EXPECT_TRUE(c.check(nullptr, 0, 0xFFFF));
    EXPECT_FALSE(c.check(nullptr, 0, 0));
}

TEST(Crc16, IncrementalMatchesOneShot)
{
    crc16 c;
    const unsigned char data[] = {0x10, 0xFF, 0x00, 0x7E, 0x80, 0x01};
    c.inc_reset();
    EXPECT_EQ(c.inc_get(), 0xFFFFu);
    for (unsigned char b : data)
        c.inc_push(b);
    EXPECT_EQ(c.inc_get(), c.calculate(data, sizeof data));
    // Reading the result must not change the running state.
    EXPECT_EQ(c.inc_get(), c.inc_get());

    crc16 wide, narrow;
    wide.inc_reset();
    narrow.inc_reset();
    // Only the low eight bits of a pushed value count, so 0x1FF acts as 0xFF.
    wide.inc_push(0x1FF);
    narrow.inc_push(0xFF);
    EXPECT_EQ(wide.inc_get(), narrow.inc_get());
}

TEST(Crc16, ByteListForwardAndReverse)
{
    crc16 c;
    std::vector<uint8_t> digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    std::vector<uint8_t> reversed(digits.rbegin(), digits.rend());
    EXPECT_EQ(c.crc16_calculate(digits, false), 0x29B1u);
    // With true the list is taken from its end, so the reversed digits give the value of the
    // digits in order.
    EXPECT_EQ(c.crc16_calculate(reversed, true), 0x29B1u);
    EXPECT_EQ(c.crc16_calculate(digits, true), c.calculate(reversed.data(), 9));
    EXPECT_NE(c.crc16_calculate(digits, true), 0x29B1u);
    EXPECT_EQ(c.crc16_calculate(std::vector<uint8_t>{}, false), 0xFFFFu);
    EXPECT_EQ(c.crc16_calculate(std::vector<uint8_t>{}, true), 0xFFFFu);
}

TEST(Crc16, TableIsTheMsbFirstTableOf0x1021)
{
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 8;
        // For entry 1, 0x0100 becomes 0x8000 after seven shifts; the eighth pushes that bit out
        // and leaves 0x1021.
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 0x8000) ? ((r << 1) ^ 0x1021) & 0xFFFF : (r << 1) & 0xFFFF;
        EXPECT_EQ(crc16::table[i], r) << "entry " << i;
    }
}
