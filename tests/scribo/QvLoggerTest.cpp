/*
 * Checks that a wide stream logged through QvLogger arrives as one UTF-8 line with its level,
 * type, domain and tag, and that GetInstance returns the same object twice.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "LogCapture.h"
#include "scribo/QvLogger.h"

namespace {

TEST(ScriboQvLogger, StreamBecomesOneUtf8Line)
{
    LogCapture log;
    std::wostringstream stream;
    // The surrogates D83D DE00 must join into U+1F600, four UTF-8 bytes.
    stream << L"size " << 42 << L" " << std::wstring {0x00E9, 0xD83D, 0xDE00} << L"(" << L"Zel::Name" << L")";
    QvLogger::GetInstance()->Log(4, stream);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "size 42 \xC3\xA9\xF0\x9F\x98\x80(Zel::Name)");
    EXPECT_EQ(lines[0].level, 4);
    EXPECT_EQ(lines[0].type, 3);
    EXPECT_EQ(lines[0].domain, QvLogger::kDomain);
    EXPECT_EQ(lines[0].tag, QvLogger::kTag);
}

TEST(ScriboQvLogger, OneInstance)
{
    EXPECT_EQ(QvLogger::GetInstance(), QvLogger::GetInstance());
}

}  // namespace
