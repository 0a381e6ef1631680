/*
 * Loads the archive password from the first source named, converts its UTF-8 text to Shift-JIS,
 * and refuses text that does not survive the round trip. A named file or variable that fails makes
 * loading fail; the default variable is not tried instead.
 */
#include "tools/common/password.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/text_encoding.h"

namespace esl::tools {

namespace {

LoadedPassword Failure(std::string error) {
  LoadedPassword result;
  result.error = std::move(error);
  return result;
}

LoadedPassword Convert(const std::string& utf8) {
  LoadedPassword result;
  result.shiftJis = platform::Utf8ToShiftJis(utf8);
  // Characters without a Shift-JIS form would all turn into '?', and key the archive on that.
  if (platform::ShiftJisToUtf8(result.shiftJis) != utf8) {
    return Failure("the password has characters that Shift-JIS cannot hold");
  }
  result.ok = true;
  result.given = true;
  return result;
}

}  // namespace

LoadedPassword LoadPassword(const PasswordSource& source) {
  if (!source.file.empty()) {
    std::ifstream in(source.file, std::ios::binary);
    if (!in) {
      return Failure("cannot read the password file " + source.file + ": " + std::strerror(errno));
    }
    std::string line;
    std::getline(in, line);
    // Only the first line is read; a trailing '\r' from a CRLF line end is dropped so it does not
    // become part of the key.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return Failure("the password file " + source.file + " is empty");
    return Convert(line);
  }
  if (!source.variable.empty()) {
    const char* value = std::getenv(source.variable.c_str());
    if (!value || !*value) {
      return Failure("the environment variable " + source.variable + " is not set or empty");
    }
    return Convert(value);
  }
  const char* value = std::getenv(kDefaultPasswordVariable);
  if (!value || !*value) {
    // An unset or empty default variable is not an error: ok is true and given stays false.
    LoadedPassword none;
    none.ok = true;
    return none;
  }
  return Convert(value);
}

}  // namespace esl::tools
