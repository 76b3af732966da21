#pragma once
// The named kinds of tagged variants: a `switch` on a variant's `index()`
// labels its cases with the alternative's type, never with a bare number
// that silently changes meaning when the alternatives are reordered.
//
//     switch (node.index()) {
//       case IrStatement::index_of<IrStatement::Write>: ...
//     }

#include <cstddef>
#include <type_traits>
#include <variant>

namespace base {

template <typename Variant, typename Alternative>
struct VariantIndex;

template <typename Alternative, typename... Alternatives>
struct VariantIndex<std::variant<Alternatives...>, Alternative> {
 private:
  static constexpr std::size_t find() {
    constexpr bool same[] = {std::is_same_v<Alternative, Alternatives>...};
    std::size_t found = sizeof...(Alternatives);
    std::size_t count = 0;
    for (std::size_t i = 0; i < sizeof...(Alternatives); ++i) {
      if (same[i]) {
        found = i;
        ++count;
      }
    }
    return count == 1 ? found : sizeof...(Alternatives);
  }

 public:
  static constexpr std::size_t value = find();
  static_assert(value < sizeof...(Alternatives),
                "the type is not exactly one of the variant's alternatives");
};

/// The position of `Alternative` among the alternatives of `Variant`; does
/// not compile unless it is one of them, exactly once.
template <typename Variant, typename Alternative>
inline constexpr std::size_t variant_index = VariantIndex<Variant, Alternative>::value;

/// `std::variant` of every type but the first: lets an X-macro list put a
/// comma before each entry, `VariantOfRest<void, A, B>::type` being
/// `std::variant<A, B>`.
template <typename First, typename... Alternatives>
struct VariantOfRest {
  using type = std::variant<Alternatives...>;
};

}  // namespace base
