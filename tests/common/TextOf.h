// Test helpers: the same ASCII (or byte) text as a narrow or a wide string, so one table of
// cases serves both overloads of a function through a typed test; and a scoped time zone.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Each byte becomes one code unit of S (bytes from 0x80 up stay their value).
template <typename S>
S TextOf(const std::string& bytes)
{
    S text;
    for (unsigned char byte : bytes) {
        text += static_cast<typename S::value_type>(byte);
    }
    return text;
}

template <typename S>
std::vector<S> TextsOf(const std::vector<std::string>& items)
{
    std::vector<S> texts;
    for (const auto& item : items) {
        texts.push_back(TextOf<S>(item));
    }
    return texts;
}

using NarrowAndWide = ::testing::Types<std::string, std::wstring>;

// Sets TZ for the lifetime of the object and restores the previous setting.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        const char* old = std::getenv("TZ");
        hadOld_ = old != nullptr;
        if (hadOld_) {
            old_ = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (hadOld_) {
            ::setenv("TZ", old_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool hadOld_ = false;
    std::string old_;
};
