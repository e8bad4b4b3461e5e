// Where the device keys of the registry import live below HKEY_USERS: every path starts with
// the interactive user's SID text, followed by one of these constant parts.
//
// Plain constants: safe from any thread.
#pragma once

namespace DM {

// The device-sharing key; also the sub-key of the user's own settings that holds
// "PCIsAuthorState".
constexpr const wchar_t* kBriselKeyPath = L"\\SOFTWARE\\Orvane\\Quorix\\Brisel";
// The paired phone's key.
constexpr const wchar_t* kPairPhoneKeyPath = L"\\SOFTWARE\\Orvane\\Quorix\\Brisel\\PairPhone2";
// The casting-device key: one sub-key per casting device below it.
constexpr const wchar_t* kTenvoKeyPath = L"\\SOFTWARE\\Orvane\\Quorix\\Brisel\\Tenvo";

}  // namespace DM
