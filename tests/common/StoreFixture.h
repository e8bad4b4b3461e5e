// Gives a test its own data folder (XDG_DATA_HOME) in an isolated environment.
#pragma once

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

#include "IsolatedEnvironment.h"

class StoreFixture : public ::testing::Test {
protected:
    std::string Folder() const { return env.StoreFolder(); }
    std::string DbFile() const { return env.DeviceDbFile(); }

    // A file that cannot be opened gives an empty string, just as an empty file does.
    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Must stay declared before dataHome, whose initializer calls it; members are initialized in
    // declaration order.
    IsolatedEnvironment env;
    const std::filesystem::path dataHome {env.DataHome()};
};
