#pragma once
// The C allocator's free memory. glibc keeps what a thread frees in that thread's arena, at the
// size of its peak, until asked to give it back: after a burst (a terminal's flood) that is the
// difference between the process shrinking again and holding the burst's peak for good.

namespace allocator {

// Gives every arena's free pages back to the system. Costs a walk over the free lists: call it
// once a burst is over, never per allocation.
void release_free_memory();

}  // namespace allocator
