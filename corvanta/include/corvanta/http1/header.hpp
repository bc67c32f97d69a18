#pragma once
// One HTTP header line as the client sends or receives it.

#include <string>

namespace corvanta {

struct Header {
  std::string name;
  std::string value;  // bytes as sent; received values are UTF-8 with replacement
  bool operator==(const Header&) const = default;
};

}  // namespace corvanta
