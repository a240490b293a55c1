// Sanitized builds only. The desktop's libraries arrive with dlopen, so their thread-local
// blocks are dynamic; the sanitizer runtime's own record of those blocks misreads this C
// library's layout and its leak check at exit then crashes on a bogus range. Without that
// record the blocks are still found: the loader allocates them through the checked malloc and
// each thread's block table points at them.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
#endif
