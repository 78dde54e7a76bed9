#pragma once
// Overwrites PINs and PUKs held in memory before their storage is given
// back (services/secure_wipe.h does the same for Qt's texts).
#include <string>
#include <vector>

struct PinPukRecord;

void wipe(std::string &secret);
void wipe(std::vector<PinPukRecord> &records);  // each PIN and PUK, then the vector
