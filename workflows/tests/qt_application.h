#pragma once
// The application object every test program of the workflows needs; a GUI
// one, since envelopes are laid out with fonts (offscreen platform).
namespace workflowstest {

void ensureApplication();

}  // namespace workflowstest
