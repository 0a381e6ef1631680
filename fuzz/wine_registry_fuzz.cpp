// Looks values up in arbitrary text after a Wine registry header: key lines, escapes, value forms,
// continuation lines. Reads outside the text and a string value without its terminator are the
// faults looked for.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/registry.h"
#include "platform/wine_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text = "WINE REGISTRY Version 2\n";
  text.append(reinterpret_cast<const char*>(data), size);
  // "Software\a", and the game's key with its Shift-JIS name.
  for (const char* key :
       {"Software\\a", "SOFTWARE\\tovik\\\x82\xBB\x82\xE7\x82\xCB\x82\xBB\x82\xE7\x82\xCB"}) {
    for (const char* name : {"", "x", "INSTALLDIR"}) {
      std::uint32_t type = 0;
      std::string value;
      if (platform::WineQueryValueInText(text, platform::WineHive::Machine, key, name, "", &type,
                                         &value) != platform::WineLookup::Found) {
        continue;
      }
      bool isString = type == platform::REG_SZ || type == platform::REG_EXPAND_SZ ||
                      type == platform::REG_MULTI_SZ;
      if (isString && (value.empty() || value.back() != '\0')) __builtin_trap();
    }
  }
  return 0;
}
