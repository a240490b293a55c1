#pragma once
// A Wayland server that offers a seat and nothing else: a compositor without the clipboard and
// keyboard protocols (as GNOME's is), for the refusals. It serves on a thread of its own.

#include <memory>
#include <string>

namespace orvak::test {

class BareCompositor {
public:
  BareCompositor();
  ~BareCompositor();
  BareCompositor(const BareCompositor&) = delete;
  BareCompositor& operator=(const BareCompositor&) = delete;
  // Its socket, a full path; empty when it could not start.
  const std::string& socket() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvak::test
