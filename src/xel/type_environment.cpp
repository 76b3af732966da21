#include "base/environment.hpp"

#include "xel/type.hpp"

namespace base {

// The type checkers' instance, compiled once here.
template class Environment<xel::Type>;

}  // namespace base
