/*
 * Turns a result into its text: a message result gives back its stored pointer, codes 0 to 6 and
 * -1 give their fixed texts, and any other code gives the unknown-code text.
 */
#include "library/core/esl_result.h"

#include "library/core/system_texts.h"

const char* GetResultMessage(EslResult code) {
  using namespace esl::texts;
  if (code.IsMessage()) return reinterpret_cast<const char*>(code.Value());
  switch (code.Value()) {
    case 0: return kFunctionSucceeded;
    case 1: return kGeneralError;
    case 2: return kAborted;
    case 3: return kInvalidParameter;
    case 4: return kTimeout;
    case 5: return kPending;
    case 6: return kContinuing;
    case -1: return kNotSupported;
    default: return kUnknownErrorCode;
  }
}
