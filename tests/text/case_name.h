#pragma once
// Test names for parameterised tables: the case's `name` with every other character as "_".

#include <cctype>
#include <string>

namespace orvak::test {

struct CaseName {
  template <class Info>
  std::string operator()(const Info& info) const {
    std::string n = info.param.name;
    for (char& c : n) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return n;
  }
};

}  // namespace orvak::test
