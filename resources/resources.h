#pragma once
// The workstation's resource bundle: style sheets, the PIN/PUK envelope
// template, pictures and Qt's Russian translation, read through ":/" paths.
// A bundle in a static library is absent until registered: the program
// calls initResources() before it reads any of them (tests too).

// Registers the bundle; calling it again changes nothing.
void initResources();
// Unregisters it (the ":/" paths are gone until initResources() again).
void cleanupResources();
