#pragma once
// The callbacks that subsystems register with each other (terminal hooks and the like). Start-up and
// the test driver call this one function, so both run with the same wiring.

namespace app_hooks {

// Registers every cross-subsystem callback; idempotent, safe before the main loop runs.
void register_all();

}  // namespace app_hooks
