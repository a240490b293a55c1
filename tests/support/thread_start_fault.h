#pragma once
// Thread starts that fail as they do at a process or thread limit: pthread_create answers
// EAGAIN, so the real std::thread constructor throws std::system_error. Only starts made by
// the thread that holds the refusal fail, so the rest of the test program goes on as usual.

namespace orvak::test {

class RefusedThreadStarts {
public:
  // The first `allowed_first` starts of this thread still succeed; every later one fails.
  explicit RefusedThreadStarts(int allowed_first = 0);
  ~RefusedThreadStarts();
  RefusedThreadStarts(const RefusedThreadStarts&) = delete;
  RefusedThreadStarts& operator=(const RefusedThreadStarts&) = delete;

  // How many starts this thread attempted, and how many of them failed, while held.
  int attempted() const;
  int refused() const;
};

}  // namespace orvak::test
