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

// What a code means, in words for people: the one table that the tools print from. Null for a
// number that is none of the codes.
constexpr const char* StatusMeaning(int status)
{
    switch (status) {
        case kStatusOk:
            return "success";
        case kStatusNoRecord:
            return "a single get found no record for the key id";
        case kStatusSaveFailed:
            return "saving the database to the file failed";
        case kStatusQueryFailed:
            return "the query failed";
        case kStatusDeleteFailed:
            return "deleting the key id's records failed";
        case kStatusAddFailed:
            return "adding the record failed";
        case kStatusUnreadable:
            return "a request or JSON text is unreadable";
        default:
            return nullptr;
    }
}

}  // namespace DM
