#pragma once
// The Go code generator: one file of the configured package with a
// parameter struct (and named struct types for its records) and a render
// function per entrypoint.
//
//     ir::transpile::GoTranspiler go("views");
//     std::string text = go.transpile_module(entrypoints);

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "ir/ast.hpp"
#include "ir/transpile/printer.hpp"

namespace ir::transpile {

/// Named struct definitions made for the records of parameter types, in
/// order of creation: (type name, definition).
using GoNestedTypes = std::vector<std::pair<std::string, Doc>>;

/// Prints Go. Nesting is one column per level; the module printer turns
/// leading spaces into tabs.
class GoTranspiler : public TypeTranspiler<GoTranspiler>,
                     public StatementTranspiler<GoTranspiler>,
                     public ExpressionTranspiler<GoTranspiler> {
 public:
  explicit GoTranspiler(std::string package) : package(std::move(package)) {}

  /// The Go package name written in the package clause, unchanged.
  std::string package;

  /// The whole file: package clause, sorted imports, `TrustedHTML` and
  /// `mustJSONMarshal` when needed, parameter types, render functions; every
  /// indentation made of tabs.
  std::string transpile_module(const std::vector<IrEntrypoint>& entrypoints) const;

  /// Fails when two things of the file would get one Go name: render
  /// functions and types of entrypoints whose names differ only in dashes
  /// or case (hello-world, hello--world; x-params beside x's parameter
  /// type), records whose type names meet, or two fields of one struct
  /// (a_1 and a1 both give A1).
  static base::Result<void> check_names(const std::vector<IrEntrypoint>& entrypoints);

  /// The Go type of a parameter or field: records become named structs
  /// (`parent_name` followed by the PascalCase of `field_name`) appended to
  /// `nested_types` innermost first; the element of an array of records is
  /// named as the field followed by "_item". Other types print anonymous.
  Doc extract_and_generate_nested_type(const xel::Type& type, const std::string& parent_name,
                                       const std::string& field_name,
                                       GoNestedTypes& nested_types) const;

  /// The body of a Go double-quoted literal for `text`: backslash, double
  /// quote, line feed, carriage return and tab escaped.
  static std::string escape_string(std::string_view text);

  /// The Go name of a field or parameter: its "_"-separated parts with
  /// their first character upper-cased, joined (first_name gives FirstName).
  static std::string field_name(std::string_view name);

  /// The local a variable gets: its own name, or with a trailing "_" when it
  /// is a Go keyword or a name the file itself uses (`output`, `params`,
  /// `html`, `os`, `strings`, `string`, ...). No valid name ends with "_".
  static std::string local_name(const std::string& name);

  /// The fixed texts of Go's forms.
  static const Spelling& spelling();

  /// Statements, those of its blocks counted, that a Go function holds
  /// whole while Go may inline the builder's writes into it: go build
  /// inlines each write into a function of fewer than 5,000 of its nodes
  /// (800 to 900 statements of a page), and that inlining costs some
  /// 3.5 ms of CPU per statement, up to five times the rest of its build.
  /// A render function's body with more is printed whole where `divides`
  /// says; else it moves whole into parts, functions of their own that
  /// take the variables they read and write to the function's builder
  /// through `partOutput`, whose write Go never inlines.
  static constexpr std::size_t max_function_statements = 256;
  /// The nodes that a render function's body holds at least, as
  /// `nodes_at_least` counts them, to be printed whole past
  /// `max_function_statements`: go 1.19 inlines nothing small enough into
  /// a function of 5,000 nodes or more, whose build then takes some
  /// 0.27 ms per statement and whose writes are one call each, not two as
  /// in a part. A tenth more than Go's cutoff, for what the count misses.
  static constexpr std::size_t min_whole_nodes = 5500;
  /// Statements, those of its blocks counted, that a render function
  /// prints whole at most: go build's time and memory per statement of one
  /// function grow with the function, so that a page of 4,000 statements
  /// whole takes 1.5 times the CPU of its parts, and one of 8,000 2.4 times
  /// and 3 times the memory.
  static constexpr std::size_t max_whole_statements = 6144;
  /// Statements that the render functions of one file printed whole past
  /// `max_function_statements` hold together at most: go 1.19 holds every
  /// function of a package until the whole package is built, a page whole
  /// more of its memory than the page in parts, and the more of them the
  /// more each (some 0.1 GiB more than in parts for 100 pages of 1,600
  /// statements, up to 1 GiB more for 300). The pages past it are divided.
  static constexpr std::size_t max_whole_file_statements = 262144;

  /// Whether a render function with `body` is divided into parts: past
  /// `max_function_statements`, unless Go inlines no write into it, it
  /// holds at most `max_whole_statements` and `whole_left`, what is left
  /// of `max_whole_file_statements` in the file, which it then takes.
  static bool divides(const std::vector<IrStatement>& body, std::size_t& whole_left);
  /// Go's nodes that the statements of `body` print as, at least, as go
  /// 1.19 counts a function's nodes.
  static std::size_t nodes_at_least(const std::vector<IrStatement>& body);

  /// The statements in list order, one hard line break between
  /// neighbours; in a render function's body, in parts past
  /// `max_function_statements`.
  hook::Statements transpile_statements;

  // What Go prints its own way.
  hook::ObjectType transpile_object_type;
  hook::ArrayType transpile_array_type;
  hook::If transpile_if;
  hook::For transpile_for;
  hook::Let transpile_let;
  /// A field read by its Go field name.
  hook::PropertyAccess transpile_property_access;
  /// In exponent form where the positional one is too long for Go.
  hook::FloatLiteral transpile_float_literal;
  hook::ArrayLiteral transpile_array_literal;
  hook::ObjectLiteral transpile_object_literal;
  /// Int arithmetic folded where a constant would leave int64, Float
  /// arithmetic computed at run time.
  hook::Binary transpile_binary;
  /// A float literal operand as a typed float64.
  hook::Expr transpile_operand;

 private:
  /// The record types of one entrypoint's parameters with the names their
  /// structs got; bodies print these records by name, so that parameter
  /// values fit the literals and variables they flow into.
  using NamedRecords = std::vector<std::pair<xel::Type, std::string>>;

  Doc nested_type(const xel::Type& type, const std::string& parent_name,
                  const std::string& field_name, GoNestedTypes& nested_types,
                  NamedRecords& named) const;
  /// `expr`, with an array or object literal printed at `expected` (the
  /// type of the place it flows into) when given: an empty array then gets
  /// its element type and a wider record only the expected fields.
  Doc transpile_value(const IrExpr& expr, const xel::Type* expected) const;
  Doc array_literal(const std::vector<IrExpr>& elements, const xel::Type& type) const;
  Doc object_literal(const std::vector<std::pair<xel::PropertyName, IrExpr>>& properties,
                     const std::map<xel::PropertyName, xel::Type>& fields) const;
  /// `value` (a variable or property path of template type `from`) as a
  /// value of the Go type of `to`, a supertype of `from`: records rebuilt
  /// field by field, arrays element by element. `depth` keeps the names of
  /// nested element loops apart.
  Doc convert(Doc value, const xel::Type& from, const xel::Type& to, int depth) const;
  /// A Float sum, difference or product; a literal operand passes through
  /// `floatValue`, so that Go computes at run time, as float64 arithmetic.
  Doc float_arithmetic(const IrExpr& left, Operator op, const IrExpr& right) const;
  /// An operand of a chain of one logical operator, printed.
  struct ChainOperand;
  /// An && or || of `left` and `right`, with what go vet refuses folded
  /// in the chain of that operator they start.
  Doc logical_chain(Operator op, const IrExpr& left, const IrExpr& right) const;
  /// The chain of `op` with `left` and `right` as it is written, without
  /// the operands left out: `operands` from `next` on, in order.
  std::optional<Doc> print_chain(Operator op, const IrExpr& left, const IrExpr& right,
                                 std::vector<ChainOperand>& operands, std::size_t& next) const;
  /// The functions into which one file's render functions are divided.
  struct Parts;
  /// A render function, and the parts of its body into `parts`.
  Doc transpile_function(const IrEntrypoint& entrypoint, Parts& parts) const;
  /// The call of a new part, `_part` and `number`, whose `body` prints the
  /// statements `from` to `to` of `statements`, passing `output` (the
  /// writer where it is called).
  Doc part_call(std::size_t number, const std::vector<IrStatement>& statements, std::size_t from, std::size_t to,
                Doc body, const std::string& output) const;

  /// Set only on the copy that prints one entrypoint's body.
  const NamedRecords* named_records_ = nullptr;
  /// Set on the copy that prints one entrypoint's body where it may be
  /// divided.
  Parts* parts_ = nullptr;
};

static_assert(Transpiler<GoTranspiler>);

}  // namespace ir::transpile
