/*
 * Turns command-line arguments into registry writes under one user's SID. ParseArgs fills a
 * Request, which carries everything the later steps need, and Run works out the key from it,
 * creates that key and then writes the values. Run relies on a Request that ParseArgs accepted
 * with help unset, since a help request can come back with no target chosen. Writes happen one
 * after another and nothing here rolls back, so a failure part-way leaves the earlier ones in
 * place.
 */
#include "RegWriteCommand.h"

#include <cerrno>
#include <cstdlib>

#include "BasicCommonUtils.h"
#include "CastingDeviceKeys.h"
#include "DeviceKeyPaths.h"
#include "InteractiveUser.h"
#include "MacValueCipher.h"
#include "RegistryHelpers.h"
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
bool ParseNumber(const std::string& text, uint32_t& number)
{
    // Without this test an empty string would pass as 0: strtoll converts nothing and leaves end
    // on the terminator, which looks like a complete parse.
    if (text.empty()) {
        return false;
    }
    // strtoll sets errno on overflow but never clears it, so a value left by an earlier call would
    // be mistaken for a range error.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 0);
    // The end test refuses trailing text such as "12x" as well as text with no digits. The range
    // joins the signed and unsigned 32-bit ranges, from -2147483648 to 4294967295.
    if (errno != 0 || end == nullptr || *end != '\0' || parsed < -2147483648LL || parsed > 4294967295LL) {
        return false;
    }
    // The conversion is modulo 2^32, so -1 is stored as 4294967295 and -2147483648 as 0x80000000.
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
           "Exit status: 0 written, 1 a write failed, 2 bad arguments.\n";
}

// Walks the arguments once, moving i past each operand it takes. Repeated --text and --number
// options accumulate in order, whereas a later --sid, --mac or --author-state replaces the earlier
// one. On false, request may already hold values from the arguments before the bad one.
bool ParseArgs(const std::vector<std::string>& args, Request& request, std::string& error)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasNext = i + 1 < args.size();
        if (arg == "--help" || arg == "-h") {
            // Returns at once, so later arguments go unchecked and target may still be None; main
            // therefore tests help before calling Run.
            request.help = true;
            return true;
        }
        if (arg == "--no-summary") {
            request.defaultSummary = false;
            continue;
        }
        if (arg == "casting" || arg == "pairphone") {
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
                // The next argument is taken as the name whatever it looks like, so "casting
                // pairphone" means a sub-key called "pairphone".
                request.keyName = Utf8ToWide(args[++i]);
                if (!DM::IsCastingDeviceKeyName(request.keyName)) {
                    error = "NAME must be one key name: not empty, no '\\' or NUL, at most 255 units";
                    return false;
                }
            }
            continue;
        }
        // The options left all take an operand, so a last argument reaching this point is either
        // unknown or incomplete, and the message covers both.
        if (!hasNext) {
            error = "unknown argument or missing operand: " + arg;
            return false;
        }
        const std::string& operand = args[++i];
        if (arg == "--sid") {
            request.sid = Utf8ToWide(operand);
            if (!DM::IsSingleKeyName(request.sid)) {
                error = "SID must be one key name";
                return false;
            }
        } else if (arg == "--text") {
            std::wstring name;
            std::string text;
            if (!SplitAssignment(operand, name, text)) {
                error = "--text needs NAME=TEXT";
                return false;
            }
            request.texts.emplace_back(name, Utf8ToWide(text));
        } else if (arg == "--number") {
            std::wstring name;
            std::string text;
            uint32_t number = 0;
            if (!SplitAssignment(operand, name, text) || !ParseNumber(text, number)) {
                error = "--number needs NAME=N with a 32-bit N";
                return false;
            }
            request.numbers.emplace_back(name, number);
        } else if (arg == "--mac") {
            if (!ParseMacText(operand, request.mac)) {
                error = "--mac needs AA:BB:CC:DD:EE:FF";
                return false;
            }
            request.hasMac = true;
        } else if (arg == "--author-state") {
            if (!ParseNumber(operand, request.authorState)) {
                error = "--author-state needs a 32-bit number";
                return false;
            }
            request.hasAuthorState = true;
        } else {
            error = "unknown argument: " + arg;
            return false;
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
    // Any target other than CastingDevice takes the paired-phone path, so None must have been
    // ruled out beforehand.
    const std::wstring key = request.target == Target::CastingDevice ? sid + DM::kTenvoKeyPath + L"\\" + request.keyName
                                                                     : sid + DM::kPairPhoneKeyPath;
    const std::string shownKey = "HKEY_USERS\\" + WideToUtf8(key);

    // Reports the failure and returns the exit code, so each caller can leave with "return
    // fail(...)".
    auto fail = [&err, &shownKey](const std::string& what) {
        err << "dm-regwrite: could not write " << what << " of " << shownKey << " (registry at "
            << Zel::RegistryWriter::RootFolder() << ")\n";
        return kExitWriteFailed;
    };

    // Creating the key first means a command without values, such as plain "pairphone", still
    // leaves a key behind.
    if (!Zel::RegistryWriter::CreateKey(HKEY_USERS, key)) {
        return fail("the key");
    }
    bool summaryGiven = false;
    // A --text Summary in any letter case suppresses the default one; it is still written by the
    // loop below, even with --no-summary.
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
    // If enciphering fails, the || skips SetBinary, so no partial MacAddr is written. The 8-byte
    // number pads to one 16-byte block, giving 100 + 16 + 140 + 16 = 272 bytes.
    if (request.hasMac) {
        std::vector<uint8_t> value;
        if (!EncipherMacValue(request.mac, value) ||
            !Zel::RegistryWriter::SetBinary(HKEY_USERS, key, L"MacAddr", value.data(), value.size())) {
            return fail("MacAddr");
        }
    }
    out << "wrote " << shownKey << "\n";
    // Comes last because it concerns the user's settings and not the device key, which has already
    // been reported as written if this step fails.
    if (request.hasAuthorState && !WriteAuthorState(request.authorState, out)) {
        return fail("PCIsAuthorState");
    }
    return kExitOk;
}

}  // namespace regwrite
