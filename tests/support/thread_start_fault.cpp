#include "tests/support/thread_start_fault.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>

namespace {

struct Refusal {
  bool held = false;
  int allowed = 0;
  int attempted = 0;
  int refused = 0;
};
thread_local Refusal refusal;

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace

// Every thread start of the program comes through here; the next definition (the sanitizer's
// or the C library's) does the work unless this thread's starts are refused.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  static const Create next = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  if (refusal.held && ++refusal.attempted > refusal.allowed) {
    ++refusal.refused;
    return EAGAIN;
  }
  return next(thread, attr, start, arg);
}

namespace orvak::test {

RefusedThreadStarts::RefusedThreadStarts(int allowed_first) { refusal = Refusal{true, allowed_first, 0, 0}; }
RefusedThreadStarts::~RefusedThreadStarts() { refusal.held = false; }
int RefusedThreadStarts::attempted() const { return refusal.attempted; }
int RefusedThreadStarts::refused() const { return refusal.refused; }

}  // namespace orvak::test
