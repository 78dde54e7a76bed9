#pragma once
// Which run the initialisation model starts next.

enum InitMode : int {
    InitModePartial = 0,  // format and firmware, then default-PIN blocking, database and envelopes
    InitModeFull = 1,     // adds the reconnection, key pairs, certificates, CRLs and business systems
};
