// The status codes of the device stores and of the replies the service sends: 0 for success,
// a negative code for each way a request can fail. The codes travel on the wire and are
// returned by the exported store, so their values never change.
#pragma once

namespace DM {

constexpr int kStatusOk = 0;
constexpr int kStatusNoRecord = -4991;
constexpr int kStatusSaveFailed = -4992;
constexpr int kStatusQueryFailed = -4993;
constexpr int kStatusDeleteFailed = -4994;
constexpr int kStatusAddFailed = -4995;
// A request payload or a device-info JSON text that could not be read.
constexpr int kStatusUnreadable = -9992;

}  // namespace DM
