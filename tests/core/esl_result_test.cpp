#include "library/core/esl_result.h"

#include <gtest/gtest.h>

#include <cstring>

#include "library/core/system_texts.h"

namespace {

TEST(ResultMessage, KnownUnknownAndAddressCodes) {
  using namespace esl::texts;
  struct Row {
    std::intptr_t code;
    const char* message;
  };
  const Row rows[] = {
      {0, kFunctionSucceeded}, {1, kGeneralError}, {2, kAborted},          {3, kInvalidParameter},
      {4, kTimeout},           {5, kPending},      {6, kContinuing},       {-1, kNotSupported},
      {7, kUnknownErrorCode},  {0xFFFF, kUnknownErrorCode}, {-2, kUnknownErrorCode},
  };
  for (const Row& row : rows) {
    EXPECT_STREQ(GetResultMessage(row.code), row.message) << "code " << row.code;
  }
  static const char kOwnMessage[] = "own message";
  EXPECT_EQ(GetResultMessage(EslResult::FromMessage(kOwnMessage)), kOwnMessage);
}

}  // namespace
