// Gives each test its own registry root (QV_REGISTRY_ROOT) in an isolated environment, so tests
// run in parallel and no write hook outlives its test.
#pragma once

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "IsolatedEnvironment.h"
#include "qvfileutil/Registry.h"
#include "qvfileutil/RegistryWriter.h"

class RegistryFixture : public ::testing::Test {
protected:
    void SetUp() override { root_ = env_.RegistryRoot(); }

    const std::filesystem::path& Root() const { return root_; }
    const ScratchDir& Scratch() const { return env_.Scratch(); }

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
    IsolatedEnvironment env_;
    std::filesystem::path root_;
};
