#pragma once
// The PIN and PUK of one PIN profile of a user token, handed to the envelope
// print. Secrets: never logged; whoever holds them wipes them when done.
#include <string>

struct PinPukRecord {
    std::string pin;    // 6 decimal digits
    std::string puk;    // 12 decimal digits
    std::string label;  // the token's TLS label
};
