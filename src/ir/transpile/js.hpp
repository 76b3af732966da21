#pragma once
// The JavaScript and TypeScript code generator: one module whose default
// export holds a render function per entrypoint.
//
//     ir::transpile::JsTranspiler ts(/*typescript=*/true, /*use_template_literals=*/false);
//     std::string text = ts.transpile_module(entrypoints);

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "ir/ast.hpp"
#include "ir/transpile/printer.hpp"

namespace ir::transpile {

class StatementParts;
struct FlowBudget;
struct FlowStepMemo;

/// Prints JavaScript, or TypeScript with `typescript` set. Keeps no state.
class JsTranspiler : public TypeTranspiler<JsTranspiler>,
                     public StatementTranspiler<JsTranspiler>,
                     public ExpressionTranspiler<JsTranspiler> {
 public:
  explicit JsTranspiler(bool typescript = false, bool use_template_literals = false)
      : typescript(typescript), use_template_literals(use_template_literals) {}

  /// Blocks that one function holds inside each other: tsc runs out of
  /// stack emitting some 370 nested blocks, or fewer with deep expressions
  /// inside. A block nested deeper moves into a function of its own.
  static constexpr std::size_t max_blocks = 64;

  /// The frame slots that one JavaScript function holds: V8 gives every
  /// local of every block its own slot, and a loop two more, for the whole
  /// call, so that a function of 40,000 loops would not fit in node's
  /// stack on entry, nor one of 20,000 called some 6,000 frames deep.
  /// Statements past this go into parts, functions of their own that take
  /// the variables they read.
  static constexpr std::size_t max_frame_slots = 1024;

  /// Statements that one TypeScript list holds in a row, those in its
  /// blocks counted: tsc follows `output +=` back one step per write and
  /// gives up with TS2563 after 2,000 steps. A longer list is printed in
  /// parts, each an arrow function called in place that returns what it
  /// writes.
  static constexpr std::size_t max_flow_statements = 256;
  /// The steps back from a write that one TypeScript function holds as a
  /// whole, through its blocks, short of tsc's 2,000: a statement, or a row
  /// of them, that the function has no room left for also goes into a
  /// part, however short each list is.
  static constexpr std::size_t max_flow_steps = 1500;
  /// The branches of one expression that a function holds where the
  /// statement holding it would fill a function alone: a larger one has
  /// its sub-trees computed in functions of their own, each at most this.
  static constexpr std::size_t max_expression_steps = max_flow_steps / 2;
  /// The flow nodes (writes, calls, conditions) that one TypeScript
  /// function holds, the parts called in place in it included: tsc checks
  /// each read of a variable by walking back through every one of them to
  /// the function's start, a time that grows with the square of the reads
  /// (minutes for 40,000 reads of one variable in an if). A part called in
  /// place that would take the function past this becomes a function of
  /// its own, whose reads stop at its start.
  static constexpr std::size_t max_flow_nodes = 1024;
  /// The steps that tsc walks back through in one function before it
  /// gives up at 2,000, with room for what the count misses. A part called
  /// in place is no function of its own to tsc: its blocks stand in the
  /// flow of the function around it, so a part that would take that flow
  /// past this becomes a function of its own instead.
  static constexpr std::size_t max_flow_depth = 1950;
  /// The levels of two types that tsc compares, record field by field and
  /// array element by element, short of the some 100 where it gives up
  /// ("Excessive stack depth comparing types"). Each annotation writes
  /// record types of its own, which tsc compares though they are equal, so
  /// that it would refuse a variable bound to an array of records 200
  /// deep. In a
  /// type nested deeper than this, each record type is named by an alias,
  /// one type wherever it is written; a literal or a wider value bound to
  /// a variable of such a type is taken as that type, as kiv found it fits.
  static constexpr std::size_t max_compared_levels = 64;

  /// Emit TypeScript annotations and the `TrustedHTML` brand type.
  bool typescript = false;
  /// Quote literal text as template literals instead of double-quoted strings.
  bool use_template_literals = false;

  /// The whole module: the brand type (TypeScript, when a parameter type
  /// holds trusted HTML), `escapeHtml` (when some write escapes), then
  /// `export default { ... }` with one camel-cased entry per entrypoint.
  std::string transpile_module(const std::vector<IrEntrypoint>& entrypoints) const;

  /// Fails when two entrypoints give the same camel-cased export name
  /// (hello-world and Hello-World): the module would keep only one of them.
  static base::Result<void> check_entrypoint_names(const std::vector<IrEntrypoint>& entrypoints);

  /// The export name of an entrypoint: its dash-separated words camel-cased.
  static std::string export_name(std::string_view entrypoint_name);

  /// The local name a variable gets in the output: its own name, or with a
  /// trailing "_" when JavaScript reserves it or the module's own code uses
  /// it (`output`, `process`). No valid name ends with "_", so none clash.
  static std::string local_name(const std::string& name);

  /// `text` as a JavaScript string literal, quotes included: a template
  /// literal when `template_literal`, else double-quoted.
  static std::string quote_string(bool template_literal, std::string_view text);
  /// The escaped body of such a literal, without the quotes.
  static std::string escape_string(bool template_literal, std::string_view text);

  /// The fixed texts of JavaScript's forms.
  static const Spelling& spelling();

  // What JavaScript and TypeScript print their own way.
  /// The brand type in TypeScript, a string in JavaScript.
  Doc transpile_trusted_html_type() const;
  /// The type's text; a record or array type met before in the same file
  /// reuses the text made then.
  hook::Type transpile_type;
  hook::ObjectType transpile_object_type;
  hook::ArrayType transpile_array_type;
  /// The statements in list order, one hard line break between
  /// neighbours; in TypeScript in parts when they exceed
  /// `max_flow_statements`, in JavaScript past `max_frame_slots`.
  hook::Statements transpile_statements;

  hook::If transpile_if;
  hook::For transpile_for;
  hook::WriteExpr transpile_write_expr;
  hook::Let transpile_let;
  /// Quoted as `use_template_literals` says.
  std::string string_literal_text(const std::string& value) const;
  /// A BigInt beyond the range that a number holds exactly.
  hook::IntLiteral transpile_int_literal;
  /// In TypeScript, the empty array as an explicit any[].
  hook::ArrayLiteral transpile_array_literal;
  hook::ObjectLiteral transpile_object_literal;
  /// Int arithmetic through the 64-bit helpers; equality and the logical
  /// operators with what tsc's literal types and narrowing need.
  hook::Binary transpile_binary;
  /// An expression; one that the statement being printed sets apart is
  /// the call of the function that computes it.
  hook::Expr transpile_expr;

 private:
  /// A call of the helper that does 64-bit Int arithmetic on the operands.
  Doc int_call(const char* helper, const IrExpr& left, const IrExpr& right) const;
  /// A && or || (`op`); in TypeScript the right operand is printed where
  /// the left one narrows.
  Doc logical(const IrExpr& left, Operator op, const IrExpr& right) const;
  /// An equality (`op`): in TypeScript the left operand is widened to its
  /// declared type when tsc may see both operands as literal types.
  Doc equality(const IrExpr& left, Operator op, const IrExpr& right) const;
  /// One render function of the default export; its blocks nested too
  /// deep move into functions of `blocks`.
  Doc transpile_entry(const IrEntrypoint& entrypoint, BlockMover& blocks) const;

  /// The statements of `body` as a block one level deeper.
  Doc nested_block(const std::vector<IrStatement>& body) const;
  /// What `print` gives, or when that block would nest deeper than
  /// `max_blocks`, the write of a call of a new function that prints it
  /// and takes the variables it `reads`.
  Doc moved_out(const std::function<std::vector<OutsideRead>()>& reads, const std::function<Doc()>& print) const;
  /// The statements `begin` to `end` of `statements`, whose counts for
  /// `max_flow_statements` are `costs`: at most about that many in a row,
  /// the rest in parts, and no more in the function than it has left.
  Doc statements_in_parts(const std::vector<IrStatement>& statements, const std::vector<std::size_t>& costs,
                          std::size_t begin, std::size_t end) const;
  /// `part` where `later` parts and statements follow it in its list.
  Doc planned_part(const std::vector<IrStatement>& statements, const std::vector<std::size_t>& costs,
                   std::size_t from, std::size_t to, std::size_t later) const;
  /// `statement` where it stands, one statement of the function.
  Doc spent(const IrStatement& statement) const;
  /// The statement `index` of `statements` where the function has too
  /// little left for all of it: where it stands or in a part of its own.
  Doc fitted(const std::vector<IrStatement>& statements, const std::vector<std::size_t>& costs,
             std::size_t index) const;
  /// The call of an arrow function that prints the statements `from` to
  /// `to`, or of a function of its own when tsc would walk too far in
  /// the flow around it.
  Doc part(const std::vector<IrStatement>& statements, const std::vector<std::size_t>& costs, std::size_t from,
           std::size_t to) const;
  /// The expression of a statement whose own steps, besides the
  /// expression's, are `base`: where that would fill a function alone,
  /// with its large sub-trees computed in functions of their own.
  Doc statement_expr(const IrExpr& expr, std::size_t base) const;
  /// The call of a new function that computes `expr`.
  Doc computed_apart(const IrExpr& expr) const;
  /// The definition of the function `name` that takes the variables
  /// `reads` and returns what `body` writes.
  Doc function_of(const std::string& name, const std::vector<OutsideRead>& reads, Doc body) const;
  /// The write of what the function `name` returns, called with `reads`.
  static Doc call_of(const std::string& name, const std::vector<OutsideRead>& reads);
  /// The parameters of a function that takes the variables `reads`, typed
  /// in TypeScript, and the arguments of its call.
  Doc parameters_of(const std::vector<OutsideRead>& reads) const;
  static Doc arguments_of(const std::vector<OutsideRead>& reads);
  /// The statements `from` to `to`, printed as `body`, as a function of
  /// their own and its call.
  Doc moved_part(const std::vector<IrStatement>& statements, std::size_t from, std::size_t to, Doc body) const;

  /// The sub-trees that the expression being printed computes apart.
  const std::unordered_set<const IrExpr*>* apart_ = nullptr;
  /// Set on the copy that prints one TypeScript entrypoint's body.
  FlowBudget* flow_ = nullptr;
  /// Set with `flow_`.
  FlowStepMemo* steps_ = nullptr;
  /// Set on the copy that prints one JavaScript entrypoint's body.
  StatementParts* frame_ = nullptr;
  /// Set on the copy that prints one entrypoint's body.
  BlockMover* blocks_ = nullptr;
  /// The texts of the record and array types printed so far in the file,
  /// by type id: a page's large parameter record is printed at every
  /// binding. Set on the copies that print the entries.
  struct TypeTexts {
    std::unordered_map<std::uint64_t, Doc> plain;
    /// Those printed inside a type nested more than `max_compared_levels`
    /// deep, where each record type is named by its alias.
    std::unordered_map<std::uint64_t, Doc> aliased;
    /// The levels of the types measured, the scalars none.
    std::unordered_map<std::uint64_t, std::size_t> levels;
    /// The aliases' definitions, "type _RecordN = ...;" in the order of N.
    std::vector<Doc> aliases;
  };
  TypeTexts* type_texts_ = nullptr;
  /// Set on the copy that prints a type nested too deep, and its parts.
  bool aliasing_ = false;
  /// The levels that `type` nests: one per record or array, around the
  /// deepest of its fields or its element.
  std::size_t levels(const xel::Type& type) const;

  /// What tsc may see with a literal type where the printed code stands,
  /// with what holds outside. TypeScript only.
  struct Narrowing {
    /// The variables and property paths that an enclosing condition, or
    /// the left operand of an enclosing && or ||, reads: narrowed.
    std::vector<std::string> references;
    /// Loop variables over literals holding literal-typed values (a
    /// narrowed boolean keeps its literal type there): any of their paths.
    std::vector<std::string> roots;
    const Narrowing* outer = nullptr;
  };
  /// This printer where `storage` (which must outlive it) holds too.
  JsTranspiler within(Narrowing& storage) const;
  /// This printer with the references that `guard` reads narrowed.
  JsTranspiler guarded_by(const IrExpr& guard, Narrowing& storage) const;
  /// Whether tsc may give `expr` a literal type (a literal, a narrowed
  /// reference, or an operation on those) where it stands; then two such
  /// operands may have literal types with no overlap (TS2367).
  bool may_be_literal_typed(const IrExpr& expr) const;
  /// Whether some value inside the array or object literal `expr` may
  /// have a literal type: plain literals widen there.
  bool holds_literal_typed(const IrExpr& expr) const;
  const Narrowing* narrowing_ = nullptr;
};

static_assert(Transpiler<JsTranspiler>);

}  // namespace ir::transpile
