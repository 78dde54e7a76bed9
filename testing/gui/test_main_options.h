#pragma once
// Options of the GUI test main (vl_gui_test_main), set by a test program at
// namespace scope, so that they hold before main runs:
//
//     const bool kEngineLeft = guitest::leaveEngineToTheProgram();
namespace guitest {

// The main neither loads nor unloads the GOST engine: the program's own
// set-up does (the token process of testing/tokens, for one), and a second
// load or unload would fail.
bool leaveEngineToTheProgram();
bool engineLeftToTheProgram();

}  // namespace guitest
