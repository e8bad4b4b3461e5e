// A write is all or nothing: a process that dies in the middle of one, or a write that fails,
// leaves the hive as it was, and a hive file damaged by something else is never overwritten.
#include <fstream>
#include <iterator>

#include "RegistryFixture.h"

namespace {

using Zel::Registry;
using Zel::RegistryWriter;
using Zel::RegistryWriteStage;

class RegistryCrashSafetyTest : public RegistryFixture {
protected:
    // Reads the raw file, bypassing the registry code, so the tests can compare the hive byte for
    // byte. A file that cannot be opened gives an empty string.
    std::string HiveBytes() const
    {
        std::ifstream in(RegistryWriter::HiveFilePath(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Replaces the file directly, without the writer's temp file step. The stream is a temporary,
    // so it is flushed and closed by the end of the statement and the next read sees the bytes.
    void WriteHive(const std::string& bytes) const
    {
        std::ofstream(RegistryWriter::HiveFilePath(), std::ios::binary | std::ios::trunc) << bytes;
    }
    bool TempExists() const { return std::filesystem::exists(RegistryWriter::HiveFilePath() + ".tmp"); }
};

// Write hook that ends the process while the new content exists only in the temp file. _exit runs
// no destructors or exit handlers, which comes close to a crash, and code 3 tells the test that
// this stage was reached.
bool DieAfterTempFile(RegistryWriteStage stage)
{
    if (stage == RegistryWriteStage::TempFileWritten) {
        ::_exit(3);
    }
    return true;
}

// Same idea one stage later, once the new file has taken the hive's place; the different code 4
// keeps the two stages apart.
bool DieAfterReplace(RegistryWriteStage stage)
{
    if (stage == RegistryWriteStage::HiveReplaced) {
        ::_exit(4);
    }
    return true;
}

// Returning false from the hook makes the write fail at that stage while the process lives on, so
// the writer's own clean-up runs.
bool FailAfterTempFile(RegistryWriteStage stage)
{
    return stage != RegistryWriteStage::TempFileWritten;
}

TEST_F(RegistryCrashSafetyTest, CrashBeforeTheRenameKeepsTheOldHive)
{
    ASSERT_TRUE(RegistryWriter::SetText(HKEY_USERS, L"K", L"V", L"old"));
    const std::string before = HiveBytes();
    // The child is expected to die inside SetText with code 3. The return false is reached only if
    // the hook did not end the process.
    EXPECT_EQ(InChild([] {
                  RegistryWriter::SetWriteHookForTesting(DieAfterTempFile);
                  RegistryWriter::SetText(HKEY_USERS, L"K", L"V", L"new");
                  return false;
              }),
              3);
    // The dead child leaves its temp file behind, and readers ignore it.
    EXPECT_TRUE(TempExists());
    EXPECT_EQ(HiveBytes(), before);
    EXPECT_EQ(ReadText(HKEY_USERS, L"K", L"V"), L"old");

    // The next writer overwrites the leftover and goes on as usual.
    ASSERT_TRUE(RegistryWriter::SetText(HKEY_USERS, L"K", L"V", L"newer"));
    EXPECT_EQ(ReadText(HKEY_USERS, L"K", L"V"), L"newer");
    EXPECT_FALSE(TempExists());
}

TEST_F(RegistryCrashSafetyTest, CrashAfterTheRenameKeepsTheNewHive)
{
    ASSERT_TRUE(RegistryWriter::SetText(HKEY_USERS, L"K", L"V", L"old"));
    EXPECT_EQ(InChild([] {
                  RegistryWriter::SetWriteHookForTesting(DieAfterReplace);
                  RegistryWriter::SetText(HKEY_USERS, L"K", L"V", L"new");
                  return false;
              }),
              4);
    // The child dies after the replacement, so the new value counts even though SetText never
    // returned to its caller.
    EXPECT_EQ(ReadText(HKEY_USERS, L"K", L"V"), L"new");
}

TEST_F(RegistryCrashSafetyTest, FailedWriteChangesNothing)
{
    ASSERT_TRUE(RegistryWriter::SetText(HKEY_USERS, L"K", L"V", L"old"));
    const std::string before = HiveBytes();
    // The hook stays set until it is replaced, so it makes both the SetText and the DeleteKey
    // below fail. It is cleared afterwards so that later writes are not affected.
    RegistryWriter::SetWriteHookForTesting(FailAfterTempFile);
    EXPECT_FALSE(RegistryWriter::SetText(HKEY_USERS, L"K", L"V", L"new"));
    Registry registry;
    ASSERT_TRUE(registry.SetRootKey(HKEY_USERS));
    EXPECT_FALSE(registry.DeleteKey(L"K"));
    RegistryWriter::SetWriteHookForTesting(nullptr);
    EXPECT_EQ(HiveBytes(), before);
    // Unlike a crash, a failed write removes its temp file.
    EXPECT_FALSE(TempExists());
    EXPECT_EQ(ReadText(HKEY_USERS, L"K", L"V"), L"old");
}

TEST_F(RegistryCrashSafetyTest, DamagedHiveIsReadAsEmptyAndNeverOverwritten)
{
    ASSERT_TRUE(RegistryWriter::SetText(HKEY_USERS, L"K", L"V", L"old"));
    const std::string good = HiveBytes();
    std::string flipped = good;
    // Flips a single bit in the middle byte. The length stays right, so only a check of the
    // content can notice the damage.
    flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x40);
    // The other cases are a file one byte short, its first 8 bytes, one extra byte at the end,
    // plain text and an empty file. An empty file counts as damaged, not as a new hive.
    const std::vector<std::string> damaged = {
        flipped, good.substr(0, good.size() - 1), good.substr(0, 8), good + "x", "hello", "",
    };
    for (const auto& bytes : damaged) {
        SCOPED_TRACE(bytes.size());
        WriteHive(bytes);
        EXPECT_EQ(ReadText(HKEY_USERS, L"K", L"V"), L"<unset>");
        Registry registry;
        ASSERT_TRUE(registry.SetRootKey(HKEY_USERS));
        EXPECT_FALSE(registry.KeyExists(L"K"));
        EXPECT_FALSE(registry.DeleteKey(L"K"));
        // Refusing the write matters because reads see the damaged hive as empty: saving from that
        // state would replace whatever could still be recovered with a single key.
        EXPECT_FALSE(RegistryWriter::SetText(HKEY_USERS, L"K", L"V", L"new"));
        EXPECT_EQ(HiveBytes(), bytes);
    }
    // Putting the good bytes back is enough to read the old value again, so no damaged state is
    // remembered between calls.
    WriteHive(good);
    EXPECT_EQ(ReadText(HKEY_USERS, L"K", L"V"), L"old");
}

// Walks down the order of sources: QV_REGISTRY_ROOT first, then XDG_DATA_HOME, then HOME. Each
// step has to disable the source before it, or the next one would not be consulted.
TEST_F(RegistryCrashSafetyTest, RootFolderFollowsTheEnvironment)
{
    EXPECT_EQ(RegistryWriter::RootFolder(), Root().string());
    EXPECT_EQ(RegistryWriter::HiveFilePath(), Root().string() + "/HKEY_USERS.hive");
    ::unsetenv("QV_REGISTRY_ROOT");
    ::setenv("XDG_DATA_HOME", Scratch().Str().c_str(), 1);
    EXPECT_EQ(RegistryWriter::RootFolder(), Scratch().Str() + "/qvregistry");
    ::setenv("XDG_DATA_HOME", "relative", 1);
    ::setenv("HOME", Scratch().Str().c_str(), 1);
    // A relative XDG_DATA_HOME is passed over, so the folder comes from HOME with .local/share
    // added.
    EXPECT_EQ(RegistryWriter::RootFolder(), Scratch().Str() + "/.local/share/qvregistry");
    // The write also has to create the missing folders on the way to the hive.
    ASSERT_TRUE(RegistryWriter::SetNumber(HKEY_USERS, L"K", L"N", 1));
    EXPECT_TRUE(std::filesystem::exists(Scratch().Path() / ".local/share/qvregistry/HKEY_USERS.hive"));
}

}  // namespace
