#pragma once
// A window whose X display goes away cannot go on: GDK ends the program
// with status 1 and, left to itself, says nothing. The host puts a line on
// standard error first, so that end can be told from a crash.

namespace veloran {

// Chains the host's handler of a lost display connection before GDK's;
// call once the display is open. Does nothing off X11.
void say_when_the_display_goes();

}  // namespace veloran
