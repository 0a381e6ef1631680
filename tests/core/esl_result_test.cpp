/*
 * Checks that EslResult::FromCode never yields a message result and maps each code to its system
 * text through GetResultMessage. It also checks that FromMessage hands its own text back.
 */
#include "library/core/esl_result.h"

#include <gtest/gtest.h>

#include <cstring>

#include "library/core/system_texts.h"

namespace {

TEST(ResultMessage, KnownUnknownAndAddressCodes) {
  using namespace esl::texts;
  struct Row {
    std::int64_t code;
    const char* message;
  };
  const Row rows[] = {
      {0, kFunctionSucceeded},
      {1, kGeneralError},
      {2, kAborted},
      {3, kInvalidParameter},
      {4, kTimeout},
      {5, kPending},
      {6, kContinuing},
      {-1, kNotSupported},
      {7, kUnknownErrorCode},
      {0xFFFF, kUnknownErrorCode},
      // Codes are never taken for message addresses, whatever their value.
      {0xFFFFFFFF, kNotSupported},  // the 32-bit -1
      {-2, kGeneralError},
      {0xFFFFFFFE, kGeneralError},
      {0x10000, kUnknownErrorCode},
      {std::int64_t{1} << 40, kGeneralError},
  };
  for (const Row& row : rows) {
    const EslResult result = EslResult::FromCode(row.code);
    EXPECT_FALSE(result.IsMessage()) << "code " << row.code;
    // Only code 0 is success, so unknown codes still count as failures.
    EXPECT_EQ(result.Failed(), row.code != 0) << "code " << row.code;
    EXPECT_STREQ(GetResultMessage(result), row.message) << "code " << row.code;
  }
  static const char kOwnMessage[] = "own message";
  const EslResult own = EslResult::FromMessage(kOwnMessage);
  EXPECT_TRUE(own.Failed());
  // Compares pointers, not text: the result gives back the very array it was made from.
  EXPECT_EQ(GetResultMessage(own), kOwnMessage);
  // A null message falls back to the general-error result instead of making a message result.
  EXPECT_EQ(EslResult::FromMessage(nullptr), EslGeneralError);
}

}  // namespace
