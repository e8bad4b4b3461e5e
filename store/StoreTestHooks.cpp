#include "StoreTestHooks.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace DM {
namespace StoreTestHooks {

namespace {

std::atomic<bool> installed {false};
std::mutex hookMutex;
Hook current;

}  // namespace

void SetForTesting(Hook hook)
{
    std::lock_guard<std::mutex> lock(hookMutex);
    current = std::move(hook);
    installed.store(static_cast<bool>(current), std::memory_order_release);
}

void Reach(Moment moment)
{
    // The one cost outside tests: a load that finds no hook.
    if (!installed.load(std::memory_order_acquire)) {
        return;
    }
    Hook hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        hook = current;
    }
    if (hook) {
        hook(moment);
    }
}

}  // namespace StoreTestHooks
}  // namespace DM
