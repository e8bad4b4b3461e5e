/*
 * Writes values and keys through RegistryWriter's static calls and reads them back through
 * Registry, either with a single GetValue call or with an object that is given a root, then an
 * open key, then asked for names. The fixture gives each test a registry root of its own, so tests
 * reuse short key names freely and start from an empty hive. Targets are preset before a read,
 * because a failed read shows itself by a false result and an unchanged target. The tests near the
 * end fork, so that what one process writes or deletes has to reach another through the hive.
 */
#include <cstring>
#include <vector>

#include "RegistryFixture.h"

namespace {

using Zel::Registry;
using Zel::RegistryWriter;

// Names a fixed user's key below HKEY_USERS. The SID ends in 1000 whoever runs the tests; the form
// with the running user's own id is checked in CurrentUserIsTheOwnSidBelowUsers.
const std::wstring kKey = L"S-1-22-1-1000\\SOFTWARE\\Orvane\\Quorix\\Brisel";

class RegistryValuesTest : public RegistryFixture {};

TEST_F(RegistryValuesTest, TypedValuesReadBackInEachForm)
{
    // The pair is stored as two separate elements and must come back as two, not joined into one
    // character.
    const std::wstring text = {L'n', 0x00E9, 0xD83D, 0xDE00, L'!'};  // a surrogate pair inside
    ASSERT_TRUE(RegistryWriter::SetText(HKEY_USERS, kKey, L"Summary", text));
    ASSERT_TRUE(RegistryWriter::SetNumber(HKEY_USERS, kKey, L"Flags", 0xFFFFFFFFu));
    // The zero bytes at the start and in the middle would cut the value short if it were handled
    // as text.
    const std::vector<unsigned char> bytes = {0, 1, 2, 0xFF, 0, 7};
    ASSERT_TRUE(RegistryWriter::SetBinary(HKEY_USERS, kKey, L"MacAddr", bytes.data(), bytes.size()));

    EXPECT_EQ(ReadText(HKEY_USERS, kKey, L"Summary"), text);
    // The stored 32 bits are the same for both reads: an int sees -1, while an unsigned long sees
    // 4294967295, so the wider type must be filled without extending the sign.
    int asInt = 0;
    EXPECT_TRUE(Registry::GetValue(HKEY_USERS, kKey, L"Flags", asInt, KEY_ALL_ACCESS));
    EXPECT_EQ(asInt, -1);
    unsigned long asUnsigned = 0;
    EXPECT_TRUE(Registry::GetValue(HKEY_USERS, kKey, L"Flags", asUnsigned, KEY_ALL_ACCESS));
    EXPECT_EQ(asUnsigned, 0xFFFFFFFFul);

    unsigned char buffer[512] = {};
    int size = 0;
    EXPECT_TRUE(Registry::GetValue(HKEY_USERS, kKey, L"MacAddr", buffer, 512, size, KEY_ALL_ACCESS));
    ASSERT_EQ(size, 6);
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + size), bytes);
    // The seventh byte is still zero from the buffer's initialisation, so the read reports six
    // bytes and adds no visible data after them.
    EXPECT_EQ(buffer[6], 0);

    // A later write of another type replaces the value.
    ASSERT_TRUE(RegistryWriter::SetNumber(HKEY_USERS, kKey, L"Summary", 5));
    // ReadText ignores GetValue's result, so its preset coming back is the sign that the value is
    // no longer text. The number is then found under the lower-case name, which shows that one
    // value was replaced.
    EXPECT_EQ(ReadText(HKEY_USERS, kKey, L"Summary"), L"<unset>");
    asInt = 0;
    EXPECT_TRUE(Registry::GetValue(HKEY_USERS, kKey, L"summary", asInt, KEY_ALL_ACCESS));
    EXPECT_EQ(asInt, 5);
}

// Every failed read leaves its target exactly as the caller preset it.
TEST_F(RegistryValuesTest, FailedReadsLeaveTargetsAlone)
{
    ASSERT_TRUE(RegistryWriter::SetText(HKEY_USERS, kKey, L"Text", L"t"));
    ASSERT_TRUE(RegistryWriter::SetNumber(HKEY_USERS, kKey, L"Number", 9));
    // One byte more than the 512-byte buffer used below, the smallest value that cannot fit it.
    const std::vector<unsigned char> big(513, 0xAB);
    ASSERT_TRUE(RegistryWriter::SetBinary(HKEY_USERS, kKey, L"Big", big.data(), big.size()));
    ASSERT_TRUE(RegistryWriter::SetBinary(HKEY_USERS, kKey, L"Small", "xy", 2));

    struct Case {
        const wchar_t* key;
        const wchar_t* value;
        REGSAM access;
    };
    const Case cases[] = {
        {L"S-1-22-1-1000\\SOFTWARE\\Missing", L"Text", KEY_ALL_ACCESS},  // no key
        {kKey.c_str(), L"Absent", KEY_ALL_ACCESS},                       // no value
        {kKey.c_str(), L"Text", 0},                                      // no query right
    };
    // Each failing combination is tried with all three target types, as each is a separate
    // overload. The presets differ (77 and 78), so a target set from the wrong variable would
    // show.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::wstring(c.key) + L" / " + c.value);
        std::wstring text = L"preset";
        int number = 77;
        unsigned long unsignedNumber = 78;
        EXPECT_FALSE(Registry::GetValue(HKEY_USERS, c.key, c.value, text, c.access));
        EXPECT_FALSE(Registry::GetValue(HKEY_USERS, c.key, c.value, number, c.access));
        EXPECT_FALSE(Registry::GetValue(HKEY_USERS, c.key, c.value, unsignedNumber, c.access));
        EXPECT_EQ(text, L"preset");
        EXPECT_EQ(number, 77);
        EXPECT_EQ(unsignedNumber, 78ul);
    }

    // Wrong types: a number is no text, a text no number, neither is binary.
    std::wstring text = L"preset";
    EXPECT_FALSE(Registry::GetValue(HKEY_USERS, kKey, L"Number", text, KEY_ALL_ACCESS));
    EXPECT_EQ(text, L"preset");
    int number = 77;
    EXPECT_FALSE(Registry::GetValue(HKEY_USERS, kKey, L"Text", number, KEY_ALL_ACCESS));
    // Binary data is not converted to a number, even when it would be short enough to fit in one.
    EXPECT_FALSE(Registry::GetValue(HKEY_USERS, kKey, L"Small", number, KEY_ALL_ACCESS));
    EXPECT_EQ(number, 77);

    unsigned char buffer[512];
    // None of the stored values contains the byte 0x11, so any part of one copied into the buffer
    // changes the pattern.
    std::memset(buffer, 0x11, sizeof(buffer));
    struct BinaryCase {
        const wchar_t* value;
        void* buffer;
        int bufferSize;
    };
    const BinaryCase binaryCases[] = {
        {L"Number", buffer, 512},  // wrong type
        {L"Big", buffer, 512},     // does not fit
        {L"Small", buffer, 1},     // does not fit the size given
        {L"Small", buffer, -1},    // nonsense size
        {L"Small", nullptr, 512},  // no buffer
    };
    for (const auto& c : binaryCases) {
        SCOPED_TRACE(c.value);
        // The size stays 0 on failure, so a caller does not learn from it how large a buffer is
        // needed. An empty value also gives size 0, but with a true result; only the result tells
        // the two apart.
        int size = 0;
        EXPECT_FALSE(Registry::GetValue(HKEY_USERS, kKey, c.value, c.buffer, c.bufferSize, size, KEY_ALL_ACCESS));
        EXPECT_EQ(size, 0);
        // The whole buffer is compared, since a value that does not fit must not be copied in part
        // either: with size 1, not even the first byte of "xy" may arrive.
        for (unsigned char b : buffer) {
            ASSERT_EQ(b, 0x11);
        }
    }
}

TEST_F(RegistryValuesTest, NamesMatchWithoutRegardToCase)
{
    ASSERT_TRUE(RegistryWriter::SetText(HKEY_USERS, L"Sid\\SOFTWARE\\Tenvo\\DeviceOne", L"DevName", L"tv"));
    EXPECT_EQ(ReadText(HKEY_USERS, L"sid\\software\\TENVO\\deviceone", L"DEVNAME"), L"tv");
    // Writing through another spelling updates the same key and value.
    ASSERT_TRUE(RegistryWriter::SetText(HKEY_USERS, L"SID\\Software\\tenvo\\DEVICEONE", L"devname", L"tv2"));
    EXPECT_EQ(ReadText(HKEY_USERS, L"Sid\\SOFTWARE\\Tenvo\\DeviceOne", L"DevName"), L"tv2");

    Registry registry(KEY_ALL_ACCESS);
    ASSERT_TRUE(registry.SetRootKey(HKEY_USERS));
    ASSERT_TRUE(registry.OpenKey(L"SID\\SOFTWARE\\TENVO", false));
    std::vector<std::wstring> names;
    ASSERT_TRUE(registry.GetKeyNames(names));
    // A single entry also proves that the second write, in another spelling, made no second key
    // beside the first.
    EXPECT_EQ(names, std::vector<std::wstring> {L"DeviceOne"});  // the first spelling stays
}

TEST_F(RegistryValuesTest, LettersBeyondAsciiFoldToo)
{
    struct Case {
        const wchar_t* written;
        const wchar_t* read;
        bool same;
    };
    // The two signs lie 0x20 apart, just as the Latin-1 letter pairs do (0xC9 and 0xE9), so
    // folding by a plain offset would wrongly make them equal.
    const Case cases[] = {
        {L"\u00C9cran", L"\u00E9CRAN", true},                    // Latin-1 E acute
        {L"\u0178", L"\u00FF", true},                            // Y diaeresis, whose cases lie apart
        {L"\u0141\u00F3d\u017A", L"\u0142\u00D3D\u0179", true},  // Latin Extended-A pairs
        {L"\u0394\u03A3", L"\u03B4\u03C3", true},                // Greek
        {L"\u0416\u0401", L"\u0436\u0451", true},                // Cyrillic
        {L"\u00D7", L"\u00F7", false},                           // multiplication and division signs are no letters
        {L"\u4E2D\u6587", L"\u4E2D\u6587", true},                // no case: matched exactly
        {L"\u4E2D", L"\u4E2E", false},
    };
    for (const auto& c : cases) {
        // The same characters serve as key name and as value name, so both lookups have to fold.
        // Each case has a key of its own below Fold, and a pair that must not match finds no key
        // and gives the preset.
        ASSERT_TRUE(RegistryWriter::SetText(HKEY_USERS, std::wstring(L"Fold\\") + c.written, c.written, L"v"));
        EXPECT_EQ(ReadText(HKEY_USERS, std::wstring(L"FOLD\\") + c.read, c.read), c.same ? L"v" : L"<unset>")
            << static_cast<unsigned long>(c.written[0]);
    }
}

TEST_F(RegistryValuesTest, KeysAreListedOpenedAndDeletedWhole)
{
    const std::wstring tenvo = L"S\\SOFTWARE\\Tenvo";
    // Created out of order on purpose, so that the sorted listing below cannot come from the order
    // of creation.
    for (const wchar_t* name : {L"beta", L"Alpha", L"gamma", L"ALPHA2"}) {
        ASSERT_TRUE(RegistryWriter::CreateKey(HKEY_USERS, tenvo + L"\\" + name));
    }
    // Writing a value creates the keys missing on its path, here deep and deeper, which gives beta
    // a subtree to lose later.
    ASSERT_TRUE(RegistryWriter::SetText(HKEY_USERS, tenvo + L"\\beta\\deep\\deeper", L"x", L"y"));

    Registry registry(KEY_ALL_ACCESS);
    std::vector<std::wstring> names;
    EXPECT_FALSE(registry.KeyExists(tenvo));  // no root yet
    EXPECT_FALSE(registry.GetKeyNames(names));
    ASSERT_TRUE(registry.SetRootKey(HKEY_USERS));
    EXPECT_TRUE(registry.KeyExists(tenvo));
    // The empty path stands for the root itself.
    EXPECT_TRUE(registry.KeyExists(L""));
    EXPECT_FALSE(registry.KeyExists(tenvo + L"\\delta"));

    // A failed open leaves the object with no open key, so the listing after it fails as well.
    EXPECT_FALSE(registry.OpenKey(tenvo + L"\\delta", false));
    EXPECT_FALSE(registry.GetKeyNames(names));
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(registry.KeyExists(tenvo + L"\\delta"));  // opening without create makes nothing

    ASSERT_TRUE(registry.OpenKey(tenvo, false));
    ASSERT_TRUE(registry.GetKeyNames(names));
    // The order disregards case: by plain character codes ALPHA2 would come before Alpha, since
    // 'L' is lower than 'l'.
    EXPECT_EQ(names, (std::vector<std::wstring> {L"Alpha", L"ALPHA2", L"beta", L"gamma"}));

    // Deleting takes the whole subtree with it and matches the name in any case. A second deletion
    // finds nothing and answers false.
    EXPECT_TRUE(registry.DeleteKey(tenvo + L"\\BETA"));
    EXPECT_FALSE(registry.KeyExists(tenvo + L"\\beta\\deep"));
    EXPECT_EQ(ReadText(HKEY_USERS, tenvo + L"\\beta\\deep\\deeper", L"x"), L"<unset>");
    EXPECT_FALSE(registry.DeleteKey(tenvo + L"\\beta"));
    EXPECT_FALSE(registry.DeleteKey(L""));
    EXPECT_FALSE(registry.DeleteKey(L"\\"));
    // The key opened earlier stays usable after a child is deleted, and the names are read afresh:
    // four were created and beta is gone, so three remain.
    ASSERT_TRUE(registry.GetKeyNames(names));
    EXPECT_EQ(names.size(), 3u);

    // The open key going away makes the listing fail and leaves the names as they were.
    ASSERT_TRUE(registry.DeleteKey(tenvo));
    EXPECT_FALSE(registry.GetKeyNames(names));
    EXPECT_EQ(names.size(), 3u);

    // With create set, all the missing levels of the path are made, not just the last one.
    EXPECT_TRUE(registry.OpenKey(L"S\\Made\\On\\Open", true));
    EXPECT_TRUE(registry.KeyExists(L"s\\made\\on\\open"));
}

TEST_F(RegistryValuesTest, AccessMaskLimitsTheObject)
{
    ASSERT_TRUE(RegistryWriter::CreateKey(HKEY_USERS, L"K\\Child"));
    // Read access is enough to test, open and list keys, but neither to delete one nor to create
    // one through OpenKey.
    Registry reader(KEY_READ);
    ASSERT_TRUE(reader.SetRootKey(HKEY_USERS));
    EXPECT_FALSE(reader.DeleteKey(L"K\\Child"));
    EXPECT_FALSE(reader.OpenKey(L"K\\New", true));
    EXPECT_TRUE(reader.KeyExists(L"K\\Child"));
    ASSERT_TRUE(reader.OpenKey(L"K", false));
    std::vector<std::wstring> names;
    EXPECT_TRUE(reader.GetKeyNames(names));
    EXPECT_EQ(names, std::vector<std::wstring> {L"Child"});

    // Without any rights an object can still take a root and open an existing key; the missing
    // right shows only when names are listed.
    Registry none(0);
    ASSERT_TRUE(none.SetRootKey(HKEY_USERS));
    ASSERT_TRUE(none.OpenKey(L"K", false));
    EXPECT_FALSE(none.GetKeyNames(names));
    // A root handle other than the two used in these tests is refused. The cast goes through
    // uintptr_t because the handle is a pointer type, which may be wider than the 32-bit constant.
    EXPECT_FALSE(Registry().SetRootKey(reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u))));
}

TEST_F(RegistryValuesTest, CurrentUserIsTheOwnSidBelowUsers)
{
    const std::wstring sid = RegistryWriter::CurrentUserSid();
    EXPECT_EQ(sid, L"S-1-22-1-" + std::to_wstring(::geteuid()));
    // The leading backslash is accepted and makes no empty key name: the value is found below the
    // SID under the path joined with a single backslash.
    ASSERT_TRUE(RegistryWriter::SetNumber(HKEY_CURRENT_USER, L"\\SOFTWARE\\Orvane", L"PCIsAuthorState", 14));
    unsigned long value = 0;
    EXPECT_TRUE(Registry::GetValue(HKEY_USERS, sid + L"\\SOFTWARE\\Orvane", L"PCIsAuthorState", value, KEY_ALL_ACCESS));
    EXPECT_EQ(value, 14ul);
    Registry current;
    ASSERT_TRUE(current.SetRootKey(HKEY_CURRENT_USER));
    EXPECT_TRUE(current.KeyExists(L"SOFTWARE\\Orvane"));
    // Paths are relative to the object's root, so the SID is not visible from inside the user's
    // own part.
    EXPECT_FALSE(current.KeyExists(sid));
    // The root itself cannot be deleted, whatever root the object has.
    EXPECT_FALSE(current.DeleteKey(L""));
    EXPECT_FALSE(RegistryWriter::DeleteKey(HKEY_CURRENT_USER, L"\\"));
    // The refused deletions must not have emptied the root either.
    EXPECT_TRUE(current.KeyExists(L"SOFTWARE"));
}

TEST_F(RegistryValuesTest, RootsExistBeforeAnythingIsWritten)
{
    for (HKEY root : {HKEY_USERS, HKEY_CURRENT_USER}) {
        Registry registry;
        ASSERT_TRUE(registry.SetRootKey(root));
        EXPECT_TRUE(registry.KeyExists(L""));
        EXPECT_FALSE(registry.KeyExists(L"SOFTWARE"));
        ASSERT_TRUE(registry.OpenKey(L"\\", false));
        // A listing that succeeds replaces the old content, even when there is nothing to list;
        // only a failed one leaves the names alone.
        std::vector<std::wstring> names {L"stale"};
        EXPECT_TRUE(registry.GetKeyNames(names));
        EXPECT_TRUE(names.empty());
    }
}

TEST_F(RegistryValuesTest, WriterRefusesBadInput)
{
    // A null pointer is refused because a length of 4 comes with it. With length 0 it is a valid
    // empty value, as the write of Empty below shows.
    EXPECT_FALSE(RegistryWriter::SetBinary(HKEY_USERS, L"K", L"V", nullptr, 4));
    // The explicit length keeps the NUL inside the name; built from the literal alone, the name
    // would end after V and be valid.
    EXPECT_FALSE(RegistryWriter::SetText(HKEY_USERS, L"K", std::wstring(L"V\0W", 3), L"x"));
    // A single key name may have 255 characters, and one more is refused.
    EXPECT_FALSE(RegistryWriter::CreateKey(HKEY_USERS, std::wstring(256, L'k')));
    EXPECT_TRUE(RegistryWriter::CreateKey(HKEY_USERS, std::wstring(255, L'k')));
    EXPECT_FALSE(RegistryWriter::DeleteValue(HKEY_USERS, L"K", L"V"));
    EXPECT_FALSE(RegistryWriter::DeleteKey(HKEY_USERS, L"\\"));
    std::wstring deep;
    for (int i = 0; i < 513; ++i) {
        deep += L"d\\";
    }
    // The path is refused although each of its 513 nested names is just one letter long.
    EXPECT_FALSE(RegistryWriter::CreateKey(HKEY_USERS, deep));

    ASSERT_TRUE(RegistryWriter::SetBinary(HKEY_USERS, L"K", L"Empty", nullptr, 0));
    unsigned char buffer[4] = {9, 9, 9, 9};
    // An impossible size shows that a successful read of an empty value really sets it to 0, while
    // the buffer keeps its 9s.
    int size = -5;
    EXPECT_TRUE(Registry::GetValue(HKEY_USERS, L"K", L"empty", buffer, 4, size, KEY_ALL_ACCESS));
    EXPECT_EQ(size, 0);
    EXPECT_EQ(buffer[0], 9);
    EXPECT_TRUE(RegistryWriter::DeleteValue(HKEY_USERS, L"k", L"EMPTY"));
    EXPECT_FALSE(Registry::GetValue(HKEY_USERS, L"K", L"empty", buffer, 4, size, KEY_ALL_ACCESS));
}

TEST_F(RegistryValuesTest, ValuesWrittenByOneProcessAreReadByAnother)
{
    // The child inherits the environment and so works on the same registry root. The rest of the
    // test needs its values, hence the assertion.
    ASSERT_EQ(InChild([] {
                  const unsigned char mac[3] = {1, 2, 3};
                  return RegistryWriter::SetText(HKEY_USERS, kKey + L"\\PairPhone2", L"Summary", L"phone") &&
                         RegistryWriter::SetNumber(HKEY_USERS, kKey + L"\\PairPhone2", L"IsPaired", 1) &&
                         RegistryWriter::SetBinary(HKEY_USERS, kKey + L"\\PairPhone2", L"MacAddr", mac, 3);
              }),
              0);
    EXPECT_EQ(ReadText(HKEY_USERS, kKey + L"\\PairPhone2", L"summary"), L"phone");
    int paired = 0;
    EXPECT_TRUE(Registry::GetValue(HKEY_USERS, kKey + L"\\PairPhone2", L"IsPaired", paired, KEY_ALL_ACCESS));
    EXPECT_EQ(paired, 1);

    // And the other way round: the parent's deletion is seen by a new child.
    Registry registry;
    ASSERT_TRUE(registry.SetRootKey(HKEY_USERS));
    ASSERT_TRUE(registry.DeleteKey(kKey + L"\\PairPhone2"));
    EXPECT_EQ(InChild([] {
                  Registry child;
                  // The parent key is checked too, so that a deletion reaching too far up would be
                  // noticed.
                  return child.SetRootKey(HKEY_USERS) && !child.KeyExists(kKey + L"\\PairPhone2") &&
                         child.KeyExists(kKey);
              }),
              0);
}

// Writers in several processes at once: the lock makes each read-modify-write whole, so no
// process's values are lost to another's.
TEST_F(RegistryValuesTest, WritersInSeveralProcessesLoseNothing)
{
    constexpr int kProcesses = 4;
    constexpr int kValues = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = ::fork();
        // The child must leave through _exit: returning would let it fork children of its own and
        // run the rest of the test and the fixture's cleanup a second time.
        if (child == 0) {
            bool ok = true;
            for (int v = 0; v < kValues; ++v) {
                // The write stands before "&& ok" so that it still runs after an earlier failure.
                // The number encodes its writer and index, 3024 for p3v24, so a value stored under
                // another's name is detected.
                ok = RegistryWriter::SetNumber(HKEY_USERS, L"Shared",
                                               L"p" + std::to_wstring(p) + L"v" + std::to_wstring(v),
                                               static_cast<std::uint32_t>(p * 1000 + v)) &&
                     ok;
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    // Waiting starts only after all the children are forked; waiting inside the first loop would
    // run them one after another and test no contention.
    for (pid_t child : children) {
        int status = -1;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int p = 0; p < kProcesses; ++p) {
        for (int v = 0; v < kValues; ++v) {
            // No writer stores -1, so a lost value cannot pass for a written one.
            int value = -1;
            EXPECT_TRUE(Registry::GetValue(HKEY_USERS, L"shared", L"P" + std::to_wstring(p) + L"V" + std::to_wstring(v),
                                           value, KEY_ALL_ACCESS));
            EXPECT_EQ(value, p * 1000 + v);
        }
    }
}

}  // namespace
