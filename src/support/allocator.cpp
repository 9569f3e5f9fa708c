/*
 * Hands glibc's unused heap pages back to the kernel on request.
 */
#include "support/allocator.hpp"

#include <malloc.h>

namespace allocator {

// The 0 asks for no spare room to be kept at the top of the heap.
void release_free_memory() { ::malloc_trim(0); }

}  // namespace allocator
