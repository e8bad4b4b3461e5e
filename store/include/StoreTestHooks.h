// Moments of the device store that a test can hold, for orderings that timing alone cannot
// make: a hook set here runs on the thread that reaches each moment, and may block it there.
// Nothing is called while no hook is set.
//
// Thread-safety: Set may be called from any thread; a hook runs on many threads at once.
#pragma once

#include <functional>

namespace DM {
namespace StoreTestHooks {

enum class Moment {
    // A change's step has ended (the change is counted and queued for a save); its caller has
    // not yet begun to wait for the save.
    ChangeQueued,
    // A save is about to take the file lock and copy the database.
    SaveStarting,
    // A re-start found changes whose callers wait and, with both locks released, is about to
    // save them first.
    RestartSavesFirst,
};

using Hook = std::function<void(Moment)>;

// Installs `hook` (an empty one clears it). A hook that is replaced may still be running.
void SetForTesting(Hook hook);

// Runs the installed hook, if any.
void Reach(Moment moment);

}  // namespace StoreTestHooks
}  // namespace DM
