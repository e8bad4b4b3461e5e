// Gives a test its own data folder (XDG_DATA_HOME) and clears the base-utilities hooks.
#pragma once

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

#include "BasicCommonUtils.h"
#include "ScratchDir.h"

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XDG_DATA_HOME", dataHome.Str().c_str(), 1);
        BasicCommonUtils::ClearHooksForTesting();
    }
    void TearDown() override { BasicCommonUtils::ClearHooksForTesting(); }

    std::string Folder() const { return dataHome.Str() + "/Qorix/DeviceMgr"; }
    std::string DbFile() const { return Folder() + "/DeviceManager.db"; }

    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    ScratchDir dataHome;
};
