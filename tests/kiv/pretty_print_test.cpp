/*
 * Checks the template formatter from outside, by comparing the text it returns with expected text,
 * and by properties that must hold for whatever template goes in. The fixed cases run through two
 * thin wrappers around the formatter, one for input that must parse and one for input that must
 * not. The property tests format a source twice, then build token trees of the source and of the
 * result and reduce them to comparable lists: what the tokens say, and where white space stood
 * between siblings. Templates for them come from the repository, from a short list and from a
 * seeded generator. The tests share no mutable state, so they may run in any order.
 */
#include "kiv/pretty_print.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/error_collector.hpp"
#include "kiv/token_tree.hpp"
#include "kiv/tokenizer.hpp"
#include "support/test_support.hpp"
#include "xel/parser.hpp"
#include "xel/tokenizer.hpp"
#include "support/kept_document.hpp"

namespace kiv::pretty_print {
namespace pretty_print_test {
namespace {


using Token = tokenizer::Token;

// Turns parse errors into a test failure that lists the messages, then returns an empty string so
// that the calling test goes on with its other checks. Even an empty source formats to a line
// break, so the empty string does not pass for a normal result.
std::string format(std::string_view source, std::size_t width = 80) {
  FormatResult result = pretty_print_from_source(source, width);
  if (!result) {
    std::string messages;
    for (const auto& error : result.error()) messages += error.message() + "\n";
    ADD_FAILURE() << "unexpected parse errors:\n" << messages;
    return "";
  }
  return result.value();
}

// The mirror of format: success is the failure here, and the formatted text is printed to show
// what was wrongly accepted. The empty list it then returns differs from the lists the callers
// expect, so their comparison fails as well.
std::vector<std::string> format_errors(std::string_view source) {
  FormatResult result = pretty_print_from_source(source, 80);
  if (result) {
    ADD_FAILURE() << "formatted a text with errors:\n" << result.value();
    return {};
  }
  std::vector<std::string> messages;
  for (const auto& error : result.error()) messages.push_back(error.message());
  return messages;
}

TEST(PrettyPrint, ReturnsEveryParseErrorInOrderAndNoText) {
  EXPECT_EQ(format_errors("<x-a><div></x-a>"), std::vector<std::string>{"Unclosed <div>"});
  // Three definitions with one error apiece show that an error in one does not stop the reading of
  // the next, and that the messages come back in source order although they concern different
  // things: an unclosed tag, a component name and an expression.
  EXPECT_EQ(format_errors("<x-a><div></x-a>\n<b></b>\n<x-c>{1 +}</x-c>"),
            (std::vector<std::string>{
                "Unclosed <div>",
                "Invalid component name 'b'. Component names must contain a dash and not start "
                "or end with one",
                "Unexpected end of expression"}));
  // Only the number of errors is fixed here, so the wording of the message may change without
  // touching this test.
  EXPECT_EQ(format_errors("<x-a {title String}></x-a>").size(), 1u);
  // A bare "<" in text is read as the beginning of a tag, so it is an error and not content to be
  // kept.
  EXPECT_EQ(format_errors("<x-a>a < b</x-a>"),
            std::vector<std::string>{"Unterminated tag start"});
}

// The views point at string literals, which live as long as the program, so a case may be copied
// or kept freely. A case built from a temporary std::string would leave them dangling.
struct Case {
  const char* name;
  std::string_view input;
  std::string_view output;
};

// Each case formats to its output, which formats to itself.
template <std::size_t N>
void expect_stable_layouts(const Case (&cases)[N]) {
  for (const Case& c : cases) {
    // The trace adds the name of the case to a failure, as the checks inside the loop share the
    // same source lines for the whole table.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format(c.input), c.output);
    // The expected text is fed in here, not the text just produced, so this check has its own
    // meaning even when the one before it fails.
    EXPECT_EQ(format(c.output), c.output);
  }
}

TEST(PrettyPrint, LaysOutTemplates) {
  // One empty line separates top-level items, except that consecutive imports stand on adjacent
  // lines. Inside a definition, touching inline elements stay joined: "<br/><br>" becomes "<br
  // /><br>" on one line, while the two inputs with a line break between them get a line each.
  // Braces are rewritten only where they declare parameters: "{ title :String,count:Int }" becomes
  // "{title: String, count: Int}", but the argument list "{a:1 ,b: \"z\"}" comes out as written.
  const Case cases[] = {
      {"empty source", "", "\n"},
      {"white space only", " \n\t\n  ", "\n"},
      {"imports on consecutive lines, one empty line before anything else",
       "<import component=\"a-b\" from=\"@/a\"/><import   from='@/c'\ncomponent=\"c-d\" />\n\n\n"
       "<x-y></x-y><!-- note --><import component=\"e-f\" from=\"@/e\">",
       "<import component=\"a-b\" from=\"@/a\" />\n"
       "<import from=\"@/c\" component=\"c-d\" />\n"
       "\n"
       "<x-y></x-y>\n"
       "\n"
       "<!-- note -->\n"
       "\n"
       "<import component=\"e-f\" from=\"@/e\">\n"},
      {"definitions separated by one empty line", "<x-a></x-a><x-b>\n\n\n</x-b>",
       "<x-a></x-a>\n\n<x-b></x-b>\n"},
      {"attributes: single spaces, double quotes, source order",
       "<x-a><a href='/x'   class=\"btn\">go</a></x-a>",
       "<x-a><a href=\"/x\" class=\"btn\">go</a></x-a>\n"},
      {"bare attribute and empty quoted value", "<x-a><input disabled>\n<input value=\"\"></x-a>",
       "<x-a>\n  <input disabled>\n  <input value>\n</x-a>\n"},
      {"attribute expressions kept exactly", "<x-a><p class={ cls }  id={a}>x</p></x-a>",
       "<x-a>\n  <p class={ cls } id={a}>x</p>\n</x-a>\n"},
      {"a value holding a double quote keeps its apostrophes",
       "<x-a><p title='say \"hi\"' alt=\"it's\">x</p></x-a>",
       "<x-a>\n  <p title='say \"hi\"' alt=\"it's\">x</p>\n</x-a>\n"},
      {"self-closing tags", "<x-a><br/><br><x-icon {name: \"home\"}/></x-a>",
       "<x-a>\n  <br /><br>\n  <x-icon {name: \"home\"} />\n</x-a>\n"},
      {"the expression moves after the attributes",
       "<user-card {a: String} entrypoint></user-card>",
       "<user-card entrypoint {a: String}></user-card>\n"},
      {"conditions, loop headers and argument lists kept exactly",
       "<x-a><if {x  ==  1}>y</if>\n<for {item  in  items}>{ item }</for>"
       "\n<x-b {a:1 ,b: \"z\"}></x-b></x-a>",
       "<x-a>\n  <if {x  ==  1}>y</if>\n  <for {item  in  items}>{ item }</for>\n"
       "  <x-b {a:1 ,b: \"z\"}></x-b>\n</x-a>\n"},
      {"parameter list normalised", "<user-card { title :String,count:Int }></user-card>",
       "<user-card {title: String, count: Int}></user-card>\n"},
      {"trailing comma of a flat parameter list dropped", "<x-a {\n  a: Int,\n}></x-a>",
       "<x-a {a: Int}></x-a>\n"},
      {"record fields by name, record written with braces",
       "<x-a {user: {name: String, age: Int}, tags: Array[String]}></x-a>",
       "<x-a {user: Record[age: Int, name: String], tags: Array[String]}></x-a>\n"},
      {"white space only content", "<x-a><div>  </div><div>\n\n</div></x-a>",
       "<x-a>\n  <div></div>\n  <div></div>\n</x-a>\n"},
      {"white space between inline siblings becomes one space",
       "<x-a><p><b>a</b> <i>b</i></p><p>\n  <b>a</b>\n  <i>b</i>\n</p><p><b>a</b><i>b</i></p></x-a>",
       "<x-a>\n  <p><b>a</b> <i>b</i></p>\n  <p><b>a</b> <i>b</i></p>\n  <p><b>a</b><i>b</i></p>\n"
       "</x-a>\n"},
      {"white space between text expressions", "<x-a><span>{first} {last}</span></x-a>",
       "<x-a><span>{first} {last}</span></x-a>\n"},
      {"text keeps its spaces", "<x-a><p>Hello <b>world</b>!</p></x-a>",
       "<x-a>\n  <p>Hello <b>world</b>!</p>\n</x-a>\n"},
      {"inline element with a block child takes the block layout",
       "<x-a><span><div>x</div></span></x-a>",
       "<x-a>\n  <span>\n    <div>x</div>\n  </span>\n</x-a>\n"},
      {"names compared byte for byte", "<x-a><B>x</B></x-a>", "<x-a>\n  <B>x</B>\n</x-a>\n"},
      {"block text trimmed at line ends, inner line breaks kept",
       "<x-a>\n  Hello\n  <p>x</p>\n  one\n    two  \n</x-a>",
       "<x-a>\n  Hello\n  <p>x</p>\n  one\n    two\n</x-a>\n"},
      {"inline runs between block children",
       "<x-a><div><b>a</b>\n  <i>b</i><p>c</p>\n  tail <em>x</em> end  </div></x-a>",
       "<x-a>\n  <div>\n    <b>a</b> <i>b</i>\n    <p>c</p>\n    tail <em>x</em> end\n  </div>\n"
       "</x-a>\n"},
      {"inline content kept as written, white-space-only text at its ends dropped",
       "<x-a>\n  Hello {name}\n</x-a><x-b>{a}\n  b\n</x-b>",
       "<x-a>\n  Hello {name}</x-a>\n\n<x-b>{a}\n  b\n</x-b>\n"},
      {"nested block layout", "<x-a><div class='card'><h2>Title</h2>\n  <p>Hello <b>{name}</b></p></div></x-a>",
       "<x-a>\n  <div class=\"card\">\n    <h2>Title</h2>\n    <p>Hello <b>{name}</b></p>\n"
       "  </div>\n</x-a>\n"},
      {"raw text kept exactly",
       "<x-a><script>if (a<b) {x}\n   </script> <style> p { } </style>\n"
       "<kiv-x-raw><b>{x}</kiv-x-raw></x-a>",
       "<x-a>\n  <script>if (a<b) {x}\n   </script>\n  <style> p { } </style>\n"
       "  <kiv-x-raw><b>{x}</kiv-x-raw>\n</x-a>\n"},
      {"comments and doctypes on lines of their own",
       "<!DOCTYPE html><x-a><!doctype html> <!--  c  --><p>x</p>text <!-- d --></x-a>",
       "<!DOCTYPE html>\n\n<x-a>\n  <!doctype html>\n  <!--  c  -->\n  <p>x</p>\n  text\n"
       "  <!-- d -->\n</x-a>\n"},
      {"top-level text trimmed, inner line breaks kept",
       "hello\n\n\nworld <x-a></x-a>  trailing  {x}",
       "hello\n\n\nworld\n\n<x-a></x-a>\n\ntrailing\n\n{x}\n"},
      {"braced text kept inside definitions and on imports",
       "<import component=\"a-b\" {  x }  from=\"@/a\"/><slot-default { a:Int }>"
       "<x-a><div {x}></div><slot-default {  y }></x-a>",
       "<import component=\"a-b\" from=\"@/a\" {  x } />\n\n<slot-default {a: Int}>\n\n"
       "<x-a>\n  <div {x}></div>\n  <slot-default {  y }>\n</x-a>\n"},
  };
  // Compares one pass only. The helper expect_stable_layouts also formats the expected text again,
  // which this table does not ask for.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format(c.input), c.output);
  }
}

// The faults: the block layout put a line break beside text and inline
// elements where the source had none, dropped white space that the page
// shows, and re-indented preformatted content. Every case keeps what the
// page shows; most also keep as much of the layout as that allows.
TEST(PrettyPrint, KeepsWhatThePageShows) {
  // White space next to inline content may change its form but may not appear or vanish. In "Click
  // <button>here</button>." the space before the button can become a line break with indentation,
  // since both show as one space, but the full stop touches the closing tag and so must stay on
  // its line. An expected output that sets such a neighbour on a new line would add a visible
  // space.
  const Case cases[] = {
      {"text beside a button keeps its space and its join",
       "<x-a><p>Click <button>here</button>.</p></x-a>",
       "<x-a>\n  <p>\n    Click\n    <button>here</button>.\n  </p>\n</x-a>\n"},
      {"an image inside a link in a line gains no white space",
       "<x-a><p>Logo: <a href=\"/\"><img src=\"x.png\"></a> and text</p></x-a>",
       "<x-a>\n  <p>\n    Logo:\n    <a href=\"/\"><img src=\"x.png\"></a>\n    and text\n  </p>\n</x-a>\n"},
      {"a link that begins and ends a block may break inside",
       "<x-a><a href=\"/\"><img src=\"x.png\"></a></x-a>",
       "<x-a>\n  <a href=\"/\">\n    <img src=\"x.png\">\n  </a>\n</x-a>\n"},
      {"text joined to an input", "<x-a><p>Total:<input></p></x-a>",
       "<x-a>\n  <p>\n    Total:<input>\n  </p>\n</x-a>\n"},
      {"a comment between text", "<x-a><p>a<!-- c -->b</p></x-a>",
       "<x-a>\n  <p>\n    a<!-- c -->b\n  </p>\n</x-a>\n"},
      {"a comment between blocks takes a line", "<x-a><ol><li>a</li><!-- note --><li>b</li></ol></x-a>",
       "<x-a>\n  <ol>\n    <li>a</li>\n    <!-- note -->\n    <li>b</li>\n  </ol>\n</x-a>\n"},
      {"white space inside a loop between inline passes stays",
       "<x-a><p>\n  <for {w in words}>\n    <a href=\"#\">{w}</a>\n  </for>\n</p></x-a>",
       "<x-a>\n  <p>\n    <for {w in words}> <a href=\"#\">{w}</a> </for>\n  </p>\n</x-a>\n"},
      {"passes joined in the source stay joined", "<x-a><p><for {w in ws}><b>{w}</b></for></p></x-a>",
       "<x-a>\n  <p>\n    <for {w in ws}><b>{w}</b></for>\n  </p>\n</x-a>\n"},
      {"a loop of blocks breaks between passes",
       "<x-a><ul><for {x in xs}><li>{x}</li></for></ul><span><for {x in xs}><p>{x}</p><b>y</b></for></span></x-a>",
       "<x-a>\n  <ul>\n    <for {x in xs}>\n      <li>{x}</li>\n    </for>\n  </ul>\n  <span>\n    <for {x in xs}>\n"
       "      <p>{x}</p>\n      <b>y</b>\n    </for>\n  </span>\n</x-a>\n"},
      {"a condition between inline content",
       "<x-a><p>a <if {c}><b>b</b></if>\n<i>c</i></p></x-a>",
       "<x-a>\n  <p>\n    a\n    <if {c}><b>b</b></if>\n    <i>c</i>\n  </p>\n</x-a>\n"},
      {"pre and textarea content kept exactly",
       "<x-a><div><pre>\n  a\n    <b> b </b>\n</pre></div><textarea>  x\n  y </textarea><script> </script></x-a>",
       "<x-a>\n  <div>\n    <pre>\n  a\n    <b> b </b>\n</pre>\n  </div>\n  <textarea>  x\n  y </textarea>\n"
       "  <script> </script>\n</x-a>\n"},
      {"white space only content: dropped in a block, kept in a line",
       "<x-a><div> </div><p>a<span> </span>b</p></x-a><x-s as=\"span\"> <b>x</b> </x-s>",
       "<x-a>\n  <div></div>\n  <p>a<span> </span>b</p>\n</x-a>\n\n<x-s as=\"span\"> <b>x</b> </x-s>\n"},
      {"an inline element at a block's edge loses the white space there",
       "<x-a><span> </span><div>x</div></x-a>", "<x-a>\n  <span></span>\n  <div>x</div>\n</x-a>\n"},
      {"table cells outside a row are no blocks, in a row component they are",
       "<x-a entrypoint><td>a</td><td>b</td></x-a><x-r as=\"tr\"><td>a</td><td>b</td></x-r>",
       "<x-a entrypoint>\n  <td>a</td><td>b</td>\n</x-a>\n\n<x-r as=\"tr\">\n  <td>a</td>\n  <td>b</td>\n</x-r>\n"},
      {"hidden elements and scripts are not there",
       "<x-a>a<div hidden></div>b<div></div>c<p>a<script></script>b</p></x-a>",
       "<x-a>\n  a<div hidden></div>b\n  <div></div>\n  c\n  <p>\n    a<script></script>b\n  </p>\n</x-a>\n"},
      {"beside a zero-width space a line break stays a line break and a space a space",
       "<x-a><p>a<wbr>\n<b>b</b></p><div>a<wbr> <b>b</b><span>c</span> <div></div></div></x-a>",
       "<x-a>\n  <p>a<wbr>\n    <b>b</b></p>\n  <div>\n    a<wbr> <b>b</b><span>c</span>\n    <div></div>\n  </div>\n"
       "</x-a>\n"},
      {"a component of the module is known by its wrapper, others are not",
       "<x-b as=\"p\"></x-b><x-a><x-b>a</x-b><x-b>b</x-b><x-c>c</x-c><x-c>d</x-c><p>Hello <x-c />!</p></x-a>",
       "<x-b as=\"p\"></x-b>\n\n<x-a>\n  <x-b>a</x-b>\n  <x-b>b</x-b>\n  <x-c>c</x-c><x-c>d</x-c>\n  <p>\n"
       "    Hello <x-c />!\n  </p>\n</x-a>\n"},
      {"a button's content stands in a box of its own, a label's in the line",
       "<x-a><button>\n  <b>a</b>\n</button><label>\n  <b>a</b>\n</label></x-a>",
       "<x-a>\n  <button><b>a</b></button><label> <b>a</b></label>\n</x-a>\n"},
  };
  expect_stable_layouts(cases);
}

// The faults: a `q` was laid out as a block around control flow and form
// controls, and the white space at its ends was taken as unrendered, but its
// quotation marks stand there; a table's stray text, which the browser moves
// out in front of the table, was set on a line of its own; white space in
// ruby, whose lines the browser makes its own way, and beside `rp`, which
// shows nothing, was moved.
TEST(PrettyPrint, KeepsInlineElementsAndTablesStrayContent) {
  // An inline element's own ends matter here. For "<q>\n  <b>x</b>\n</q>\n</div>" the white space
  // just inside the quote shrinks to one space at each end, as it stands between the marks and the
  // content, while the line break between "</q>" and "</div>" goes, as it is at the end of a
  // block. A table with stray content is copied from the source, line breaks included, instead of
  // being laid out.
  const Case cases[] = {
      {"a quote around a condition keeps its line", "<x-a><p><q><if {on}>x</if></q></p></x-a>",
       "<x-a>\n  <p><q><if {on}>x</if></q></p>\n</x-a>\n"},
      {"a quote keeps the space at its end", "<x-a><p><q>{s} </q></p></x-a>",
       "<x-a>\n  <p><q>{s} </q></p>\n</x-a>\n"},
      {"a quote keeps white space at its ends", "<x-a><div><q>\n  <b>x</b>\n</q>\n</div></x-a>",
       "<x-a>\n  <div><q> <b>x</b> </q></div>\n</x-a>\n"},
      {"a quote around a select keeps its line", "<x-a><p><q><select><option>o</option></select></q></p></x-a>",
       "<x-a>\n  <p><q><select><option>o</option></select></q></p>\n</x-a>\n"},
      {"a form control in an inline element keeps the line, whatever it holds",
       "<x-a><p><b><select>\n  <option>a</option>\n  <option>b</option>\n</select>\n"
       "<button><div>x</div></button></b></p></x-a>",
       "<x-a>\n  <p><b><select><option>a</option> <option>b</option></select> <button><div>x</div></button></b></p>\n"
       "</x-a>\n"},
      {"a loop in an inline element keeps the line", "<x-a><p><span><for {w in ws}>{w} </for></span></p></x-a>",
       "<x-a>\n  <p><span><for {w in ws}>{w} </for></span></p>\n</x-a>\n"},
      {"an empty quote still shows its marks beside a line break and a zero-width space",
       "<x-a><div><q></q>\n<b>\u200By</b></div></x-a>",
       "<x-a>\n  <div><q></q>\n    <b>\u200By</b></div>\n</x-a>\n"},
      {"a table's stray text keeps its place", "<x-a>x<table>y</table></x-a>", "<x-a>\n  x<table>y</table>\n</x-a>\n"},
      {"stray content in rows and through conditions is kept as written",
       "<x-a>a<table>\n<tr><td>c</td></tr>\n<if {on}><b>b</b></if>\n</table>b<table><tbody>{s}</tbody></table></x-a>",
       "<x-a>\n  a<table>\n<tr><td>c</td></tr>\n<if {on}><b>b</b></if>\n</table>b<table><tbody>{s}</tbody></table>\n"
       "</x-a>\n"},
      {"a table without stray content is laid out",
       "<x-a>a<table><tr><td>c</td></tr><script></script><if {on}><tr><td>d</td></tr></if></table></x-a>",
       "<x-a>\n  a\n  <table>\n    <tr>\n      <td>c</td>\n    </tr>\n    <script></script>\n"
       "    <if {on}>\n      <tr>\n        <td>d</td>\n      </tr>\n    </if>\n  </table>\n</x-a>\n"},
      {"a component of the module whose wrapper does not fit a table is stray",
       "<x-s as=\"span\">s</x-s><x-r as=\"tr\"><td>r</td></x-r>"
       "<x-a>a<table><x-s></x-s></table>b<table><x-r></x-r><x-c></x-c></table></x-a>",
       "<x-s as=\"span\">s</x-s>\n\n<x-r as=\"tr\">\n  <td>r</td>\n</x-r>\n\n"
       "<x-a>\n  a<table><x-s></x-s></table>b\n  <table>\n    <x-r></x-r>\n    <x-c></x-c>\n  </table>\n</x-a>\n"},
      {"a row component holding stray text is kept as written", "<x-r as=\"tr\">\n  {s}\n</x-r>",
       "<x-r as=\"tr\">\n  {s}\n</x-r>\n"},
      {"ruby is kept as written and not known from outside",
       "<x-a><div><ruby>\n  a<rt>\n    <div>k</div>\n  </rt>\n</ruby>\n<div></div></div></x-a>",
       "<x-a>\n  <div>\n    <ruby>\n  a<rt>\n    <div>k</div>\n  </rt>\n</ruby>\n    <div></div>\n  </div>\n</x-a>\n"},
      {"rp shows nothing: a zero-width space stands beside the line break", "<x-a><p>\u200B<rp>(</rp>\n<b>y</b></p></x-a>",
       "<x-a>\n  <p>\u200B<rp>(</rp>\n    <b>y</b></p>\n</x-a>\n"},
  };
  expect_stable_layouts(cases);
}

// The faults: a hidden table cell, header cell or caption outside a table
// was taken to show nothing, but the browser drops its tag and `hidden`
// with it, so a line break set beside it showed as a space; and the body of
// a component holding table cells was laid out, though in a use inside a
// table the browser reads those cells into the table and the white space
// around them elsewhere.
TEST(PrettyPrint, KeepsTablePartsThatTheBrowserReadsElsewhere) {
  // What counts is where a cell stands. In "a<td hidden>b</td>" there is no table around it, so
  // "a" and "b" are neighbours on the page and must stay joined. In a component body the place of
  // use is unknown, so the body is kept as written, unless the cells lie in a table which that
  // body itself contains.
  const Case cases[] = {
      {"a hidden cell outside a table shows its text", "<x-p entrypoint>a<td hidden>b</td></x-p>",
       "<x-p entrypoint>\n  a<td hidden>b</td>\n</x-p>\n"},
      {"so do a header cell, a caption and a row",
       "<x-p entrypoint><div>a<th hidden>b</th>c<caption hidden>d</caption>e<tr hidden><td>f</td></tr>g</div></x-p>",
       "<x-p entrypoint>\n  <div>\n    a<th hidden>b</th>c<caption hidden>d</caption>e<tr hidden><td>f</td></tr>g\n"
       "  </div>\n</x-p>\n"},
      {"a hidden component whose wrapper is a cell shows outside a row",
       "<x-c as=\"td\">b</x-c><x-p entrypoint>a<x-c hidden /></x-p>",
       "<x-c as=\"td\">b</x-c>\n\n<x-p entrypoint>\n  a<x-c hidden />\n</x-p>\n"},
      {"in a use's content a hidden cell may show or not",
       "<x-p entrypoint><x-c>a <td hidden>b</td>\u200B</x-c></x-p>",
       "<x-p entrypoint>\n  <x-c>a <td hidden>b</td>\u200B</x-c>\n</x-p>\n"},
      {"a component body holding cells keeps its layout", "<x-c><td></td>x</x-c><x-d>\n<p><th>a</th>\n  b</p></x-d>",
       "<x-c><td></td>x</x-c>\n\n<x-d>\n<p><th>a</th>\n  b</p></x-d>\n"},
      {"cells in a table of the body's own are laid out", "<x-c><table><tr><td>a</td></tr></table></x-c>",
       "<x-c>\n  <table>\n    <tr>\n      <td>a</td>\n    </tr>\n  </table>\n</x-c>\n"},
  };
  expect_stable_layouts(cases);
}

// "<x-card {title: String, " is 24 columns and ": Int}>" 7, so a last
// parameter name of 49 letters makes an opening tag of exactly 80.
std::string card_tag(std::size_t name_length) {
  return "<x-card {title: String, " + std::string(name_length, 'n') + ": Int}>";
}

// The fault: spaces HTML does not collapse (U+00A0, U+2028, U+3000, U+1680,
// U+0085, VT) were trimmed at the ends of block text, and a text made only
// of them was dropped, which changed the page.
TEST(PrettyPrint, TrimsOnlyHtmlWhiteSpace) {
  // The first four and the fifth are characters of several bytes in UTF-8, the fifth written out
  // as the two bytes of U+0085. The last is a single byte that the C library's isspace accepts but
  // HTML does not, so a trim built on isspace would fail here.
  const std::string_view kept[] = {"\u00A0", "\u2028", "\u3000", "\u1680", "\xC2\x85", "\v"};
  for (std::string_view space : kept) {
    // PrintToString escapes what would otherwise be invisible, so a failure shows which character
    // it was about.
    SCOPED_TRACE(::testing::PrintToString(std::string(space)));
    const std::string s(space);
    // Here the character is the whole content of a cell, which must not be taken for an empty one.
    EXPECT_EQ(format("<x-a entrypoint><td>" + s + "</td><div></div></x-a>"),
              "<x-a entrypoint>\n  <td>" + s + "</td>\n  <div></div>\n</x-a>\n");
    // Here it is a line of text in the block layout. The HTML white space around it is replaced by
    // the printer's own line breaks and indentation, and the character itself remains.
    EXPECT_EQ(format("<x-a>\n  " + s + "\n  <div></div>\n</x-a>"), "<x-a>\n  " + s + "\n  <div></div>\n</x-a>\n");
    // Trimming has to stop at the first character that is not HTML white space, even when that
    // character is a space of another kind. The single LF in the input follows a tab and not a CR,
    // so the expected text has plain LF endings.
    EXPECT_EQ(format("<x-a> \t" + s + "x" + s + " \r\t\n<div></div></x-a>"),
              "<x-a>\n  " + s + "x" + s + "\n  <div></div>\n</x-a>\n");
  }
  // Every HTML space still goes at the ends of a block line.
  EXPECT_EQ(format("<x-a> \t\f\rx \t\f\r<div></div></x-a>"), "<x-a>\n  x\n  <div></div>\n</x-a>\n");
}

// The fault: a CR LF file came out with LF line endings where the printer
// broke lines and CR LF where the text kept them.
TEST(PrettyPrint, KeepsTheLineEndingStyle) {
  // The first line break of the source settles the style for the whole output, kept text included.
  // In "\ncj\r\n  =" the first is a plain LF, so the later CR LF becomes LF, although the leading
  // line itself is trimmed away. In "a\r\r\nb" the first CR is a break by itself and the CR LF
  // another, which gives two LFs. An empty line between definitions takes the same style: CR LF
  // twice.
  const Case cases[] = {
      {"CR LF stays CR LF", "<x-a>\r\n<div>\r\n</div>\r\n</x-a>\r\n",
       "<x-a>\r\n  <div></div>\r\n</x-a>\r\n"},
      {"line endings inside kept text become CR LF too", "<x-a>\r\n<pre>a\nb\r\nc</pre><div></div></x-a>",
       "<x-a>\r\n  <pre>a\r\nb\r\nc</pre>\r\n  <div></div>\r\n</x-a>\r\n"},
      {"two definitions", "<x-a></x-a>\r\n<x-b></x-b>", "<x-a></x-a>\r\n\r\n<x-b></x-b>\r\n"},
      {"LF stays LF", "<x-a>\n<div>\n</div>\n</x-a>\n", "<x-a>\n  <div></div>\n</x-a>\n"},
      {"CR LF inside kept text of an LF file becomes LF", "<x-a>\n<pre>a\r\nb\nc</pre><div></div></x-a>",
       "<x-a>\n  <pre>a\nb\nc</pre>\n  <div></div>\n</x-a>\n"},
      {"an LF first line whose text is trimmed away still decides", "\ncj\r\n  =", "cj\n  =\n"},
      {"a lone CR before CR LF in an LF file is a line break of its own", "\n<x-a><pre>a\r\r\nb</pre></x-a>",
       "<x-a>\n  <pre>a\n\nb</pre>\n</x-a>\n"},
  };
  expect_stable_layouts(cases);
}

// The fault: a byte order mark was formatted as top-level text followed by
// an empty line.
TEST(PrettyPrint, KeepsAByteOrderMarkAsTheFirstBytes) {
  // These are the three UTF-8 bytes of U+FEFF.
  const std::string mark = "\xEF\xBB\xBF";
  const std::string formatted = mark + "<x-a>\r\n  <div></div>\r\n</x-a>\r\n";
  // The line ending style is still read from the first line behind the mark, and the mark appears
  // once in the result, directly before the first tag.
  EXPECT_EQ(format(mark + "<x-a>\r\n<div>\r\n</div></x-a>"), formatted);
  EXPECT_EQ(format(formatted), formatted);
  // A file with nothing but the mark is formatted like an empty source, with the mark in front of
  // its single line break.
  EXPECT_EQ(format(mark), mark + "\n");
  // Only at the start is it a mark; elsewhere it is text.
  EXPECT_EQ(format("<x-a>" + mark + "<div></div></x-a>"), "<x-a>\n  " + mark + "\n  <div></div>\n</x-a>\n");
  // Errors stand where they are past the mark.
  FormatResult broken = pretty_print_from_source(mark + "<x-a><i></x-a>", 80);
  // A fatal assertion, because the lines below read the error side of the result, which exists
  // only when formatting failed.
  ASSERT_FALSE(broken);
  // Also fatal: front() on an empty list would be undefined behaviour.
  ASSERT_EQ(broken.error().errors.size(), 1u);
  EXPECT_EQ(broken.error().errors.front().message(), "Unclosed <i>");
  // In the source the name "i" is at byte 9: three bytes of mark, then the six of "<x-a><". A
  // range into that source that left out the mark would begin at byte 6 and read "a".
  EXPECT_EQ(broken.error().errors.front().range().as_str(), "i");
}

TEST(PrettyPrint, BreaksParameterListsThatDoNotFit) {
  const std::string fits = card_tag(49);
  // Guards the arithmetic behind card_tag. If the tag text there changes, this stops the test
  // before the limits below are checked against a wrong length.
  ASSERT_EQ(fits.size(), 80u);
  EXPECT_EQ(format(fits + "<div></div></x-card>"), fits + "\n  <div></div>\n</x-card>\n");

  // One letter more makes the tag 81 columns, one over the default width of 80. The list then
  // breaks as a whole: each parameter gets a line, the last one a trailing comma, and "}>" returns
  // to the tag's indentation.
  EXPECT_EQ(format(card_tag(50) + "<div></div></x-card>"),
            "<x-card {\n  title: String,\n  " + std::string(50, 'n') +
                ": Int,\n}>\n  <div></div>\n</x-card>\n");

  // Inline children and the closing tag stay on the tag's line and count.
  const std::string head = "<x-card {title: String}>";
  // The head is 24 columns and the closing tag 9, so 24 + 47 + 9 = 80 just fits.
  EXPECT_EQ(format(head + std::string(47, 't') + "</x-card>"),
            head + std::string(47, 't') + "</x-card>\n");
  // With 48 letters the line would be 81 columns. The parameter list is what gives way; the text
  // is not wrapped and follows "}>" directly, since a line break there would put white space where
  // the source has none.
  EXPECT_EQ(format(head + std::string(48, 't') + "</x-card>"),
            "<x-card {\n  title: String,\n}>" + std::string(48, 't') + "</x-card>\n");

  // A self-closing definition keeps " /" after the "}".
  EXPECT_EQ(format("<x-card {title: String, count: Int} />", 20),
            "<x-card {\n  title: String,\n  count: Int,\n} />\n");
}

// The parameter list itself stays in its flat form, so there is no trailing comma before the
// closing brace, though the record inside has one after its last field. The fields come out sorted
// by name: the source gives name, email, address, phone.
TEST(PrettyPrint, InsertsAMultiLineTypeAsOneText) {
  // The record's display is wider than 60 columns, so it spans lines whose
  // indentation is the type's own, not the parameter's.
  EXPECT_EQ(format("<x-a {id: Int, user: {name: String, email: String, address: String, "
                   "phone: String}}><div></div></x-a>"),
            "<x-a {id: Int, user: Record[\n"
            "  address: String,\n"
            "  email: String,\n"
            "  name: String,\n"
            "  phone: String,\n"
            "]}>\n"
            "  <div></div>\n"
            "</x-a>\n");
}

TEST(PrettyPrint, MeasuresWideCharactersByDisplayWidth) {
  // 24 ideographs of two columns each: the line takes 24 + 48 + 9 = 81
  // columns (57 characters, 105 bytes).
  const std::string wide = "日本語日本語日本語日本語日本語日本語日本語日本語";
  const std::string source = "<x-card {title: String}>" + wide + "</x-card>";
  // The two widths together rule out the wrong measures. Counting bytes would find 105 and break
  // the list at width 81; counting characters would find 57 and leave it flat at width 80.
  EXPECT_EQ(format(source, 81), source + "\n");
  EXPECT_EQ(format(source, 80), "<x-card {\n  title: String,\n}>" + wide + "</x-card>\n");
}

// ---- Properties over every template in the repository -----------------------

/// The white space HTML collapses; any other space is content.
bool is_html_space(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

/// Where the content of `s` begins and ends once the HTML white space at
/// both ends is left out; both `s.size()` when `s` is white space only.
std::pair<std::size_t, std::size_t> white_space_ends(std::string_view s) {
  // Starting lead at the size marks that no content has been seen; the first content character
  // lowers it.
  std::size_t lead = s.size(), content_end = 0;
  for (std::size_t at = 0; at < s.size();) {
    // Reads whole code points, so the bytes of a longer character are not tested one by one. The
    // loop advances by the decoded length.
    base::DecodedChar c = base::decode_utf8(s, at);
    at += c.length;
    if (!is_html_space(c.code_point)) {
      // Positions only grow, so the minimum keeps the first content character, while content_end
      // moves on to the end of the latest one. For "  x y " the result is {2, 5}: lead is set at x
      // and stays, and y ends at 5.
      lead = std::min(lead, at - c.length);
      content_end = at;
    }
  }
  // Without this, a string of white space would give a content end of 0, before its beginning, and
  // the subtraction in trimmed would wrap around.
  if (lead == s.size()) return {s.size(), s.size()};
  return {lead, content_end};
}

/// `s` without the HTML white space at both ends.
std::string_view trimmed(std::string_view s) {
  // For white space only this asks for zero characters from position s.size(), which substr
  // allows. The result is a view into s and must not outlive it.
  auto [begin, end] = white_space_ends(s);
  return s.substr(begin, end - begin);
}

// Returns an empty view for a token that is not text, so starts_with_space and ends_with_space
// answer false for elements, comments and expressions.
std::string_view text_of(const TokenTree& tree) {
  const auto* text = tree.token.get_if<Token::Text>();
  return text == nullptr ? std::string_view() : text->range.as_str();
}

// The type check is needed, because text_of gives an empty view for an element too, and without
// the check each element would count as white space.
bool white_space_only(const TokenTree& tree) {
  return tree.token.is<Token::Text>() && trimmed(text_of(tree)).empty();
}
bool starts_with_space(const TokenTree& tree) {
  std::string_view s = text_of(tree);
  return !s.empty() && white_space_ends(s).first > 0;
}
// Meant for text that has content: for white space only, both ends equal the size and the answer
// is false. The caller, gaps, skips such text before it asks.
bool ends_with_space(const TokenTree& tree) {
  std::string_view s = text_of(tree);
  return !s.empty() && white_space_ends(s).second < s.size();
}

/// What a token tree says apart from white space: one entry per token, text
/// trimmed (white-space-only text left out) and a definition's parameter list
/// by its parsed form.
void signature(TokenTrees trees, bool top_level, std::vector<std::string>& out) {
  for (const TokenTree& tree : trees) {
    if (const auto* text = tree.token.get_if<Token::Text>()) {
      // Only the ends are trimmed, so a change to white space in the middle of a text makes the
      // signatures differ.
      std::string_view t = trimmed(text->range.as_str());
      if (!t.empty()) out.push_back("text " + std::string(t));
    } else if (const auto* tag = tree.token.get_if<Token::OpeningTag>()) {
      std::string entry = "<" + std::string(tag->tag_name.as_str());
      // Collects pointers instead of copies; they refer into the tag's own attributes and are used
      // only while the tree is alive.
      std::vector<const tokenizer::Attribute*> attributes;
      for (const auto& [name, attribute] : tag->attributes) attributes.push_back(&attribute);
      // Puts the attributes in source order by where they begin, independent of the order in which
      // the container yields them. If the formatter reordered attributes, the entries would
      // differ.
      std::sort(attributes.begin(), attributes.end(),
                [](auto* a, auto* b) { return a->range.start < b->range.start; });
      for (const auto* attribute : attributes) {
        entry += " " + std::string(attribute->name.as_str());
        if (attribute->value) {
          // Tells a quoted value from an expression, so a formatter that turned one into the other
          // would be caught even when the characters between the delimiters are the same.
          entry += attribute->value->is<tokenizer::AttributeValue::String>() ? "=s:" : "=e:";
          entry += attribute->value->range().as_str();
        }
      }
      // The expression is added after the attributes wherever it stood in the tag, so moving it
      // behind them, as the formatter does, is not a difference.
      if (tag->expression) {
        entry += " {";
        // Marks a definition: a root whose tag name has a dash. Its list is compared in parsed
        // form, so "{a:Int}" and "{a: Int,}" both become "a: Int, ". Imports, control flow and
        // uses inside a body go to the other branch and must match character by character.
        if (top_level && tag->tag_name.as_str().find('-') != std::string_view::npos) {
          auto parameters = xel::Parser::from(*tag->expression).parse_parameters();
          // Records a failure without stopping, which is why the value is read only behind the
          // check that follows.
          EXPECT_TRUE(parameters.ok());
          if (parameters) {
            for (const auto& p : parameters.value()) {
              entry += p.var_name.text() + ": " + p.var_type.to_string() + ", ";
            }
          }
        } else {
          entry += tag->expression->as_str();
        }
        entry += "}";
      }
      // The slash is part of the entry, so the formatter may not turn "<br/>" into "<br>" or the
      // reverse; only the space before the slash is free.
      if (tag->self_closing) entry += " /";
      out.push_back(entry + ">");
      // Passes false because only roots can be definitions; a dashed tag further down is a use,
      // whose braces hold arguments.
      signature(tree.children(), false, out);
      // Added after the children, so the list also shows the nesting: an element moved out of its
      // parent changes the order of the entries. Elements without a closing tag add nothing here.
      if (tree.closing_tag()) out.push_back("</" + std::string(tree.closing_tag()->as_str()) + ">");
    } else {
      // Other tokens, such as comments and doctypes, are compared by their full source text.
      out.push_back(std::string(tree.token.range().as_str()));
    }
  }
}

/// For each pair of neighbouring children (white-space-only text left out),
/// in tree order: whether white space stood between them and whether both
/// are inline.
struct Gap {
  bool white_space;
  bool both_inline;
};

// Walks one list of siblings, remembering the last one that was not white space, and calls itself
// for the children of each. For "<b>a</b> <i>b</i>" the middle text sets space, so the pair of
// elements is recorded with white space between them. The order of the pairs depends only on the
// shape of the tree, which is why check_properties can match two lists by index.
void gaps(TokenTrees trees, std::vector<Gap>& out) {
  const TokenTree* previous = nullptr;
  bool space = false;
  for (const TokenTree& tree : trees) {
    // Such text is remembered but does not become a neighbour, as the formatter may remove or add
    // it between blocks, and the two lists would then no longer line up.
    if (white_space_only(tree)) {
      space = true;
      continue;
    }
    if (previous != nullptr) {
      // White space can come from three places: a text of its own between the two, the end of the
      // left text or the beginning of the right one.
      out.push_back({space || ends_with_space(*previous) || starts_with_space(tree),
                     is_inline_token_tree(*previous) && is_inline_token_tree(tree)});
    }
    previous = &tree;
    space = false;
    gaps(tree.children(), out);
  }
}

TokenForest trees_of(const std::string& source) {
  base::ErrorCollector<parse_error::ParseError> errors;
  // The tree builder reports problems through the collector instead of the return value.
  // check_properties comes here only with texts that the formatter has accepted, so an error at
  // this point means that the two readings disagree.
  TokenForest forest = token_tree::build_tree(tokenizer::Tokenizer(test_support::kept_document(source)), errors);
  EXPECT_TRUE(errors.empty());
  return forest;
}

std::vector<std::string> signature_of(const std::string& source) {
  std::vector<std::string> out;
  // Held in a local so that the forest stays alive while signature walks its roots.
  const TokenForest forest = trees_of(source);
  signature(forest.roots(), true, out);
  return out;
}

/// Checks the formatter's promises on `source`; false when `source` has
/// parse errors (fixtures of error tests), which leaves nothing to check.
bool check_properties(const std::string& source, std::size_t width) {
  FormatResult first = pretty_print_from_source(source, width);
  if (!first) return false;
  const std::string& formatted = first.value();
  // The text must end with a line break and may not be empty; the first half of the condition
  // keeps back() from being called on an empty string.
  EXPECT_FALSE(formatted.empty() || formatted.back() != '\n');
  // Rules out an empty line at the end. The size check lets the lone "\n" of an empty source pass
  // and keeps the subtraction from wrapping.
  EXPECT_TRUE(formatted.size() < 2 || formatted.substr(formatted.size() - 2) != "\n\n");

  FormatResult second = pretty_print_from_source(formatted, width);
  if (!second) {
    ADD_FAILURE() << "the formatted text does not parse:\n" << formatted;
    // Returns true although the check failed: false is reserved for a source with parse errors,
    // and this source had none.
    return true;
  }
  EXPECT_EQ(second.value(), formatted) << "not idempotent";

  EXPECT_EQ(signature_of(formatted), signature_of(source));

  // Top-level items are always set apart; look inside elements.
  std::vector<Gap> before, after;
  const TokenForest source_forest = trees_of(source), formatted_forest = trees_of(formatted);
  // Starting from the children of each root leaves out the pairs of roots themselves, which the
  // formatter separates by line breaks even where the source had none.
  for (const TokenTree& tree : source_forest.roots()) gaps(tree.children(), before);
  for (const TokenTree& tree : formatted_forest.roots()) gaps(tree.children(), after);
  // Must come before the loop, which reads both lists with one index and would run past the end of
  // the shorter one.
  if (before.size() != after.size()) {
    ADD_FAILURE() << "children differ:\n" << formatted;
    return true;
  }
  for (std::size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE("neighbour pair " + std::to_string(i));
    // White space between siblings has to remain in some form, a space or a line break, whatever
    // the siblings are. White space may be added only where at least one of a touching pair is not
    // inline, as in "<p>a</p><p>b</p>", which gets a line for each.
    if (before[i].white_space) {
      EXPECT_TRUE(after[i].white_space) << formatted;
    } else if (before[i].both_inline) {
      // Inline neighbours that touched still touch.
      EXPECT_FALSE(after[i].white_space) << formatted;
    }
  }
  return true;
}

std::vector<std::filesystem::path> repository_templates() {
  std::vector<std::filesystem::path> found;
  for (const char* dir : {"tests", "examples"}) {
    std::filesystem::path root = test_support::source_dir() / dir;
    // A directory that does not exist is skipped, since the iterator's constructor would throw for
    // it.
    if (!std::filesystem::exists(root)) continue;
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      // Keeps installed packages out of the search. It has to happen before the iterator is
      // advanced, because that is when it would enter the directory.
      if (it->is_directory() && it->path().filename() == "node_modules") {
        it.disable_recursion_pending();
      } else if (it->is_regular_file() && it->path().extension() == ".kiv") {
        found.push_back(it->path());
      }
    }
  }
  // The order of directory iteration is unspecified; sorting makes the tests visit the files in
  // the same order on each run.
  std::sort(found.begin(), found.end());
  return found;
}

TEST(PrettyPrintProperties, HoldForEveryTemplateInTheRepository) {
  const std::filesystem::path corpus = test_support::source_dir() / "tests/kiv/pretty_print/corpus";
  std::size_t own = 0;
  for (const auto& path : repository_templates()) {
    // Paths are compared as text, which works because both are built from the same source_dir().
    // Only files directly in the corpus directory count as its own, not those in subdirectories.
    const bool is_own = path.parent_path() == corpus;
    own += is_own;
    // The narrower widths make lists and lines break that would fit in 80 columns, so the same
    // files also go through those layouts.
    for (std::size_t width : {80, 40, 10}) {
      SCOPED_TRACE(path.string() + " at width " + std::to_string(width));
      const bool formatted = check_properties(test_support::read_file(path), width);
      // Templates elsewhere may be fixtures with deliberate errors, for which a result of false is
      // accepted. The formatter's own corpus must parse.
      if (is_own) {
        EXPECT_TRUE(formatted);
      }
    }
  }
  // Without a lower limit the test would pass with nothing checked if the corpus directory were
  // moved or emptied.
  EXPECT_GE(own, 6u) << "the formatter's own corpus is missing";
}

TEST(PrettyPrintProperties, HoldForSmallTemplates) {
  const char* sources[] = {
      "<x-a><p>a<b> b </b>c</p></x-a>",
      "<x-a>  lead <b>x</b>\n\n <div>y</div> <i>z</i>  </x-a>",
      "<x-a><span>\n  <b>a</b>\n  <div>b</div>\n  {c} {d}\n</span></x-a>",
      "<x-a><ul><li>one</li>\n<li>two <a href='#'>link</a></li></ul></x-a>",
      "<x-a><pre>  keep\n   this  </pre><p> x </p></x-a>",
      "<x-a>\u00a0<b>x</b>\u3000<i>y</i>\u00a0</x-a>",
  };
  for (const char* source : sources) {
    for (std::size_t width : {80, 10}) {
      SCOPED_TRACE(std::string(source) + " at width " + std::to_string(width));
      // These sources are all valid, so a parse error is a failure here and not a reason to skip.
      EXPECT_TRUE(check_properties(source, width));
    }
  }
}

/// Random bodies built from the pieces whose white space the formatter
/// handles differently: inline and block elements, raw text, comments, text
/// and expressions, with every kind of white space between them.
class TemplateGenerator {
 public:
  explicit TemplateGenerator(std::uint32_t seed) : random_(seed) {}

  // The parameters are the same each time; what varies is the body and what surrounds the
  // definition. The types need not fit the body: "<for {x in b}>" runs over a String, and "{x}"
  // may stand outside a loop that declares it, yet the formatter must accept both.
  std::string definition() {
    return space() + "<x-a {a: Int, b: String}>" + body(0) + "</x-a>" + space() +
           (pick(2) ? "tail text" : "");
  }

 private:
  // Gives a number from 0 to n - 1; n must not be 0. Each choice of the generator goes through
  // here, so adding or removing a call shifts the choices after it and changes the templates that
  // a seed leads to.
  std::size_t pick(std::size_t n) { return random_() % n; }

  std::string space() {
    // The empty string makes neighbours touch, and the no-break space at the end of the list is
    // content, not white space, so the formatter has to keep it.
    static const char* const spaces[] = {"", " ", "  ", "\n", "\n  ", "\n\n    ", "\t", "\u00a0"};
    return spaces[pick(std::size(spaces))];
  }

  std::string attributes() {
    // Each list that is not empty begins with a space, so it can be appended directly to a tag
    // name.
    static const char* const lists[] = {"", " class='c'", " t='say \"hi\"'  id={a}", " hidden"};
    return lists[pick(std::size(lists))];
  }

  std::string element(int depth) {
    static const char* const names[] = {"b", "i", "span", "div", "p", "a", "B", "pre", "li"};
    switch (pick(6)) {
      case 0: return "<if {a}>" + body(depth + 1) + "</if>";
      case 1: return "<for {x in b}>" + body(depth + 1) + "</for>";
      // The text "x < y {" would be an error in normal content; inside a script it is raw text and
      // must be left as it is.
      case 2: return std::string("<script>") + (pick(2) ? "x < y {" : "") + space() + "</script>";
      // These elements have no content and no closing tag, so both ways of ending the tag are
      // tried.
      case 3: return std::string(pick(2) ? "<br" : "<img") + attributes() + (pick(2) ? "/>" : ">");
      case 4: return pick(2) ? "<x-b {a: 1}/>" : "<x-b>" + body(depth + 1) + "</x-b>";
      // Reached only when the pick is 5. The names include "B" beside "b", which count as
      // different, and "pre", whose content must be kept exactly.
      default: {
        std::string name = names[pick(std::size(names))];
        return "<" + name + attributes() + ">" + body(depth + 1) + "</" + name + ">";
      }
    }
  }

  std::string body(int depth) {
    std::string out;
    for (std::size_t n = pick(5); n > 0; --n) {
      out += space();
      // Below depth 3 only the first three kinds of piece can be chosen, none of which calls
      // element, and that ends the recursion. At most four generated elements can thus be nested
      // inside the definition. Above that limit the picks 3 to 5 reach the default branch, so half
      // of the pieces are elements.
      switch (depth > 3 ? pick(3) : pick(6)) {
        case 0: out += pick(2) ? "word" : "word" + space() + "more"; break;
        case 1: out += pick(2) ? "{x}" : "{ y  }"; break;
        case 2: out += "<!-- c -->"; break;
        default: out += element(depth);
      }
      out += space();
    }
    return out;
  }

  std::mt19937 random_;
};

TEST(PrettyPrintProperties, HoldForGeneratedTemplates) {
  // The fixed seed makes a failure repeatable: running the same build again gives the same 200
  // templates. The trace below prints the full source, so a failing one can be copied into the
  // list of small templates.
  TemplateGenerator generator(20261215);
  int formatted = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string source = generator.definition();
    for (std::size_t width : {80, 30, 5}) {
      SCOPED_TRACE(source + "\nat width " + std::to_string(width));
      formatted += check_properties(source, width);
    }
  }
  // 200 templates at 3 widths make 600 checks. check_properties returns false for a source that
  // does not parse, so this total shows that none was skipped; a generator that began to produce
  // invalid templates would fail here.
  EXPECT_EQ(formatted, 600);
}

TEST(PrettyPrint, KeepsOwnGoldenOutput) {
  const std::string source = test_support::read_file(
      test_support::source_dir() / "tests/kiv/pretty_print/corpus/page.kiv");
  const std::string formatted = format(source);
  test_support::expect_golden("tests/kiv/pretty_print/page.formatted", formatted);
  // The golden comparison fixes what the layout is; this one adds that formatting the result again
  // leaves it unchanged.
  EXPECT_EQ(format(formatted), formatted);
}

}  // namespace
}  // namespace pretty_print_test
}  // namespace kiv::pretty_print
