#include "kiv/environment.hpp"

#include "xel/type.hpp"

namespace kiv {

// The type checkers' instance, compiled once here.
template class Environment<xel::Type>;

}  // namespace kiv
