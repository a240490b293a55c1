// Allocations that shared libraries make in their constructors, before main, live for the
// whole process; GLib drops one of them on purpose (the first block of its quark table, once
// a process makes more than 2048 quarks, as a program running several GTK and WebKit tests
// does). The leak checker ignores what is allocated before main: it is switched off for the
// main thread from the first pre-initialiser (which runs before any library constructor) until
// this program's own constructors run (after every library's). ORVAK_LEAK_CHECK: the build's
// sanitized tree, where this file itself may be compiled without instrumentation.
#if defined(ORVAK_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>

namespace {

void ignore_library_init() { __lsan_disable(); }
__attribute__((constructor)) void watch_from_here() { __lsan_enable(); }

}  // namespace

__attribute__((section(".preinit_array"), used)) static void (*const orvak_ignore_library_init)() = ignore_library_init;
#endif
