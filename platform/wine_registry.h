// Read-only access to the registry of a Wine prefix. A game installed with Wine keeps its settings
// (its install folder above all) there, so the settings store falls back to it for values it does
// not hold itself. Nothing here ever writes to the prefix. Any thread may call; every call reads
// the hive file afresh.
//
// The prefix is $WINEPREFIX, else ~/.wine (the latter only while ESL_REGISTRY_ROOT is unset, so
// tests and demos with a store of their own never see the user's prefix). Its hives are text
// files: system.reg (HKEY_LOCAL_MACHINE) and user.reg (HKEY_CURRENT_USER), starting with
// "WINE REGISTRY Version 2". Key paths compare case-insensitively (ASCII and Latin-1 letters).
//
// A 64-bit prefix keeps a 32-bit program's machine keys under "Software\Wow6432Node\": a machine
// key "Software\<rest>" is looked up there first, then as it is (a game whose installer was a
// 64-bit program registers it there).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

enum class WineHive { Machine, User };

enum class WineLookup { Found, NoValue, NoKey };

// The prefix folder in use, or "" when there is none to look at.
[[nodiscard]] std::string WinePrefixFolder();

// True when the key (Shift-JIS, '\'-separated, below the hive's root) exists in the prefix.
[[nodiscard]] bool WineKeyExists(WineHive hive, std::string_view keyPath);

// Reads a value ("" names the key's default value). On Found, *type receives the Win32 value type
// and *data its bytes: the string types (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) converted to
// Shift-JIS with their terminating zero, where a REG_SZ or REG_EXPAND_SZ that is a path on one of
// the prefix's drives becomes the Linux path (WinePathToLinux); REG_DWORD as 4 little-endian
// bytes; other types as stored. NoKey also covers a missing prefix and a hive file that cannot be
// read or is not a Wine registry.
[[nodiscard]] WineLookup WineQueryValue(WineHive hive, std::string_view keyPath,
                                        std::string_view valueName, std::uint32_t* type,
                                        std::string* data);

// The same lookup in a hive's text already read, with `prefix` for drive paths ("" leaves them
// as they are). For tests and fuzzing.
[[nodiscard]] WineLookup WineQueryValueInText(std::string_view hiveText, WineHive hive,
                                              std::string_view keyPath, std::string_view valueName,
                                              const std::string& prefix, std::uint32_t* type,
                                              std::string* data);

// Turns a Windows path ("C:\Games\Title", "z:/tmp", "D:") on a drive mapped in
// <prefix>/dosdevices/ into the Linux path, following the drive's link. Each component takes the
// spelling found on disk when only its case differs (Windows names ignore case); "." and ".." are
// resolved; no trailing separator. Text is UTF-8. "" when the text is not a drive path or the drive
// is not mapped.
[[nodiscard]] std::string WinePathToLinux(const std::string& prefix, std::string_view windowsPath);

}  // namespace platform
