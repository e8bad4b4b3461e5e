#include "RegWriteCommand.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "BasicCommonUtils.h"
#include "CommandLine.h"
#include "CastingDeviceKeys.h"
#include "DeviceKeyPaths.h"
#include "InteractiveUser.h"
#include "MacValueCipher.h"
#include "RegistryHelpers.h"
#include "TerminalText.h"
#include "TextConversion.h"
#include "qvfileutil/RegistryWriter.h"

namespace regwrite {

namespace {

// Cuts NAME=VALUE at the first '=', so "A=b=c" gives the name "A" and the value "b=c". "A=" is
// accepted with an empty value, while "=b" and text without '=' are refused before either output
// is touched. The NUL check comes after both outputs are set, so callers should use them only on
// true.
bool SplitAssignment(const std::string& text, std::wstring& name, std::string& value)
{
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
        return false;
    }
    name = Utf8ToWide(text.substr(0, equals));
    value = text.substr(equals + 1);
    return name.find(L'\0') == std::wstring::npos;
}

// A 32-bit number: decimal, 0x hexadecimal, or a negative decimal stored as its 32 bits.
bool ParseNumber(const std::string& text, uint32_t& number, std::string& problem)
{
    int64_t parsed = 0;
    if (!toolcli::ParseInteger(text, -2147483648LL, 4294967295LL, parsed, problem)) {
        return false;
    }
    number = static_cast<uint32_t>(parsed);
    return true;
}

// Compares names with only A to Z folded, so "summary" matches "Summary" whatever the locale;
// letters outside ASCII must match exactly. The size test comes first, which keeps b[i] in range
// in the loop.
bool SameAsciiName(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        auto fold = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
        if (fold(a[i]) != fold(b[i])) {
            return false;
        }
    }
    return true;
}

// Where the import reads "PCIsAuthorState": below HKEY_CURRENT_USER, or below the user folder
// of the base utilities when they name one; the key must exist below HKEY_CURRENT_USER either way.
bool WriteAuthorState(uint32_t state, std::ostream& out)
{
    if (!Zel::RegistryWriter::SetNumber(HKEY_CURRENT_USER, DM::kBriselKeyPath, L"PCIsAuthorState", state)) {
        return false;
    }
    out << "wrote HKEY_CURRENT_USER" << WideToUtf8(DM::kBriselKeyPath) << " PCIsAuthorState\n";
    std::wstring folder = BasicCommonUtils::GetCurrUserDefinePath(L"", L"");
    // The key path is appended below with no separator added, so trailing backslashes go first to
    // avoid doubling them. A folder made only of backslashes ends up empty and counts as none
    // named.
    while (!folder.empty() && folder.back() == L'\\') {
        folder.pop_back();
    }
    if (folder.empty()) {
        return true;
    }
    const std::wstring key = folder + DM::kBriselKeyPath;
    if (!Zel::RegistryWriter::SetNumber(HKEY_USERS, key, L"PCIsAuthorState", state)) {
        return false;
    }
    out << "wrote HKEY_USERS\\" << WideToUtf8(key) << " PCIsAuthorState\n";
    return true;
}

// Why a write into the hive's folder fails, as far as the file system tells: the first folder
// that cannot be made, or the lock file that cannot be opened, with the system's reason.
std::string WhyNotWritable(const std::string& root)
{
    if (root.empty()) {
        return "no registry folder for this user (set QV_REGISTRY_ROOT, XDG_DATA_HOME or HOME)";
    }
    for (size_t slash = root.find('/', 1);; slash = root.find('/', slash + 1)) {
        const std::string prefix = root.substr(0, slash);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            return "cannot make " + prefix + ": " + std::strerror(errno);
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    const std::string lock = root + "/HKEY_USERS.lock";
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return "cannot open " + lock + ": " + std::strerror(errno);
    }
    ::close(fd);
    return "the hive " + Zel::RegistryWriter::HiveFilePath() + " is not in the hive format or cannot be written";
}

}  // namespace

const char* Usage()
{
    return "Usage: dm-regwrite [--sid SID] casting NAME [VALUES...]\n"
           "       dm-regwrite [--sid SID] pairphone [VALUES...]\n"
           "       dm-regwrite --help\n"
           "\n"
           "Writes a casting-device key (...\\Brisel\\Tenvo\\NAME) or the paired-phone key\n"
           "(...\\Brisel\\PairPhone2) below HKEY_USERS\\SID\\SOFTWARE\\Orvane\\Quorix in the registry\n"
           "stand-in ($QV_REGISTRY_ROOT, else qvregistry in the user's data folder), for the\n"
           "device data manager's start-up import to read and delete.\n"
           "\n"
           "VALUES (each may repeat):\n"
           "  --text NAME=TEXT        a text value, e.g. --text DevName=Kitchen\n"
           "  --number NAME=N         a 32-bit value, decimal or 0x hexadecimal, e.g. --number IsPaired=1\n"
           "  --mac AA:BB:CC:DD:EE:FF the \"MacAddr\" value, enciphered under the configured key\n"
           "  --no-summary            casting: write no \"Summary\" (by default it is NAME, the\n"
           "                          sub-key the import deletes); --text Summary=... replaces it\n"
           "  --author-state N        \"PCIsAuthorState\" of the user's own settings (not of the key)\n"
           "\n"
           "SID defaults to the interactive user's, as the device data manager finds it, else to\n"
           "the process user's S-1-22-1-<uid>.\n"
           "Start dm-host afterwards (same QV_REGISTRY_ROOT) to watch the import read the keys\n"
           "and delete each casting device by its summary, and the paired-phone key unread.\n"
           "Options: -h, --help prints this; \"--\" ends the options (a NAME may begin with '-').\n"
           "Exit status: 0 written, 1 a write failed (the line on stderr names the key, the\n"
           "registry folder and the reason), 2 bad arguments (nothing written).\n"
           "Environment: QV_REGISTRY_ROOT (the hive's folder), XDG_DATA_HOME (else ~/.local/share),\n"
           "WTS_UTMP_PATH (login records for the interactive user, default /var/run/utmp).\n"
           "Files: <hive folder>/HKEY_USERS.hive, HKEY_USERS.lock, HKEY_USERS.hive.tmp while writing.\n";
}

bool ParseArgs(const std::vector<std::string>& args, Request& request, std::string& error)
{
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasNext = i + 1 < args.size();
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            request.help = true;
            return true;
        }
        if (!optionsEnded && arg == "--no-summary") {
            request.defaultSummary = false;
            continue;
        }
        if (optionsEnded || arg.empty() || arg[0] != '-') {
            if (arg != "casting" && arg != "pairphone") {
                error = "unexpected argument '" + toolcli::EscapeForTerminal(arg) + "' (casting NAME or pairphone)";
                return false;
            }
            if (request.target != Target::None) {
                error = "only one key per command";
                return false;
            }
            request.target = arg == "casting" ? Target::CastingDevice : Target::PairPhone;
            if (request.target == Target::CastingDevice) {
                if (!hasNext) {
                    error = "casting needs the sub-key NAME";
                    return false;
                }
                request.keyName = Utf8ToWide(args[++i]);
                if (!DM::IsCastingDeviceKeyName(request.keyName)) {
                    error = "NAME must be one key name: not empty, no '\\' or NUL, at most 255 units";
                    return false;
                }
            }
            continue;
        }
        static const char* const kWithValue[] = {"--sid", "--text", "--number", "--mac", "--author-state"};
        if (std::find_if(std::begin(kWithValue), std::end(kWithValue),
                         [&arg](const char* name) { return arg == name; }) == std::end(kWithValue)) {
            error = "unknown option " + toolcli::EscapeForTerminal(arg);
            return false;
        }
        if (!hasNext) {
            error = "option " + arg + " needs a value";
            return false;
        }
        const std::string& operand = args[++i];
        const std::string shown = "option " + arg + ": '" + toolcli::EscapeForTerminal(operand) + "'";
        std::string problem;
        if (arg == "--sid") {
            request.sid = Utf8ToWide(operand);
            if (!DM::IsSingleKeyName(request.sid)) {
                error = shown + " is not one key name";
                return false;
            }
        } else if (arg == "--text") {
            std::wstring name;
            std::string text;
            if (!SplitAssignment(operand, name, text)) {
                error = shown + " is not NAME=TEXT";
                return false;
            }
            request.texts.emplace_back(name, Utf8ToWide(text));
        } else if (arg == "--number") {
            std::wstring name;
            std::string text;
            uint32_t number = 0;
            if (!SplitAssignment(operand, name, text)) {
                error = shown + " is not NAME=N";
                return false;
            }
            if (!ParseNumber(text, number, problem)) {
                error = shown + ": N " + problem;
                return false;
            }
            request.numbers.emplace_back(name, number);
        } else if (arg == "--mac") {
            if (!ParseMacText(operand, request.mac)) {
                error = shown + " is not AA:BB:CC:DD:EE:FF";
                return false;
            }
            request.hasMac = true;
        } else {
            if (!ParseNumber(operand, request.authorState, problem)) {
                error = shown + " " + problem;
                return false;
            }
            request.hasAuthorState = true;
        }
    }
    if (request.target == Target::None) {
        error = "name the key: casting NAME or pairphone";
        return false;
    }
    return true;
}

// An empty text means no SID was given. The process user's SID is looked up only when the
// interactive lookup also returns nothing.
std::wstring ResolveSid(const std::wstring& given)
{
    if (!given.empty()) {
        return given;
    }
    const std::wstring interactive = DM::GetCurrentUserSidstr();
    return interactive.empty() ? Zel::RegistryWriter::CurrentUserSid() : interactive;
}

int Run(const Request& request, std::ostream& out, std::ostream& err)
{
    const std::wstring sid = ResolveSid(request.sid);
    const std::wstring key = request.target == Target::CastingDevice ? sid + DM::kTenvoKeyPath + L"\\" + request.keyName
                                                                     : sid + DM::kPairPhoneKeyPath;
    const std::string shownKey = "HKEY_USERS\\" + WideToUtf8(key);

    auto fail = [&err, &shownKey](const std::string& what) {
        const std::string root = Zel::RegistryWriter::RootFolder();
        err << "dm-regwrite: could not write " << what << " of " << shownKey << " (registry at " << root
            << "): " << WhyNotWritable(root) << "\n";
        return kExitWriteFailed;
    };

    if (!Zel::RegistryWriter::CreateKey(HKEY_USERS, key)) {
        return fail("the key");
    }
    bool summaryGiven = false;
    for (const auto& text : request.texts) {
        summaryGiven = summaryGiven || SameAsciiName(text.first, L"Summary");
    }
    if (request.target == Target::CastingDevice && request.defaultSummary && !summaryGiven &&
        !Zel::RegistryWriter::SetText(HKEY_USERS, key, L"Summary", request.keyName)) {
        return fail("Summary");
    }
    for (const auto& text : request.texts) {
        if (!Zel::RegistryWriter::SetText(HKEY_USERS, key, text.first, text.second)) {
            return fail(WideToUtf8(text.first));
        }
    }
    for (const auto& number : request.numbers) {
        if (!Zel::RegistryWriter::SetNumber(HKEY_USERS, key, number.first, number.second)) {
            return fail(WideToUtf8(number.first));
        }
    }
    if (request.hasMac) {
        std::vector<uint8_t> value;
        if (!EncipherMacValue(request.mac, value) ||
            !Zel::RegistryWriter::SetBinary(HKEY_USERS, key, L"MacAddr", value.data(), value.size())) {
            return fail("MacAddr");
        }
    }
    out << "wrote " << shownKey << "\n";
    if (request.hasAuthorState && !WriteAuthorState(request.authorState, out)) {
        return fail("PCIsAuthorState");
    }
    return kExitOk;
}

}  // namespace regwrite
