#pragma once
// Handing memory that the process has freed back to the system.

namespace orvak::utils {

// Returns the whole free pages that the C allocator keeps in its arenas to the system.
// glibc keeps what a thread frees inside that thread's arena, and gives it back only from the
// top of each heap; after a burst of work on short-lived threads most of it stays resident.
// It walks every arena, so it runs after such a burst, off the main thread.
void release_free_memory();

}  // namespace orvak::utils
