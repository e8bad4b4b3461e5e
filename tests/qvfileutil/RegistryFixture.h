// Gives each test its own registry root (QV_REGISTRY_ROOT) inside a scratch folder, so tests
// run in parallel, and removes any write hook a test installed.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "ScratchDir.h"
#include "qvfileutil/Registry.h"
#include "qvfileutil/RegistryWriter.h"

class RegistryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = scratch_.Path() / "hive";
        ::setenv("QV_REGISTRY_ROOT", root_.c_str(), 1);
        Zel::RegistryWriter::SetWriteHookForTesting(nullptr);
    }
    void TearDown() override { Zel::RegistryWriter::SetWriteHookForTesting(nullptr); }

    const std::filesystem::path& Root() const { return root_; }
    const ScratchDir& Scratch() const { return scratch_; }

    // Runs body in a child process and answers its exit status (0 when body gave true).
    template <typename Body>
    static int InChild(Body body)
    {
        const pid_t child = ::fork();
        if (child == 0) {
            ::_exit(body() ? 0 : 1);
        }
        int status = -1;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }

    static std::wstring ReadText(HKEY root, const std::wstring& key, const std::wstring& name,
                                 const std::wstring& preset = L"<unset>")
    {
        std::wstring value = preset;
        Zel::Registry::GetValue(root, key, name, value, KEY_ALL_ACCESS);
        return value;
    }

private:
    ScratchDir scratch_;
    std::filesystem::path root_;
};
