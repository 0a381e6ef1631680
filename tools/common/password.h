// Passwords for the tools: taken from a file, from a named environment variable, or from
// ELARA_PASSWORD, never from a command-line argument (which other users can read in the process
// list), and never echoed. The text is UTF-8 and becomes the Shift-JIS bytes the archive keys on.
#pragma once

#include <string>

namespace esl::tools {

// The variable read when neither a file nor a variable is named.
inline constexpr char kDefaultPasswordVariable[] = "ELARA_PASSWORD";

struct PasswordSource {
  std::string file;      // a file whose first line is the password (empty: none)
  std::string variable;  // an environment variable holding it (empty: none)
};

struct LoadedPassword {
  bool ok = false;        // false: `error` says why (without the password)
  bool given = false;     // false: no source held a password (the archive's default applies)
  std::string shiftJis;   // the password as the archive uses it
  std::string error;
};

// Reads the password from `source.file`, else `source.variable`, else kDefaultPasswordVariable
// when it is set and not empty. The file's first line counts, without its line end. A named file
// or variable that is missing or empty, or a password with characters Shift-JIS lacks, fails.
LoadedPassword LoadPassword(const PasswordSource& source);

}  // namespace esl::tools
