#pragma once
// The workstation's resource bundle: style sheets, the PIN/PUK envelope
// template, pictures and Qt's Russian translation, read through ":/" paths.
// A bundle in a static library is absent unless something links it in: a
// program that calls initResources() gets the bundle registered before
// main runs and unregistered when it ends (the compiled bundle's own static
// initialiser), and the call itself makes sure of it.

// Registers the bundle; calling it again changes nothing.
void initResources();
// Unregisters it (the ":/" paths are gone until initResources() again).
void cleanupResources();
