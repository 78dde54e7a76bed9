// Makes the GOST engine OpenSSL's default for every method kind except
// random numbers, once per process, as the program does at start-up.
#pragma once

namespace fuzzsupport {

// Aborts when the engine cannot be bound: nothing would reach our code.
void bindEngineAsDefault();

}  // namespace fuzzsupport
