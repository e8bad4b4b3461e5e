/*
 * Replaces substrings, splits text at any of several delimiter characters, trims spaces in place
 * and zeroes 64-bit integers through a pointer. ReplaceAll and SplitString forward both character
 * types to one template; the in-place trims handle narrow text only.
 */
#include "ZelTextReplace.h"

namespace {

template <typename S>
S ReplaceAllOf(S text, const S& search, const S& replacement, int maxCount)
{
    // An empty search text is found again right behind every insertion, so only the cap ends
    // the loop; a negative cap other than -1 never does.
    if (search.empty() && maxCount < -1) {
        return text;
    }
    S result = text;
    // With -1 the length is cap enough for a non-empty search, which cannot match more often than
    // the text has units. For an empty search it bounds the insertions: "ab" with the replacement
    // "-" becomes "--ab".
    const int32_t limit = maxCount == -1 ? static_cast<int32_t>(text.size()) : maxCount;
    const uint64_t cap = static_cast<uint64_t>(static_cast<int64_t>(limit));
    size_t position = 0;
    uint64_t count = 0;
    while (true) {
        const size_t found = result.find(search, position);
        if (found == S::npos) {
            break;
        }
        result.replace(found, search.size(), replacement);
        ++count;
        if (count >= cap) {
            break;
        }
        // Searching resumes behind the inserted text, so replacing "a" with "aa" does not loop on
        // its own output.
        position = found + replacement.size();
    }
    return result;
}

// Appends to fields without clearing it. A run of delimiters splits once and a trailing run adds
// nothing, but a leading one gives an empty field: ",a;;b;" with ",;" adds "", "a" and "b". Empty
// text adds one empty field.
template <typename S>
void SplitStringOf(const S& text, const S& delimiters, std::vector<S>& fields)
{
    // A copy, since text may itself be one of the strings in fields.
    const S copy = text;
    size_t position = 0;
    while (true) {
        const size_t delimiter = position < copy.size() ? copy.find_first_of(delimiters, position) : S::npos;
        if (delimiter == S::npos) {
            fields.push_back(position < copy.size() ? copy.substr(position) : S());
            return;
        }
        fields.push_back(copy.substr(position, delimiter - position));
        const size_t next = copy.find_first_not_of(delimiters, delimiter);
        if (next == S::npos) {
            return;
        }
        position = next;
    }
}

}  // namespace

namespace Zel {

std::string ReplaceAll(std::string text, const std::string& search, const std::string& replacement, int maxCount)
{
    return ReplaceAllOf(std::move(text), search, replacement, maxCount);
}

std::wstring ReplaceAll(std::wstring text, const std::wstring& search, const std::wstring& replacement, int maxCount)
{
    return ReplaceAllOf(std::move(text), search, replacement, maxCount);
}

void SplitString(const std::string& text, const std::string& delimiters, std::vector<std::string>& fields)
{
    SplitStringOf(text, delimiters, fields);
}

void SplitString(const std::wstring& text, const std::wstring& delimiters, std::vector<std::wstring>& fields)
{
    SplitStringOf(text, delimiters, fields);
}

void TrimLeftInPlace(std::string& text)
{
    size_t spaces = 0;
    while (spaces < text.size() && text[spaces] == ' ') {
        ++spaces;
    }
    text.erase(0, spaces);
}

void TrimRightInPlace(std::string& text)
{
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
}

void TrimInPlace(std::string& text)
{
    TrimLeftInPlace(text);
    if (!text.empty()) {
        TrimRightInPlace(text);
    }
}

void ZeroValue64(uint64_t* value)
{
    if (value != nullptr) {
        *value = 0;
    }
}

void ZeroValue64(int64_t* value)
{
    if (value != nullptr) {
        *value = 0;
    }
}

// uint64_t must be a different type from this one for both overloads to be defined, as on 64-bit
// Linux, where it is unsigned long.
void ZeroValue64(unsigned long long* value)
{
    if (value != nullptr) {
        *value = 0;
    }
}

void ZeroValue64(long long* value)
{
    if (value != nullptr) {
        *value = 0;
    }
}

}  // namespace Zel
