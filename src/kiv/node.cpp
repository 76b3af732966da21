#include "kiv/node.hpp"

namespace kiv {

template class Node<xel::AnnotatedExpr>;
template class Node<xel::TypedExpr<>>;

}  // namespace kiv
