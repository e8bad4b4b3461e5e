#include "StoreTestHooks.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace DM {
namespace StoreTestHooks {

namespace {

std::atomic<bool> installed {false};
std::mutex hookMutex;
std::shared_ptr<const Hook> current;

}  // namespace

void SetForTesting(Hook hook)
{
    std::lock_guard<std::mutex> lock(hookMutex);
    current = hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr;
    installed.store(current != nullptr, std::memory_order_release);
}

void Reach(Moment moment)
{
    // The one cost outside tests: a load that finds no hook.
    if (!installed.load(std::memory_order_acquire)) {
        return;
    }
    std::shared_ptr<const Hook> hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        hook = current;
    }
    if (hook) {
        (*hook)(moment);
    }
}

}  // namespace StoreTestHooks
}  // namespace DM
