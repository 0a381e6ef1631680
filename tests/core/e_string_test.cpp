/*
 * Checks that EString's Append and Assign give the right text when the source bytes lie inside the
 * string's own buffer, with or without growth. Each result is compared with a std::string built
 * the same way.
 */
#include "library/core/e_string.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/core/heap_leak_check.h"

namespace {

using EStringTest = esl::testing::GlobalHeapLeakCheck;

// Reads Length() bytes instead of stopping at a null, so the comparison covers exactly what the
// string holds.
std::string Text(const EString& s) { return std::string(s.c_str(), s.Length()); }

// Growing moves the buffer; a source inside the string must be read from where it went.
TEST_F(EStringTest, AppendAndAssignFromTheStringsOwnBuffer) {
  struct Row {
    const char* name;
    std::size_t length;
    std::size_t from;
    std::size_t count;
    bool assign;
  };
  const Row rows[] = {
      {"whole string appended to itself, growing", 400, 0, 400, false},
      {"tail appended, growing", 300, 250, 50, false},
      {"short string appended to itself", 3, 0, 3, false},
      {"middle assigned over the string", 100, 40, 20, true},
  };
  for (const Row& row : rows) {
    std::string model;
    for (std::size_t i = 0; i < row.length; ++i) model += static_cast<char>('a' + i % 26);
    EString s(model.c_str(), model.size());
    // Row two expects characters 250 to 299 of the 300, which makes 350 after the append.
    const std::string part = model.substr(row.from, row.count);
    if (row.assign) {
      ASSERT_TRUE(s.Assign(s.Data() + row.from, row.count)) << row.name;
      model = part;
    } else {
      ASSERT_TRUE(s.Append(s.Data() + row.from, row.count)) << row.name;
      model += part;
    }
    EXPECT_EQ(Text(s), model) << row.name;
  }
}

}  // namespace
