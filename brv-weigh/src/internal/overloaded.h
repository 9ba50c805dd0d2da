// File: internal/overloaded.h (internal)
//
// `Overloaded`: one visitor made of several lambdas, for std::visit over a variant.
//
//   std::visit(internal::Overloaded{[](const A& a) { ... }, [](const B& b) { ... }}, value);
#pragma once

namespace brv_weigh::internal {

template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;  // for compilers without aggregate deduction

}  // namespace brv_weigh::internal
