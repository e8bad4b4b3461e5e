// A seeded registry for the device-key readers: each test gets its own hive (QV_REGISTRY_ROOT),
// login records that put the process's own account at the console (so the interactive user's
// SID is OwnSid()), and its own data folder for the base utilities.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BasicCommonUtils.h"
#include "MacBlob.h"
#include "TextConversion.h"
#include "UtmpFixture.h"
#include "qvfileutil/Registry.h"
#include "qvfileutil/RegistryWriter.h"

class RegistryImportFixture : public UtmpFixture {
protected:
    void SetUp() override
    {
        UtmpFixture::SetUp();
        WriteRecords({{USER_PROCESS, 100, "tty1", OwnAccount(), ""}});
    }

    static std::wstring Brisel() { return OwnSid() + L"\\SOFTWARE\\Orvane\\Quorix\\Brisel"; }
    static std::wstring PairPhone() { return Brisel() + L"\\PairPhone2"; }
    static std::wstring Tenvo() { return Brisel() + L"\\Tenvo"; }
    static std::wstring TenvoDevice(const std::wstring& name) { return Tenvo() + L"\\" + name; }

    static void Text(const std::wstring& key, const std::wstring& name, const std::wstring& value)
    {
        ASSERT_TRUE(Zel::RegistryWriter::SetText(HKEY_USERS, key, name, value));
    }
    static void Number(const std::wstring& key, const std::wstring& name, uint32_t value)
    {
        ASSERT_TRUE(Zel::RegistryWriter::SetNumber(HKEY_USERS, key, name, value));
    }
    static void Key(const std::wstring& key) { ASSERT_TRUE(Zel::RegistryWriter::CreateKey(HKEY_USERS, key)); }
    static void Mac(const std::wstring& key, const mac_blob::Bytes& plain)
    {
        const mac_blob::Bytes value = mac_blob::Make(plain, true, 0x5A);
        ASSERT_TRUE(Zel::RegistryWriter::SetBinary(HKEY_USERS, key, L"MacAddr", value.data(), value.size()));
    }
    static bool Exists(const std::wstring& key)
    {
        Zel::Registry registry(KEY_ALL_ACCESS);
        registry.SetRootKey(HKEY_USERS);
        return registry.KeyExists(key);
    }

    // "PCIsAuthorState" of the user's own settings, where the readers look for it: the key
    // must exist below HKEY_CURRENT_USER; the value is read there, or below the user folder
    // when the base utilities name one.
    static void AuthorState(uint32_t value)
    {
        const std::wstring brisel = L"\\SOFTWARE\\Orvane\\Quorix\\Brisel";
        ASSERT_TRUE(Zel::RegistryWriter::SetNumber(HKEY_CURRENT_USER, brisel, L"PCIsAuthorState", value));
        std::wstring folder = BasicCommonUtils::GetCurrUserDefinePath(L"", L"");
        while (!folder.empty() && folder.back() == L'\\') {
            folder.pop_back();
        }
        if (!folder.empty()) {
            Number(folder + brisel, L"PCIsAuthorState", value);
        }
    }

    // The hive file's bytes: unchanged bytes prove that nothing was written or deleted.
    static std::string HiveBytes()
    {
        std::ifstream in(Zel::RegistryWriter::HiveFilePath(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};
