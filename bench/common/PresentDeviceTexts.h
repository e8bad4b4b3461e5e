// The present devices of the start-up benchmark: device-info texts as an earlier session
// stored them (connected, paired), and the texts that the start-up refresh stores in their
// place when phone reconnection is disabled (not connected, Cordane devices unpaired).
//
// Thread-safety: plain functions without shared state.
#pragma once

#include <string>
#include <vector>

struct PresentDeviceText {
    std::string keyId;
    std::string stored;
    std::string refreshed;
};

// count devices; every third one supports Cordane.
std::vector<PresentDeviceText> MakePresentDeviceTexts(int count);
