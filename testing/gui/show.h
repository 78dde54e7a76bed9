#pragma once
// Showing a window for a GUI test.
class QWidget;

namespace guitest {

// Shows the window, waits until it is exposed, activates it and waits until
// it is active. Offscreen a shown window is active at once; on an X server
// without a window manager (xvfb-run) nothing is active, and no widget gets
// focus events, until the window is activated. False when either wait timed
// out:
//     ASSERT_TRUE(guitest::showActive(&dialog));
bool showActive(QWidget *window);

}  // namespace guitest
