#pragma once

// The X server's pointer, moved and clicked through XTest as a person's hand would. Main
// thread (it uses GDK's own connection). Kept apart: Xlib's macros clash with GoogleTest.

namespace sonterra::platform::test {

void pointer_move(int x, int y);
void pointer_button(bool pressed);

}  // namespace sonterra::platform::test
