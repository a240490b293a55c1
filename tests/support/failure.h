#pragma once
// A Result as a test compares it: none on success, else the error text.

#include <optional>
#include <string>

#include "utils/result.h"

namespace orvak::test {

template <class T, class E>
std::optional<E> failure_of(const Result<T, E>& result) {
  if (result) return std::nullopt;
  return result.error();
}

}  // namespace orvak::test
