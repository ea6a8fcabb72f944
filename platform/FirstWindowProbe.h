#pragma once
// For the first-window benchmark: with VEMLO_FIRST_WINDOW_PROBE=1 in the environment the program
// writes "first-window" on standard output once its first window has been exposed and painted, and
// ends at once (no clean-up, nothing saved). Without the variable this does nothing.
namespace platform {

// Call right after the application object is created.
void installFirstWindowProbe();

} // namespace platform
