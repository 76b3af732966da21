#include "xel/type.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "layout/layout.hpp"

namespace {

using xel::PropertyName;
using xel::Type;

PropertyName prop(const char* text) { return PropertyName::create(text).value(); }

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
  EXPECT_EQ(layout::render(wide.to_doc(), 80),
            "Record[count: Int, first_name: String, last_name: String, ok: Bool]");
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
  EXPECT_EQ(sixty.to_string().size(), 60u);
  Type sixty_one = record(
      {{"first_name", Type::String{}}, {"last_name", Type::String{}}, {"zip_codes", Type::Int{}}});
  EXPECT_EQ(sixty_one.to_string(),
            "Record[\n  first_name: String,\n  last_name: String,\n  zip_codes: Int,\n]");
}

TEST(Type, NestedRecordsBreakIndependently) {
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
  EXPECT_EQ(original.index(), 6u);
  EXPECT_TRUE(original.is<Type::Array>());
  ASSERT_NE(original.get_if<Type::Array>(), nullptr);
  EXPECT_EQ(**original.get_if<Type::Array>()->element, record({{"a", Type::Int{}}}));
}

TEST(Type, EqualTypesAreStoredOnce) {
  const Type built = record({{"b", Type::array(Type::Int{})}, {"a", Type::String{}}});
  const Type again = record({{"a", Type::String{}}, {"b", Type::array(Type::Int{})}});
  EXPECT_EQ(built.id(), again.id());
  // The parts are shared too, not copied per type.
  EXPECT_EQ(&built.get_if<Type::Record>()->fields.begin()->second,
            &again.get_if<Type::Record>()->fields.begin()->second);
  EXPECT_EQ(Type::array(built).id(), Type::array(again).id());
  EXPECT_EQ(Type(Type::Int{}).id(), Type(Type::Int{}).id());
  EXPECT_EQ(Type::empty_array().id(), Type::empty_array().id());

  struct Case {
    Type a;
    Type b;
  };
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
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_FALSE(narrow.is_subtype(wide));
    EXPECT_TRUE(wide.is_subtype(narrow));
    EXPECT_TRUE(Type::array(wide).is_subtype(Type::array(narrow)));
    EXPECT_FALSE(Type::array(narrow).is_subtype(Type::array(wide)));
  }
}

TEST(Type, ThreadsBuildingTheSameTypesGetTheSameIds) {
  // Each thread builds the same fresh types in its own order; all must meet
  // in one entry per type.
  constexpr int kThreads = 4;
  constexpr int kTypes = 300;
  auto build = [](int i) {
    return Type::array(record({{"concurrent", Type::Int{}},
                               {("f" + std::to_string(i)).c_str(), Type::array(Type::Float{})}}));
  };
  std::vector<std::vector<std::uint32_t>> ids(kThreads, std::vector<std::uint32_t>(kTypes));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kTypes; ++n) {
        const int i = t % 2 == 0 ? n : kTypes - 1 - n;
        const Type type = build(i);
        ids[t][i] = type.id();
        EXPECT_TRUE(type.is_subtype(Type::array(record({{"concurrent", Type::Int{}}}))));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(ids[t], ids[0]);
  for (int i = 0; i < kTypes; ++i) EXPECT_EQ(build(i).id(), ids[0][i]);
  EXPECT_EQ(build(7).to_string(), "Array[Record[concurrent: Int, f7: Array[Float]]]");
}

}  // namespace
