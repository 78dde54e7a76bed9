#pragma once
// Overwrites secrets held in memory before their storage is given back.
#include <QByteArray>

#include <string>
#include <vector>

struct PinPukRecord;

void wipe(std::string &secret);
void wipe(QByteArray &secret);  // detaches first, so only this copy's bytes are touched
void wipe(std::vector<PinPukRecord> &records);  // wipes each PIN and PUK, then empties the vector
