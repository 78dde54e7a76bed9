#pragma once
// The result of one certificate check, and of a row's validator chain.
enum ValidationStatus : int {
    Valid = 0,
    Invalid = 1,   // must not be used; stops the chain
    Expiring = 2,  // on the administrator certificate's chain and ends too soon; stops the chain
    Warning = 3,   // ends within the warning period; later checks still run
};
