// What the listing must write for a scripted set of devices, worked out from
// the listing's rules alone, without any of the program's code.
#pragma once

#include "scripted_device_enum.h"

#include <string>

struct ModelOutcome {
    std::string output;
    bool complete = true;
};

ModelOutcome ModelListing(const DeviceScript& script);
