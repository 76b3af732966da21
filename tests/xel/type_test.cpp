/*
 * Checks the type values of the language: how they print, when one is a subtype of another, and
 * how they are stored. Equal types share one entry, known by its id(), and a Type is a handle that
 * keeps its entry alive. Subtype answers are remembered between calls, so several tests ask in
 * both directions, repeat the question or free the types in between. Two tests use threads,
 * because building, looking up and freeing entries must work from several at once.
 */
#include "xel/type.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "layout/layout.hpp"

namespace type_test {
namespace {

using xel::PropertyName;
using xel::Type;

PropertyName prop(const char* text) { return PropertyName::create(text).value(); }

// Builds a record from fields in any order; the map sorts them by name. If a name came twice,
// emplace would keep the first and ignore the second.
Type record(std::vector<std::pair<const char*, Type>> fields) {
  std::map<PropertyName, Type> map;
  for (auto& [name, type] : fields) map.emplace(prop(name), std::move(type));
  return Type::record(std::move(map));
}

TEST(Type, DisplayOfShortTypes) {
  struct Case {
    Type type;
    std::string text;
  };
  // The empty array shows no brackets, whereas a record without fields keeps them. Fields print
  // sorted by name: b is given before a here, but a comes first.
  const Case cases[] = {
      {Type::String{}, "String"},
      {Type::Bool{}, "Bool"},
      {Type::Int{}, "Int"},
      {Type::Float{}, "Float"},
      {Type::TrustedHTML{}, "TrustedHTML"},
      {Type::empty_array(), "Array"},
      {Type::array(Type::Int{}), "Array[Int]"},
      {record({}), "Record[]"},
      {Type::array(record({})), "Array[Record[]]"},
      {record({{"b", Type::Int{}}, {"a", Type::String{}}}), "Record[a: String, b: Int]"},
      {Type::array(record({{"x", Type::array(Type::Float{})}})), "Array[Record[x: Array[Float]]]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.type.to_string(), c.text);
}

TEST(Type, LongRecordsBreakOneFieldPerLine) {
  // Flat, this record is 68 columns.
  Type wide = record({{"first_name", Type::String{}},
                      {"last_name", Type::String{}},
                      {"count", Type::Int{}},
                      {"ok", Type::Bool{}}});
  // The width is a parameter of render, so 80 columns leave this record flat, while to_string
  // below breaks it.
  EXPECT_EQ(layout::render(wide.to_doc(), 80),
            "Record[count: Int, first_name: String, last_name: String, ok: Bool]");
  // In the broken form each field ends in a comma, the last one included; the flat form has no
  // comma before the bracket.
  EXPECT_EQ(wide.to_string(),
            "Record[\n"
            "  count: Int,\n"
            "  first_name: String,\n"
            "  last_name: String,\n"
            "  ok: Bool,\n"
            "]");
  // Exactly 60 columns stays on one line; 61 break.
  Type sixty = record(
      {{"first_name", Type::String{}}, {"last_name", Type::String{}}, {"zip_code", Type::Int{}}});
  EXPECT_EQ(sixty.to_string(), "Record[first_name: String, last_name: String, zip_code: Int]");
  // Checks the expected text itself, so that this case stays at the limit if a field is renamed.
  EXPECT_EQ(sixty.to_string().size(), 60u);
  // One more letter in zip_codes gives the 61st column.
  Type sixty_one = record(
      {{"first_name", Type::String{}}, {"last_name", Type::String{}}, {"zip_codes", Type::Int{}}});
  EXPECT_EQ(sixty_one.to_string(),
            "Record[\n  first_name: String,\n  last_name: String,\n  zip_codes: Int,\n]");
}

TEST(Type, NestedRecordsBreakIndependently) {
  // Takes 30 columns when flat, so it still fits on a line of its own after the outer record has
  // broken.
  Type inner = record({{"city", Type::String{}}, {"zip", Type::Int{}}});
  Type outer = record({{"address", inner},
                       {"description", Type::String{}},
                       {"title", Type::TrustedHTML{}}});
  EXPECT_EQ(outer.to_string(),
            "Record[\n"
            "  address: Record[city: String, zip: Int],\n"
            "  description: String,\n"
            "  title: TrustedHTML,\n"
            "]");
  // The inner record needs 70 columns when flat, so it breaks as well. Array adds no line or
  // indent of its own: its bracket stays next to that of the record, at both the start and the
  // end.
  Type deep = record({{"items", Type::array(record({{"a_rather_long_field_name", Type::String{}},
                                                    {"another_long_field_name", Type::Int{}}}))}});
  EXPECT_EQ(deep.to_string(),
            "Record[\n"
            "  items: Array[Record[\n"
            "    a_rather_long_field_name: String,\n"
            "    another_long_field_name: Int,\n"
            "  ]],\n"
            "]");
}

TEST(Type, Subtypes) {
  const Type ab = record({{"a", Type::String{}}, {"b", Type::Int{}}});
  const Type a = record({{"a", Type::String{}}});
  const Type empty = record({});
  struct Case {
    Type self;
    Type other;
    bool subtype;
  };
  // A record with more fields is a subtype of one with fewer, and field types and array elements
  // may be subtypes in turn. Scalars match themselves alone: Int is no Float, and TrustedHTML and
  // String are unrelated both ways. The empty array fits where Array[Int] is wanted, but not the
  // reverse.
  const Case cases[] = {
      {Type::Int{}, Type::Int{}, true},
      {Type::Int{}, Type::Float{}, false},
      {Type::TrustedHTML{}, Type::String{}, false},
      {Type::String{}, Type::TrustedHTML{}, false},
      {ab, a, true},
      {a, ab, false},
      {ab, empty, true},
      {empty, empty, true},
      {Type::Int{}, empty, false},
      {record({{"a", Type::Int{}}}), a, false},
      {record({{"r", ab}}), record({{"r", a}}), true},  // depth
      {record({{"r", a}}), record({{"r", ab}}), false},
      {Type::empty_array(), Type::array(Type::Int{}), true},
      {Type::array(Type::Int{}), Type::empty_array(), false},
      {Type::empty_array(), Type::empty_array(), true},
      {Type::array(ab), Type::array(a), true},
      {Type::array(Type::Int{}), Type::array(Type::Float{}), false},
      {Type::array(Type::Int{}), Type::Int{}, false},
      {empty, Type::empty_array(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.self.is_subtype(c.other), c.subtype) << c.self << " <: " << c.other;
  }
}

TEST(Type, EqualityAndDeepCopies) {
  Type original = Type::array(record({{"a", Type::Int{}}}));
  Type copy = original;
  EXPECT_EQ(copy, original);
  EXPECT_NE(Type::array(Type::Int{}), Type::empty_array());
  EXPECT_NE(Type(Type::Int{}), Type(Type::Float{}));
  EXPECT_NE(record({{"a", Type::Int{}}}), record({{"b", Type::Int{}}}));
  // Pins the position of Array among the alternatives; inserting one before it shifts the number.
  EXPECT_EQ(original.index(), 6u);
  EXPECT_TRUE(original.is<Type::Array>());
  ASSERT_NE(original.get_if<Type::Array>(), nullptr);
  // The first star opens the element member and the second follows the pointer inside it to the
  // Type.
  EXPECT_EQ(**original.get_if<Type::Array>()->element, record({{"a", Type::Int{}}}));
}

TEST(Type, EqualTypesAreStoredOnce) {
  // The two records name their fields in opposite order, which must not lead to two entries.
  const Type built = record({{"b", Type::array(Type::Int{})}, {"a", Type::String{}}});
  const Type again = record({{"a", Type::String{}}, {"b", Type::array(Type::Int{})}});
  EXPECT_EQ(built.id(), again.id());
  // The parts are shared too, not copied per type.
  EXPECT_EQ(&built.get_if<Type::Record>()->fields.begin()->second,
            &again.get_if<Type::Record>()->fields.begin()->second);
  // Holds one level up as well: arrays over the same shared element are again the same type.
  EXPECT_EQ(Type::array(built).id(), Type::array(again).id());
  EXPECT_EQ(Type(Type::Int{}).id(), Type(Type::Int{}).id());
  EXPECT_EQ(Type::empty_array().id(), Type::empty_array().id());

  struct Case {
    Type a;
    Type b;
  };
  // Each pair differs in one respect, such as a field name, a field type, the number of fields or
  // the nesting depth, so leaving that part out of the lookup would merge the two.
  const Case distinct[] = {
      {record({{"a", Type::Int{}}}), record({{"b", Type::Int{}}})},
      {record({{"a", Type::Int{}}}), record({{"a", Type::Float{}}})},
      {record({{"a", Type::Int{}}}), record({{"a", Type::Int{}}, {"b", Type::Int{}}})},
      {record({}), Type::empty_array()},
      {Type::array(Type::Int{}), Type::empty_array()},
      {Type::array(Type::Int{}), Type::array(Type::array(Type::Int{}))},
      {Type::String{}, Type::TrustedHTML{}},
  };
  for (const Case& c : distinct) {
    EXPECT_NE(c.a.id(), c.b.id()) << c.a << " and " << c.b;
    EXPECT_NE(c.a, c.b);
  }
}

TEST(Type, RememberedSubtypeAnswersKeepTheOrderOfThePair) {
  const Type wide = record({{"p", Type::Int{}}, {"q", Type::array(Type::Bool{})}});
  const Type narrow = record({{"q", Type::array(Type::Bool{})}});
  // The first round works the answers out and the later ones may find them remembered. The two
  // directions have opposite answers, so a memory that ignored which type came first would fail
  // here.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_FALSE(narrow.is_subtype(wide));
    EXPECT_TRUE(wide.is_subtype(narrow));
    EXPECT_TRUE(Type::array(wide).is_subtype(Type::array(narrow)));
    EXPECT_FALSE(Type::array(narrow).is_subtype(Type::array(wide)));
  }
}

TEST(Type, ThreadsBuildingTheSameTypesGetTheSameIds) {
  // Each thread builds the same fresh types in its own order and keeps them;
  // all must meet in one entry per type.
  constexpr int kThreads = 4;
  // Large enough for the threads to overlap while still building entries that the others need.
  constexpr int kTypes = 300;
  // The temporary string behind c_str() lives until the end of the return statement, so it is
  // still there when record() reads it.
  auto build = [](int i) {
    return Type::array(record({{"concurrent", Type::Int{}},
                               {("f" + std::to_string(i)).c_str(), Type::array(Type::Float{})}}));
  };
  // The slots exist before the threads start, and each thread writes to its own row, so the
  // vectors need no lock. String merely fills the slots.
  std::vector<std::vector<Type>> types(kThreads, std::vector<Type>(kTypes, Type::String{}));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads are running.
    threads.emplace_back([&, t] {
      for (int n = 0; n < kTypes; ++n) {
        // Even threads count up and odd ones down: at n = 0 thread 1 builds type 299 while thread
        // 0 builds type 0. New entries are thus made by different threads.
        const int i = t % 2 == 0 ? n : kTypes - 1 - n;
        types[t][i] = build(i);
        // The built record has one field more than this one, so the answer is true while other
        // threads ask the same kind of question.
        EXPECT_TRUE(types[t][i].is_subtype(Type::array(record({{"concurrent", Type::Int{}}}))));
      }
    });
  }
  // The rows are read below without a lock, so the threads have to be finished first.
  for (std::thread& thread : threads) thread.join();
  for (int t = 1; t < kThreads; ++t) {
    for (int i = 0; i < kTypes; ++i) EXPECT_EQ(types[t][i].id(), types[0][i].id()) << t << " " << i;
  }
  // types still holds its handles, so building once more must find the existing entries.
  for (int i = 0; i < kTypes; ++i) EXPECT_EQ(build(i).id(), types[0][i].id());
  EXPECT_EQ(build(7).to_string(), "Array[Record[concurrent: Int, f7: Array[Float]]]");
}

TEST(Type, AnEntryIsFreedWithItsLastHandleAndNotBefore) {
  // The record is a temporary, so its last handle goes at the end of this statement and just the
  // number remains.
  const std::uint64_t dropped = record({{"freed_once", Type::Int{}}}).id();
  const Type again = record({{"freed_once", Type::Int{}}});
  // A new id also shows that ids are not handed out again after an entry is freed.
  EXPECT_NE(again.id(), dropped) << "the first entry outlived its handle";

  // A part lives as long as the type that holds it.
  const Type outer = Type::array(record({{"held_part", Type::array(Type::Int{})}}));
  const Type& part = **outer.get_if<Type::Array>()->element;
  // outer is the one holder of this record, and building an equal one must find the part inside
  // it.
  EXPECT_EQ(record({{"held_part", Type::array(Type::Int{})}}).id(), part.id());
  EXPECT_EQ(outer.to_string(), "Array[Record[held_part: Array[Int]]]");

  // Copies, moves and assignments hand the entry on without freeing it.
  Type copy = again;
  Type moved = std::move(copy);
  Type assigned = Type::Int{};
  assigned = moved;
  // The reference makes the next line a self-assignment, which must not release the entry it is
  // about to keep.
  const Type& same = assigned;
  assigned = same;
  // Giving moved another type drops one handle; assigned must still name the record.
  moved = Type::Bool{};
  EXPECT_EQ(assigned.id(), again.id());
  EXPECT_EQ(record({{"freed_once", Type::Int{}}}).id(), again.id());
  EXPECT_EQ(Type(Type::Int{}).id(), Type(Type::Int{}).id()) << "the scalars are never freed";
}

TEST(Type, AssigningAPartOfTheOnlyHandleToItKeepsThePart) {
  // The handle assigned from lives in the entry that the assignment frees:
  // it must be read before that entry goes (the sanitizer sees a use after
  // free otherwise).
  Type element = Type::array(Type::Int{});
  // element holds the only handle to the array, and the array holds the Int being assigned. After
  // the assignment the array is gone and the Int remains.
  element = **element.get_if<Type::Array>()->element;
  EXPECT_EQ(element, Type(Type::Int{}));

  Type nested = Type::array(record({{"assigned_part", Type::array(Type::String{})}}));
  // The same with a record as the part: freeing the outer array must not take the record along.
  nested = **nested.get_if<Type::Array>()->element;
  EXPECT_EQ(nested.to_string(), "Record[assigned_part: Array[String]]");
  // One step further down, from the record to its field type; this time the record is freed.
  nested = nested.get_if<Type::Record>()->fields.begin()->second;
  EXPECT_EQ(nested.to_string(), "Array[String]");
  // Builds the freed record again, which must give a complete entry and not remains of the old
  // one.
  EXPECT_EQ(record({{"assigned_part", Type::array(Type::String{})}}).to_string(),
            "Record[assigned_part: Array[String]]");
}

TEST(Type, SubtypeAnswersOutliveNoType) {
  // Types are freed and made again in changing orders; a remembered answer
  // about a freed pair must never be taken for a new pair.
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    std::vector<Type> made;
    // These make fresh types on each call; their handles last until made is destroyed at the end
    // of the round.
    auto wide = [] { return record({{"answered", Type::Int{}}, {"extra", Type::Int{}}}); };
    auto narrow = [] { return record({{"answered", Type::Int{}}}); };
    auto other = [] { return record({{"answered", Type::String{}}}); };
    if (round % 2 == 0) {
      made = {wide(), narrow(), other()};
    } else {
      made = {other(), narrow(), wide()};
      // Puts wide back in first place, so the checks below hold for both orders of creation.
      std::swap(made[0], made[2]);
    }
    // wide has the extra field and is therefore a subtype of narrow; other has the same field name
    // with type String, so it is unrelated to narrow. If an old answer were reused for the wrong
    // pair, one of these four would flip.
    EXPECT_TRUE(made[0].is_subtype(made[1]));
    EXPECT_FALSE(made[2].is_subtype(made[1]));
    EXPECT_FALSE(made[1].is_subtype(made[0]));
    EXPECT_FALSE(made[1].is_subtype(made[2]));
  }
}

TEST(Type, ThreadsFreeingAndMakingTheSameTypeMeetSafely) {
  // One thread's last handle may go while another looks the type up: the
  // dying entry must be passed over, never handed out (the sanitizer sees a
  // use after free otherwise).
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      // Each pass drops its handles at the end, so with four threads the same entry is freed and
      // made again many times while others look it up.
      for (int n = 0; n < 3000; ++n) {
        const Type type = Type::array(record({{"raced", Type::array(Type::Int{})}}));
        // Creates and frees a second type in the same pass, and asks for a subtype answer while
        // other threads may be dropping their handles to the same types.
        EXPECT_TRUE(type.is_subtype(Type::array(record({}))));
        // Reads through the handle down to the element, so an entry handed out while dying would
        // be touched here.
        EXPECT_EQ((*type.get_if<Type::Array>()->element)->to_string(), "Record[raced: Array[Int]]");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
}  // namespace type_test
