#include "base/environment.hpp"

#include "xel/type.hpp"

namespace common {

// The type checkers' instance, compiled once here.
template class Environment<xel::Type>;

}  // namespace common
