#include "WinFile.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

thread_local DWORD lastError = 0;

std::string ToUtf8(const wchar_t* wide)
{
    std::string out;
    for (const wchar_t* p = wide; p != nullptr && *p != 0; ++p) {
        unsigned long code = static_cast<unsigned long>(*p) & 0xFFFFu;
        if (code >= 0xD800 && code < 0xDC00 && (static_cast<unsigned long>(p[1]) & 0xFC00u) == 0xDC00u) {
            code = 0x10000 + ((code - 0xD800) << 10) + ((static_cast<unsigned long>(p[1]) & 0xFFFFu) - 0xDC00);
            ++p;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

BOOL Fail()
{
    lastError = static_cast<DWORD>(errno);
    return 0;
}

}  // namespace

BOOL MoveFileW(const wchar_t* existingFileName, const wchar_t* newFileName)
{
    const std::string from = ToUtf8(existingFileName);
    const std::string to = ToUtf8(newFileName);
    // link() refuses an existing destination, which is the Windows contract of MoveFile.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return Fail();
    }
    if (::unlink(from.c_str()) != 0) {
        const int saved = errno;
        ::unlink(to.c_str());
        errno = saved;
        return Fail();
    }
    return 1;
}

BOOL DeleteFileW(const wchar_t* fileName)
{
    if (::unlink(ToUtf8(fileName).c_str()) != 0) {
        return Fail();
    }
    return 1;
}

DWORD GetLastError()
{
    return lastError;
}

void Sleep(DWORD milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
