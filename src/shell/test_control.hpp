#pragma once
// The test build's control channel (QUILLMARK_TEST_CONTROL=1 in a program built with the
// QUILLMARK_TEST_BUILD definition): JSON lines on standard input run page scripts, emit events and
// take screenshots; observations go to standard output. The release program has none of it.

namespace shell::test_control {

void start();

}  // namespace shell::test_control
