// A visitor made of lambdas, one for each alternative of a variant: `std::visit(Overloaded{…}, v)`.
// Without a catch-all lambda, an alternative that no lambda takes does not compile, so a new
// alternative cannot be forgotten where every one must be handled.
#pragma once

namespace quarrytide {

template <typename... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
template <typename... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

}  // namespace quarrytide
