#pragma once

#include <cstddef>
#include <cstdint>

// Feeds one file image through opening, listing, log reading and extracting
// every listed file, with the password the seed archives were made with.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// The password and key the seed archives are made with.
inline constexpr char FuzzSeedPassword[] = "fuzz seed password";
