#include "kiv/node.hpp"

namespace kiv {

template class Node<xel::AnnotatedExpr>;

}  // namespace kiv
