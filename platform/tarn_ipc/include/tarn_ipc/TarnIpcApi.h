// Visibility marker for the IPC client library's public API. The library is built with hidden
// visibility; only what carries TARN_IPC_API is exported.
#pragma once

#define TARN_IPC_API __attribute__((visibility("default")))
