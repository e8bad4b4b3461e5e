/*
 * Builds the private folders first, then points the environment variables into them, then resets
 * the process-wide test hooks. Code that reads these variables must therefore run after
 * construction.
 */
#include "IsolatedEnvironment.h"

#include <cstdlib>
#include <sys/stat.h>

#include "BasicCommonUtils.h"
#include "qvfileutil/RegistryWriter.h"
#include "winshim/WinCodePage.h"
#include "winshim/WinRandom.h"
#include "winshim/WinTime.h"
#include "wtsapi/WtsTesting.h"

IsolatedEnvironment::IsolatedEnvironment()
{
    // The IPC library insists on a private socket folder.
    ::mkdir(DataHome().c_str(), 0700);
    ::mkdir(RunDir().c_str(), 0700);
    ::setenv("XDG_DATA_HOME", DataHome().c_str(), 1);
    ::setenv("QV_REGISTRY_ROOT", RegistryRoot().c_str(), 1);
    ::setenv("TARN_IPC_RUNTIME_DIR", RunDir().c_str(), 1);
    ::setenv("WTS_UTMP_PATH", UtmpPath().c_str(), 1);
    // Clears hooks that an earlier test in the same process may have left set.
    ResetTestHooks();
}

IsolatedEnvironment::~IsolatedEnvironment()
{
    // This body runs before scratch_ is destroyed, so the hooks are reset while the folder still
    // exists.
    ResetTestHooks();
}

void IsolatedEnvironment::ResetTestHooks()
{
    BasicCommonUtils::ClearHooksForTesting();
    Zel::RegistryWriter::SetWriteHookForTesting(nullptr);
    Zel::RegistryWriter::SetHiveSizeLimitForTesting(0);
    WinShim::SetClockForTesting(nullptr);
    WinShim::SetRandomSourceForTesting(nullptr);
    WinShim::SetAnsiCodePageForTesting("");
    WtsSetProcessAccountForTesting(nullptr);
}
