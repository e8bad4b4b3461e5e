// Threads writing, reading and deleting at once: no write is lost, no read sees half a write.
#include <atomic>
#include <thread>

#include "RegistryFixture.h"

namespace {

using Zel::Registry;
using Zel::RegistryWriter;

class RegistryConcurrencyTest : public RegistryFixture {};

// Each writer has its own key under Users and its own key under Scratch, so a failed call points
// to interference between threads and not to two writers sharing a name.
TEST_F(RegistryConcurrencyTest, ThreadsWriteReadAndDeleteAtOnce)
{
    constexpr int kWriters = 4;
    constexpr int kValues = 20;
    std::atomic<bool> done {false};
    std::atomic<int> failures {0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        // w is copied because the loop changes it while the thread runs; the rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, w] {
            const std::wstring key = L"Users\\W" + std::to_wstring(w);
            for (int v = 0; v < kValues; ++v) {
                if (!RegistryWriter::SetNumber(HKEY_USERS, key, L"N" + std::to_wstring(v),
                                               static_cast<std::uint32_t>(v)) ||
                    !RegistryWriter::CreateKey(HKEY_USERS, L"Scratch\\W" + std::to_wstring(w))) {
                    ++failures;
                }
                Registry registry;
                registry.SetRootKey(HKEY_USERS);
                if (!registry.DeleteKey(L"Scratch\\W" + std::to_wstring(w))) {
                    ++failures;
                }
            }
        });
    }
    threads.emplace_back([&] {
        while (!done.load()) {
            for (int w = 0; w < kWriters; ++w) {
                Registry registry;
                registry.SetRootKey(HKEY_USERS);
                std::vector<std::wstring> names;
                // A key that does not exist yet is no failure, since the reader may get there
                // before its writer.
                if (registry.OpenKey(L"Users\\W" + std::to_wstring(w), false)) {
                    registry.GetKeyNames(names);
                }
                int value = -1;
                // N0 is only ever written as 0, so a successful read of anything else is a wrong
                // value.
                if (Registry::GetValue(HKEY_USERS, L"Users\\W" + std::to_wstring(w), L"N0", value, KEY_ALL_ACCESS) &&
                    value != 0) {
                    ++failures;
                }
            }
        }
    });
    // The writers are joined first, then done is set, then the reader is joined. Joining the
    // reader before setting done would hang, as its loop ends only on that flag.
    for (int w = 0; w < kWriters; ++w) {
        threads[static_cast<size_t>(w)].join();
    }
    done = true;
    threads.back().join();

    EXPECT_EQ(failures.load(), 0);
    for (int w = 0; w < kWriters; ++w) {
        for (int v = 0; v < kValues; ++v) {
            int value = -1;
            // The lower-case names must find what was written as Users, W and N, so lookup ignores
            // case for keys and values.
            EXPECT_TRUE(Registry::GetValue(HKEY_USERS, L"users\\w" + std::to_wstring(w), L"n" + std::to_wstring(v),
                                           value, KEY_ALL_ACCESS));
            EXPECT_EQ(value, v);
        }
    }
    Registry registry;
    registry.SetRootKey(HKEY_USERS);
    ASSERT_TRUE(registry.OpenKey(L"Scratch", false));
    // The stale entry must be gone afterwards: GetKeyNames replaces the list, and Scratch itself
    // outlives its deleted children.
    std::vector<std::wstring> names {L"x"};
    ASSERT_TRUE(registry.GetKeyNames(names));
    EXPECT_TRUE(names.empty());
}

}  // namespace
