#pragma once
// What a run does to the machine's devices before it looks for tokens: the
// devices the machine still lists but that are gone are removed through the
// device service once there are at least `maxUnusedDevices` of them, then
// the token monitor scans every slot again. A count that cannot be had
// skips the removal; what the removal answers is not examined.
void cleanUpDevicesAndRescan(unsigned maxUnusedDevices);
