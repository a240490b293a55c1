#pragma once
// Keeping the memory that the process has freed from staying resident.

namespace orvak::utils {

// Returns the whole free pages that the C allocator keeps in its arenas to the system.
// glibc keeps what a thread frees inside that thread's arena, and gives it back only from the
// top of each heap; after a burst of work on short-lived threads most of it stays resident.
// It walks every arena, so it runs after such a burst, off the main thread.
void release_free_memory();

// Caps the C allocator at two arenas, for the long-running desktop process whose dictations
// run on short-lived threads: glibc gives a thread that allocates while the others hold their
// arenas a new one (up to eight per core), and what is freed there stays resident, so the
// process grew with every new peak of threads at work. A MALLOC_ARENA_MAX in the environment
// is left to win. Call it before the process starts its threads.
void limit_allocator_arenas();

}  // namespace orvak::utils
