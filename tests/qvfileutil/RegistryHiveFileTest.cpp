// The hive file among other files: a name planted in the registry folder is never followed, a
// hive that is no regular file is refused without waiting on it, no write leaves a hive too
// large to read, and a hive that does not parse is reported.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "LogCapture.h"
#include "RegistryFixture.h"

namespace {

using Zel::Registry;
using Zel::RegistryWriter;

class RegistryHiveFileTest : public RegistryFixture {
protected:
    static std::string FileBytes(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static std::string TempPath() { return RegistryWriter::HiveFilePath() + ".tmp"; }
    static bool IsSymlink(const std::string& path)
    {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    }
};

// A link at the temporary name once made the write go through it, to its target.
TEST_F(RegistryHiveFileTest, LinkPlantedAtTheTemporaryNameIsNotFollowed)
{
    ASSERT_TRUE(RegistryWriter::SetText(HKEY_USERS, L"K", L"V", L"old"));
    const std::string outside = Scratch().Str() + "/outside.txt";
    std::ofstream(outside) << "not the registry's";
    const std::string missing = Scratch().Str() + "/created-outside.txt";

    for (const std::string& target : {outside, missing}) {
        SCOPED_TRACE(target);
        ASSERT_EQ(::symlink(target.c_str(), TempPath().c_str()), 0);
        ASSERT_TRUE(RegistryWriter::SetText(HKEY_USERS, L"K", L"V", L"new"));
        EXPECT_EQ(ReadText(HKEY_USERS, L"K", L"V"), L"new");
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(TempPath())));
        EXPECT_FALSE(IsSymlink(RegistryWriter::HiveFilePath()));
    }
    EXPECT_EQ(FileBytes(outside), "not the registry's");
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// A leftover that is no link (a crash's temporary file, read-only or not) is replaced too.
TEST_F(RegistryHiveFileTest, LeftoverTemporaryFileIsMadeAfresh)
{
    ASSERT_TRUE(RegistryWriter::SetText(HKEY_USERS, L"K", L"V", L"old"));
    std::ofstream(TempPath()) << "leftover";
    ASSERT_EQ(::chmod(TempPath().c_str(), 0400), 0);
    ASSERT_TRUE(RegistryWriter::SetText(HKEY_USERS, L"K", L"V", L"new"));
    EXPECT_EQ(ReadText(HKEY_USERS, L"K", L"V"), L"new");
    EXPECT_FALSE(std::filesystem::exists(TempPath()));
}

// A FIFO at the hive's name once made every registry call wait for a writer that never came.
// The calls run in a child that an alarm ends, so a hang fails the test instead of stalling it.
TEST_F(RegistryHiveFileTest, FifoInPlaceOfTheHiveIsRefusedAtOnce)
{
    ASSERT_TRUE(RegistryWriter::SetText(HKEY_USERS, L"K", L"V", L"old"));
    const std::string hive = RegistryWriter::HiveFilePath();
    ASSERT_EQ(::unlink(hive.c_str()), 0);
    ASSERT_EQ(::mkfifo(hive.c_str(), 0600), 0);

    EXPECT_EQ(InChild([] {
                  ::alarm(20);
                  Registry registry;
                  std::vector<std::wstring> names = {L"untouched"};
                  int number = 7;
                  const bool refused =
                      registry.SetRootKey(HKEY_USERS) && !registry.KeyExists(L"K") && !registry.OpenKey(L"K", false) &&
                      !registry.DeleteKey(L"K") && !Registry::GetValue(HKEY_USERS, L"K", L"N", number) && number == 7 &&
                      ReadText(HKEY_USERS, L"K", L"V") == L"<unset>" &&
                      !RegistryWriter::SetNumber(HKEY_USERS, L"K", L"N", 1) && registry.OpenKey(L"", false) &&
                      !registry.GetKeyNames(names) && names == std::vector<std::wstring> {L"untouched"};
                  return refused;
              }),
              0);
    struct stat info {};
    ASSERT_EQ(::lstat(hive.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// A write that would leave a hive larger than a read accepts once locked every key away; it is
// refused instead, and the hive stays readable and writable.
TEST_F(RegistryHiveFileTest, WriteThatWouldOutgrowTheReaderIsRefused)
{
    constexpr size_t kLimit = 64 * 1024;
    RegistryWriter::SetHiveSizeLimitForTesting(kLimit);
    const std::string chunk(16 * 1024, 'x');
    int written = 0;
    while (RegistryWriter::SetBinary(HKEY_USERS, L"Big", L"V" + std::to_wstring(written), chunk.data(), chunk.size())) {
        ++written;
        ASSERT_LT(written, 8);
    }
    ASSERT_GE(written, 2);
    const std::string before = FileBytes(RegistryWriter::HiveFilePath());
    EXPECT_LE(before.size(), kLimit);

    // The refused write changed nothing; every value is still there.
    for (int i = 0; i < written; ++i) {
        std::vector<char> buffer(chunk.size());
        int size = 0;
        ASSERT_TRUE(Registry::GetValue(HKEY_USERS, L"Big", L"V" + std::to_wstring(i), buffer.data(),
                                       static_cast<int>(buffer.size()), size));
        EXPECT_EQ(size, static_cast<int>(chunk.size()));
    }
    EXPECT_EQ(FileBytes(RegistryWriter::HiveFilePath()), before);

    // Removing makes room again.
    ASSERT_TRUE(RegistryWriter::DeleteValue(HKEY_USERS, L"Big", L"V0"));
    EXPECT_TRUE(RegistryWriter::SetBinary(HKEY_USERS, L"Big", L"Again", chunk.data(), chunk.size()));
    EXPECT_TRUE(RegistryWriter::SetNumber(HKEY_USERS, L"Small", L"N", 1));
    EXPECT_LE(FileBytes(RegistryWriter::HiveFilePath()).size(), kLimit);
}

// Said once, not at every call that reads it; said again once the file changes and is still
// damaged.
TEST_F(RegistryHiveFileTest, HiveThatDoesNotParseIsReportedOnce)
{
    ASSERT_TRUE(RegistryWriter::SetText(HKEY_USERS, L"K", L"V", L"old"));
    const std::string hive = RegistryWriter::HiveFilePath();
    std::ofstream(hive, std::ios::binary | std::ios::trunc) << "not a hive";
    const std::string line = "Registry hive " + hive + " is not in the hive format: read as empty, never overwritten.";

    LogCapture log;
    EXPECT_EQ(ReadText(HKEY_USERS, L"K", L"V"), L"<unset>");
    ASSERT_EQ(log.Messages(), std::vector<std::string> {line});
    EXPECT_EQ(log.Lines()[0].level, 6);
    EXPECT_EQ(log.Lines()[0].type, 3);

    log.Clear();
    EXPECT_FALSE(RegistryWriter::SetText(HKEY_USERS, L"K", L"V", L"new"));
    EXPECT_EQ(ReadText(HKEY_USERS, L"K", L"V"), L"<unset>");
    EXPECT_TRUE(log.Messages().empty());
    EXPECT_EQ(FileBytes(hive), "not a hive");

    std::ofstream(hive, std::ios::binary | std::ios::trunc) << "damaged otherwise";
    EXPECT_EQ(ReadText(HKEY_USERS, L"K", L"V"), L"<unset>");
    EXPECT_EQ(log.Messages(), std::vector<std::string> {line});

    // A missing hive is an empty one, not a damaged one: nothing to report.
    ASSERT_EQ(::unlink(hive.c_str()), 0);
    log.Clear();
    EXPECT_EQ(ReadText(HKEY_USERS, L"K", L"V"), L"<unset>");
    EXPECT_TRUE(log.Messages().empty());
}

}  // namespace
