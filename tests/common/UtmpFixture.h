// Gives each test its own login-records file (WTS_UTMP_PATH) and registry root in an isolated
// environment, with helpers that write struct utmpx records.
#pragma once

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <utmpx.h>
#include <vector>

#include "LogCapture.h"
#include "IsolatedEnvironment.h"
#include "wtsapi/WtsTesting.h"

class UtmpFixture : public ::testing::Test {
protected:
    struct Record {
        short type;
        pid_t pid;
        std::string line;
        std::string user;
        std::string host;
    };

    void SetUp() override { utmpPath_ = env_.UtmpPath(); }

    // Each call replaces the whole file. An empty list leaves an empty file, which differs from
    // the absent file before the first call. With extraBytes 10, ten filler bytes follow the last
    // whole record, like a torn entry.
    void WriteRecords(const std::vector<Record>& records, size_t extraBytes = 0) const
    {
        std::ofstream out(utmpPath_, std::ios::binary | std::ios::trunc);
        for (const auto& r : records) {
            utmpx entry {};
            entry.ut_type = r.type;
            entry.ut_pid = r.pid;
            // A name that fills the field gets no terminating zero, which utmpx allows; shorter
            // ones are zero-padded, longer ones cut.
            std::strncpy(entry.ut_line, r.line.c_str(), sizeof(entry.ut_line));
            std::strncpy(entry.ut_user, r.user.c_str(), sizeof(entry.ut_user));
            std::strncpy(entry.ut_host, r.host.c_str(), sizeof(entry.ut_host));
            out.write(reinterpret_cast<const char*>(&entry), sizeof(entry));
        }
        out << std::string(extraBytes, '\x07');
    }

    const std::string& UtmpPath() const { return utmpPath_; }
    const ScratchDir& Scratch() const { return env_.Scratch(); }

    static std::string OwnAccount()
    {
        // Uses the effective user, as OwnSid() does, so both describe the same account.
        const passwd* entry = ::getpwuid(::geteuid());
        return entry != nullptr ? entry->pw_name : "";
    }
    // User 1000 becomes S-1-22-1-1000.
    static std::wstring SidOf(unsigned long uid) { return L"S-1-22-1-" + std::to_wstring(uid); }
    static std::wstring OwnSid() { return SidOf(::geteuid()); }
    static std::wstring HostName()
    {
        // Zeroed and filled to one byte less than its size, so the name stays terminated even when
        // cut.
        char name[256] = {};
        ::gethostname(name, sizeof(name) - 1);
        std::string host(name);
        // Keeps the part before the first dot: "box.lan" gives "box", and a name without a dot
        // stays whole.
        host = host.substr(0, host.find('.'));
        return std::wstring(host.begin(), host.end());
    }

    static constexpr const char* kNoSuchAccount = "dm-no-such-account";

    // Declared before env_, so it also captures lines logged while the environment is set up and
    // torn down.
    LogCapture logs;

private:
    IsolatedEnvironment env_;
    std::string utmpPath_;
};
