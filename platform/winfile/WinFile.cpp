/*
 * Carries out Windows-style file moves, deletes and sleeps with POSIX calls, turning wide paths
 * into UTF-8 first. A failing file call returns 0 through Fail, which stores errno as the thread's
 * last error.
 */
#include "WinFile.h"

#include "TextConversion.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

std::string ToUtf8(const wchar_t* wide)
{
    return wide != nullptr ? WideToUtf8(wide) : std::string();
}

BOOL Fail()
{
    SetLastError(static_cast<DWORD>(errno));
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
        // Removing the new link again may overwrite errno, but the caller should learn why the
        // first unlink failed.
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

void Sleep(DWORD milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
