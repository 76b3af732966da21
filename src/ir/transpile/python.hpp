#pragma once
// The Python code generator: one module with a dataclass of parameters (and
// one per record inside them) and a render function per entrypoint.
//
//     ir::transpile::PythonTranspiler python;
//     std::string text = python.transpile_module(entrypoints);

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "ir/ast.hpp"
#include "ir/transpile/printer.hpp"

namespace ir::transpile {

/// Data class definitions made for the records of parameter types, and
/// aliases for arrays nested too deep to annotate in one piece, in order of
/// creation: (name, definition).
using PythonNestedTypes = std::vector<std::pair<std::string, Doc>>;

/// What a module uses, each flag deciding one import or definition. The
/// module printer sets the first three itself; `collect_usage` sets the
/// others from the expressions of bodies.
struct PythonUsage {
  /// Some entrypoint has a parameter (dataclass).
  bool parameters_used = false;
  /// Some parameter type holds trusted HTML (NewType, TrustedHTML).
  bool trusted_html_used = false;
  /// Some statement writes an escaped value (html_escape).
  bool escape_used = false;
  /// Some expression is an object literal (SimpleNamespace).
  bool object_literal_used = false;
  /// Some expression encodes JSON (json).
  bool json_encode_used = false;
  /// Some expression reads the environment (os).
  bool env_lookup_used = false;
};

/// Prints Python. Keeps no state; blocks nest by 4 columns.
class PythonTranspiler : public StatementTranspiler<PythonTranspiler>,
                         public ExpressionTranspiler<PythonTranspiler> {
 public:
  /// The whole module: imports, `TrustedHTML`, parameter classes, render
  /// functions; the empty text for no entrypoints.
  std::string transpile_module(const std::vector<IrEntrypoint>& entrypoints) const;

  /// Fails when two classes of the file would get one name (parameter
  /// classes of hello-world and hello--world, or nested records whose
  /// names meet), or a render function would hide a name the module
  /// imports (html-escape).
  static base::Result<void> check_names(const std::vector<IrEntrypoint>& entrypoints);

  /// The body of a Python double-quoted literal for `text`: backslash,
  /// double quote, line feed, carriage return and tab escaped.
  static std::string escape_string(std::string_view text);

  /// The annotation of `type`: str, bool, int, float, TrustedHTML, dict for
  /// every record, list[...] or list.
  static Doc get_python_type(const xel::Type& type);

  /// Whether `type` holds `Type::TrustedHTML` at any depth.
  static bool type_contains_trusted_html(const xel::Type& type);

  /// The annotation of a parameter or field: each record becomes a data
  /// class (`parent_name` followed by the PascalCase of `field_name`)
  /// appended to `nested_types` after the classes its fields name; the
  /// element of an array of records is named as the field followed by
  /// "_item". Other types as `get_python_type`. An array `lists` levels
  /// inside the annotation's own lists is named by an alias ("_listN",
  /// appended to `nested_types`) every `max_annotation_lists` levels.
  static Doc extract_and_generate_nested_type(const xel::Type& type,
                                              const std::string& parent_name,
                                              const std::string& field_name,
                                              PythonNestedTypes& nested_types, std::size_t lists = 0);

  /// Sets the expression flags of `usage` for everything in `statements`;
  /// never clears one.
  static void collect_usage(const std::vector<IrStatement>& statements, PythonUsage& usage);

  /// One field line of the parameter class `class_name`: the name, ": " and
  /// its annotation, appending the classes of its records to `nested_types`.
  static Doc transpile_params_field(const xel::VarName& name, const xel::Type& type,
                                    const std::string& class_name,
                                    PythonNestedTypes& nested_types);

  /// The render function of an entrypoint: its name with "_" for "-".
  static std::string function_name(std::string_view entrypoint_name);

  /// The local a variable gets: its own name, or with a trailing "_" when it
  /// is a Python keyword or a name the module binds (`output`, `json`, ...).
  /// No valid name ends with "_", so none clash.
  static std::string local_name(const std::string& name);

  /// The attribute a field or property gets: its own name, or with a
  /// trailing "_" when it is a Python keyword.
  static std::string attribute_name(const std::string& name);

  /// Blocks (`if`, `for`) that one function of the module holds inside each
  /// other: CPython refuses more than 20 nested loops and about 100 levels
  /// of indentation in a file. A block nested deeper moves into a function
  /// of its own, at the top level of the module.
  static constexpr std::size_t max_blocks = 16;
  /// Levels of one expression printed inside each other: CPython refuses
  /// more than 200 nested brackets, and a level prints at most two. The
  /// part of an expression nested deeper is computed first, into a local.
  static constexpr std::size_t max_expression_depth = 48;
  /// Lists of one annotation printed inside each other (`list[list[...]]`):
  /// CPython refuses more than 200 nested brackets. An array nested deeper
  /// is annotated by an alias of its own, at the top level of the module.
  static constexpr std::size_t max_annotation_lists = 64;

  /// One expression (the dispatch of `ExpressionTranspiler`). While a module
  /// is printed, a part nested more than `max_expression_depth` levels deep
  /// is assigned to a local before the statement and printed as its name.
  hook::Expr transpile_expr;

  /// The fixed texts of Python's forms.
  static const Spelling& spelling();

  // What Python prints its own way.
  /// After the assignments of what it hoists out of its expression.
  hook::WriteExpr transpile_write_expr;
  hook::If transpile_if;
  hook::For transpile_for;
  hook::Let transpile_let;
  /// An attribute read by its attribute name.
  hook::PropertyAccess transpile_property_access;
  /// With a fractional part always, so that it reads as a float.
  hook::FloatLiteral transpile_float_literal;
  hook::ObjectLiteral transpile_object_literal;
  /// Int arithmetic wrapped to 64 bits by `wrap_int`.
  hook::Binary transpile_binary;
  /// A `not` operand in parentheses.
  hook::Expr transpile_operand;

 private:
  /// What printing one module keeps while it goes: the functions that deep
  /// blocks moved into and the values hoisted out of deep expressions.
  struct Printing;

  /// The expression of a statement: its document, and the assignments of
  /// the parts hoisted out of it, which go on the lines before.
  std::pair<std::vector<Doc>, Doc> statement_expr(const IrExpr& expr) const;
  /// An indented block of `body` (`pass` for an empty one) one level deeper.
  Doc block(const std::vector<IrStatement>& body) const;
  /// What `print` gives, or when that block would nest deeper than
  /// `max_blocks`, a call of a new top-level function that prints it and
  /// takes `output` and the variables it `reads`.
  Doc moved_out(const std::function<std::vector<OutsideRead>()>& reads, const std::function<Doc()>& print) const;
  /// The render function, followed by the functions its deep blocks moved into.
  Doc transpile_function(const IrEntrypoint& entrypoint, Printing& printing) const;

  /// Set while a module is printed; a statement or expression printed on
  /// its own moves and hoists nothing.
  Printing* printing_ = nullptr;
};

static_assert(Transpiler<PythonTranspiler>);

}  // namespace ir::transpile
