// dm-regwrite: its arguments, the enciphered "MacAddr" value, and keys that the device
// import then reads back as written.
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include "CastingDeviceKeys.h"
#include "MacAddressValue.h"
#include "MacValueCipher.h"
#include "PairPhoneKey.h"
#include "RegWriteCommand.h"
#include "RegistryImportFixture.h"

namespace {

using regwrite::Request;
using regwrite::Target;

class RegWriteTest : public RegistryImportFixture {
protected:
    // Drops the parser's error text; callers look at the return value and the filled request.
    static bool Parse(const std::vector<std::string>& args, Request& request)
    {
        std::string error;
        return regwrite::ParseArgs(args, request, error);
    }
    // Parses and runs a command inside the test process. Arguments that do not parse fail the test
    // with the parser's message, and what Run prints is dropped because callers check the hive
    // instead.
    static int RunArgs(const std::vector<std::string>& args)
    {
        Request request;
        std::string error;
        if (!regwrite::ParseArgs(args, request, error)) {
            ADD_FAILURE() << error;
            return -1;
        }
        std::ostringstream out;
        std::ostringstream err;
        return regwrite::Run(request, out, err);
    }
};

TEST_F(RegWriteTest, ArgumentsFormOneCommand)
{
    Request request;
    ASSERT_TRUE(Parse(
        {"--sid", "S-1-22-1-7", "casting", "cast-01", "--text", "DevName=Kitchen=1", "--number", "IsPaired=0x1",
         "--number", "PairedDeviceTrusteType=-1", "--mac", "aa:BB:cc:00:11:22", "--no-summary", "--author-state", "14"},
        request));
    // Options may stand before or after the target: --sid came first here and the others followed
    // the key name.
    EXPECT_EQ(request.target, Target::CastingDevice);
    EXPECT_EQ(request.keyName, L"cast-01");
    EXPECT_EQ(request.sid, L"S-1-22-1-7");
    ASSERT_EQ(request.texts.size(), 1u);
    EXPECT_EQ(request.texts[0].first, L"DevName");
    // The split is at the first equals sign, so later ones belong to the value.
    EXPECT_EQ(request.texts[0].second, L"Kitchen=1");
    ASSERT_EQ(request.numbers.size(), 2u);
    EXPECT_EQ(request.numbers[0].second, 1u);
    // A negative number is stored as its 32-bit pattern, so -1 becomes 0xFFFFFFFF; hexadecimal
    // input such as 0x1 is taken as well.
    EXPECT_EQ(request.numbers[1].second, 0xFFFFFFFFu);
    EXPECT_TRUE(request.hasMac);
    // The first pair of digits is the highest byte, in either letter case.
    EXPECT_EQ(request.mac, 0xAABBCC001122ULL);
    EXPECT_FALSE(request.defaultSummary);
    EXPECT_TRUE(request.hasAuthorState);
    EXPECT_EQ(request.authorState, 14u);

    // Dots and slashes are ordinary characters of a key name, as the import reads them.
    for (const std::string name : {"..", "a/b", "Kitchen..TV", "Phone/Pro"}) {
        Request casting;
        ASSERT_TRUE(Parse({"casting", name}, casting)) << name;
        EXPECT_EQ(casting.keyName, Utf8ToWide(name));
    }

    Request help;
    ASSERT_TRUE(Parse({"--help"}, help));
    EXPECT_TRUE(help.help);

    // Each row breaks one rule: a missing target, a second target, a key name that is empty, holds
    // a backslash or has 256 characters, an empty value name, or an option without its argument.
    // 4294967296 is 2^32, one more than a 32-bit value can hold, and 12abc has digits followed by
    // other text. A MAC needs six pairs of hexadecimal digits separated by colons.
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"--text", "A=b"},
        {"casting"},
        {"casting", "a\\b"},
        {"casting", ""},
        {"casting", std::string(256, 'k')},
        {"casting", "x", "pairphone"},
        {"pairphone", "--text", "=x"},
        {"pairphone", "--text", "novalue"},
        {"pairphone", "--number", "N=4294967296"},
        {"pairphone", "--number", "N=12abc"},
        {"pairphone", "--number", "N="},
        {"pairphone", "--mac", "AA:BB:CC:DD:EE"},
        {"pairphone", "--mac", "AA-BB-CC-DD-EE-FF"},
        {"pairphone", "--mac", "AA:BB:CC:DD:EE:FG"},
        {"pairphone", "--sid", "S-1\\x"},
        {"pairphone", "--bogus", "1"},
        {"pairphone", "--text"},
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(testing::PrintToString(args));
        Request bad;
        EXPECT_FALSE(Parse(args, bad));
    }
}

// Enciphers with the tool's code and deciphers with the library's, so the two must agree on layout
// and key rather than each only with itself.
TEST_F(RegWriteTest, MacValueDecipheresWithTheLibraryDecryptor)
{
    uint64_t number = 0;
    ASSERT_TRUE(regwrite::ParseMacText("01:23:45:67:89:AB", number));
    std::vector<uint8_t> value;
    ASSERT_TRUE(regwrite::EncipherMacValue(number, value));
    ASSERT_EQ(value.size(), 272u);
    unsigned char* plain = nullptr;
    uint32_t plainLen = 0;
    ASSERT_EQ(DecodeMacBlob(value.data(), static_cast<uint32_t>(value.size()), &plain, &plainLen), 1);
    // The decoder hands over an array, and the owner frees it even if the next assertion leaves
    // the test.
    const std::unique_ptr<unsigned char[]> owned(plain);
    ASSERT_EQ(plainLen, 8u);
    // 01:23:45:67:89:AB is the number 0x0123456789AB; as eight bytes, lowest first, it begins with
    // AB and ends in two zeros.
    const std::vector<uint8_t> expected = {0xAB, 0x89, 0x67, 0x45, 0x23, 0x01, 0x00, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(owned.get(), owned.get() + plainLen), expected);
}

TEST_F(RegWriteTest, CastingDeviceReadsBackAsWritten)
{
    ASSERT_EQ(RunArgs({"casting", "cast-01", "--text", "DevName=Kitchen", "--number", "IsPaired=1", "--number",
                       "ReverseChannel=1", "--text", "DevVersion=3.0", "--mac", "01:23:45:67:89:AB", "--author-state",
                       "0xE"}),
              regwrite::kExitOk);
    // A second device without a summary. The first command gave none either, but there the key
    // name is written as the default.
    ASSERT_EQ(RunArgs({"casting", "nameless", "--no-summary"}), regwrite::kExitOk);
    std::vector<PairedDeviceInfo> devices;
    ASSERT_TRUE(DM::GetTenvoDevice(devices));
    // The size is asserted before the elements are indexed below.
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].summary, "cast-01");
    EXPECT_EQ(devices[0].devName, "Kitchen");
    EXPECT_TRUE(devices[0].isPaired);
    EXPECT_TRUE(devices[0].isReverseChannel);
    EXPECT_TRUE(devices[0].isAuthor);
    // A casting device's version is read from its key, while the paired phone's reader passes
    // DevVersion over.
    EXPECT_EQ(devices[0].peerDeviceVersion, "3.0");
    EXPECT_EQ(devices[0].macAddr, "01:23:45:67:89:AB");
    EXPECT_EQ(devices[1].summary, "");
    EXPECT_TRUE(Exists(TenvoDevice(L"nameless")));
}

// The same round trip for the phone, whose key has a fixed name, so the command takes none.
TEST_F(RegWriteTest, PairPhoneReadsBackAsWritten)
{
    ASSERT_EQ(RunArgs({"pairphone", "--text", "Summary=phone", "--number", "PairedDeviceConnectType=1", "--number",
                       "PairedDeviceDeviceType=3", "--mac", "AA:BB:CC:DD:EE:FF"}),
              regwrite::kExitOk);
    PairedDeviceInfo info;
    ASSERT_TRUE(DM::GetPairDeviceParam(info));
    EXPECT_EQ(info.summary, "phone");
    EXPECT_EQ(info.connectType, 1);
    EXPECT_EQ(info.deviceType, 3);
    EXPECT_EQ(info.macAddr, "AA:BB:CC:DD:EE:FF");
}

TEST_F(RegWriteTest, SidDefaultsToTheInteractiveUserThenTheProcessUser)
{
    EXPECT_EQ(regwrite::ResolveSid(L"S-1-5-21-9"), L"S-1-5-21-9");
    // Without a given SID the user at the console is taken, whom the fixture's login record makes
    // the process's own account.
    EXPECT_EQ(regwrite::ResolveSid(L""), OwnSid());
    // Nobody at the console and no active session: the process user's SID all the same.
    WtsSetProcessAccountForTesting(L"dm-no-such-account");
    WriteRecords({});
    EXPECT_EQ(regwrite::ResolveSid(L""), Zel::RegistryWriter::CurrentUserSid());
}

TEST_F(RegWriteTest, ProgramWritesAndPrintsUsage)
{
    const std::string program = DM_REGWRITE_PROGRAM;
    auto run = [&program](const std::string& args, std::string& output) {
        // The quotes keep a program path with spaces in one piece, while args is left for the
        // shell to split. Standard error joins the output so that both can be compared.
        const std::string command = "'" + program + "' " + args + " 2>&1";
        // The pointer closes the pipe if the function is left early.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
        if (!pipe) {
            return -1;
        }
        char buffer[512];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof(buffer), pipe.get())) > 0) {
            output.append(buffer, got);
        }
        // Ownership is released first so that the pipe is closed once, here, where the exit status
        // is needed.
        const int status = ::pclose(pipe.release());
        // A program ended by a signal has no exit code and gives -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string output;
    EXPECT_EQ(run("--help", output), 0);
    EXPECT_EQ(output, regwrite::Usage());
    // The lambda appends to output, so it is emptied between runs.
    output.clear();
    EXPECT_EQ(run("casting ''", output), regwrite::kExitUsage);
    output.clear();
    EXPECT_EQ(run("--sid S-1-22-1-4242 casting cast-09 --mac 00:11:22:33:44:55", output), 0);
    // The SID belongs to neither the console user nor this process, so finding the key here shows
    // that --sid was followed. The program is a separate process, yet writes to the hive this test
    // reads.
    const std::wstring key = L"S-1-22-1-4242\\SOFTWARE\\Orvane\\Quorix\\Brisel\\Tenvo\\cast-09";
    EXPECT_EQ(output, "wrote HKEY_USERS\\" + WideToUtf8(key) + "\n");
    PairedDeviceInfo info;
    EXPECT_TRUE(ReadMacAddress(key, info));
    EXPECT_EQ(info.macAddr, "00:11:22:33:44:55");
}

}  // namespace
