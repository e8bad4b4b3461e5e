// A key path is only ever a list of names inside the hive: no path, however it looks to a file
// system, can read, write or delete anything outside the registry root.
#include <fstream>
#include <iterator>
#include <map>

#include "RegistryFixture.h"

namespace {

using Zel::Registry;
using Zel::RegistryWriter;
namespace fs = std::filesystem;

class RegistryContainmentTest : public RegistryFixture {
protected:
    // Plants bait files and folders beside the registry root, with names that the key paths and
    // value names below would hit if they were resolved as file paths.
    void SetUp() override
    {
        RegistryFixture::SetUp();
        fs::create_directories(Scratch().Path() / "outside" / "SOFTWARE");
        std::ofstream(Scratch().Path() / "outside" / "secret.txt") << "keep";
        std::ofstream(Scratch().Path() / "V") << "keep too";
    }

    // Every path below the scratch folder but outside the root, with its content.
    std::map<std::string, std::string> Outside() const
    {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(Scratch().Path())) {
            const std::string path = entry.path().string();
            // A prefix match at position 0 skips the root and everything in it. It would also skip
            // a sibling whose path starts with the root's path, so bait needs a different name.
            if (path.rfind(Root().string(), 0) == 0) {
                continue;
            }
            std::string content;
            // Folders are recorded with empty content, so a folder that appears or vanishes
            // changes the map as well.
            if (entry.is_regular_file()) {
                std::ifstream in(entry.path(), std::ios::binary);
                content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            found[path] = content;
        }
        return found;
    }

    std::vector<std::string> RootEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Root())) {
            names.push_back(entry.path().filename().string());
        }
        // Directory iteration has no fixed order, so the names are sorted before they are compared
        // with a literal list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Widens one char at a time, which is right for ASCII paths only.
std::wstring Wide(const std::string& narrow)
{
    return std::wstring(narrow.begin(), narrow.end());
}

// Writes, reads and opens keys through paths that look like parent folders, absolute paths, a
// drive or percent escapes, then compares the outside tree with the snapshot taken before the
// first write.
TEST_F(RegistryContainmentTest, PathSyntaxStaysInsideTheHive)
{
    const auto before = Outside();
    const std::wstring absolute = Wide((Scratch().Path() / "outside").string());
    const std::vector<std::wstring> paths = {
        L"..",
        L"..\\..",
        L"..\\outside",
        L"../outside",
        L"../../outside/secret.txt",
        L"\\..\\outside\\SOFTWARE",
        L".\\..\\V",
        L"/tmp",
        absolute,
        absolute + L"\\SOFTWARE",
        L"C:\\Windows",
        L"%2e%2e\\x",
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(std::string(path.begin(), path.end()));
        ASSERT_TRUE(RegistryWriter::SetText(HKEY_USERS, path, L"V", L"inside"));
        // The value name gets the same treatment as the key path: a slash and dots in it must not
        // lead to a file either.
        ASSERT_TRUE(RegistryWriter::SetText(HKEY_USERS, path, L"../secret.txt", L"inside"));
        EXPECT_EQ(ReadText(HKEY_USERS, path, L"V"), L"inside");
        Registry registry;
        ASSERT_TRUE(registry.SetRootKey(HKEY_USERS));
        EXPECT_TRUE(registry.KeyExists(path));
        EXPECT_TRUE(registry.OpenKey(path, true));
    }
    // Reading what a file system would find there gives nothing.
    EXPECT_EQ(ReadText(HKEY_USERS, L"..\\outside", L"secret.txt"), L"<unset>");
    EXPECT_EQ(Outside(), before);

    // The names are names: "..", "." and "/" show up as keys of the hive's top.
    Registry top;
    ASSERT_TRUE(top.SetRootKey(HKEY_USERS));
    // An empty path opens the top of the hive, whose direct children are listed next.
    ASSERT_TRUE(top.OpenKey(L"", false));
    std::vector<std::wstring> names;
    ASSERT_TRUE(top.GetKeyNames(names));
    EXPECT_NE(std::find(names.begin(), names.end(), L".."), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), L"."), names.end());
    // Only the backslash splits a path. \"../outside\" is therefore one key at the top, while
    // \"..\\outside\" is a key named outside below \"..\".
    EXPECT_NE(std::find(names.begin(), names.end(), L"../outside"), names.end());

    for (const auto& path : paths) {
        RegistryWriter::DeleteValue(HKEY_USERS, path, L"V");
        // Deleting the first path, \"..\", has to take its children along, since no later path
        // names that key again. Later paths below it may already be gone, so the results here are
        // not checked.
        top.DeleteKey(path);
    }
    EXPECT_FALSE(top.KeyExists(L".."));
    EXPECT_EQ(Outside(), before);
    // Keys leave no files of their own: after the clean-up the root holds just the hive and its
    // lock file.
    EXPECT_EQ(RootEntries(), (std::vector<std::string> {"HKEY_USERS.hive", "HKEY_USERS.lock"}));
}

TEST_F(RegistryContainmentTest, PathsWithNulNameNoKey)
{
    ASSERT_TRUE(RegistryWriter::SetText(HKEY_USERS, L"ok", L"V", L"inside"));
    const auto before = Outside();
    // The lengths are given explicitly because a wstring built from the bare literal would stop at
    // the NUL. The first path would shrink from 16 characters to \"ok\", which is a valid key.
    const std::vector<std::wstring> paths = {
        std::wstring(L"ok\0..\\..\\outside", 16),
        std::wstring(L"\0", 1),
        std::wstring(L"ok\\\0", 4),
    };
    for (const auto& path : paths) {
        EXPECT_FALSE(RegistryWriter::SetText(HKEY_USERS, path, L"V", L"x"));
        EXPECT_FALSE(RegistryWriter::CreateKey(HKEY_USERS, path));
        EXPECT_FALSE(RegistryWriter::DeleteKey(HKEY_USERS, path));
        EXPECT_EQ(ReadText(HKEY_USERS, path, L"V"), L"<unset>");
        Registry registry;
        ASSERT_TRUE(registry.SetRootKey(HKEY_USERS));
        EXPECT_FALSE(registry.KeyExists(path));
        EXPECT_FALSE(registry.DeleteKey(path));
        // Opening with true is refused too, as are the writes and deletes above, so a NUL spoils
        // the path for every call made here.
        EXPECT_FALSE(registry.OpenKey(path, true));
    }
    // The key in front of the NUL was not touched either.
    EXPECT_EQ(ReadText(HKEY_USERS, L"ok", L"V"), L"inside");
    EXPECT_EQ(Outside(), before);
}

TEST_F(RegistryContainmentTest, LeadingAndDoubledSeparatorsAreSkipped)
{
    // Empty parts are dropped, so this path comes down to the two names SOFTWARE and Orvane.
    ASSERT_TRUE(RegistryWriter::SetText(HKEY_USERS, L"\\SOFTWARE\\\\Orvane\\", L"V", L"one"));
    EXPECT_EQ(ReadText(HKEY_USERS, L"SOFTWARE\\Orvane", L"V"), L"one");
    Registry registry;
    ASSERT_TRUE(registry.SetRootKey(HKEY_USERS));
    // Case and extra separators make no difference to deletion either. Only the last key of the
    // path goes; its parent stays.
    EXPECT_TRUE(registry.DeleteKey(L"\\\\software\\orvane"));
    EXPECT_FALSE(registry.KeyExists(L"SOFTWARE\\Orvane"));
    EXPECT_TRUE(registry.KeyExists(L"SOFTWARE"));
}

}  // namespace
