// A small hierarchical settings store with the Win32 registry's interface: keys below two roots,
// named values of a type, Win32 result codes. Key and value names are Shift-JIS bytes compared
// case-insensitively (ASCII letters folded; the second byte of a double-byte character never is),
// and '\' separates key names. Any thread may call; a key handle is used by one thread at a time.
//
// Where it keeps things (each root is a hive file plus a file of its volatile keys):
//   HKEY_CURRENT_USER   $XDG_CONFIG_HOME/esl-launcher/ (else ~/.config/esl-launcher/), created on
//                       the first write; volatile keys in the runtime folder, so they vanish at
//                       restart (platform/runtime_folder.h).
//   HKEY_LOCAL_MACHINE  /etc/esl-launcher/, never created by us; volatile keys in
//   /run/esl-launcher.
//                       Writable only when the folder's permission bits grant us write access (root
//                       included), so opening with write rights normally fails:
//                       ERROR_ACCESS_DENIED.
//   $ESL_REGISTRY_ROOT  when set, everything lives below it instead: user/, machine/ and volatile/,
//                       each created on the first write.
// HKCU\Software and HKLM\SOFTWARE always exist and are persistent, as on Windows.
//
// Every call reads the files afresh; a change is written to a temporary file, synced, renamed over
// the hive and the folder synced, under an flock on the hive folder's lock file, so two writers
// (threads or processes) never lose each other's changes and a reader always sees a whole file. A
// damaged hive file is read up to the damage; when the hive is writable a copy of it is kept
// (".corrupt-<time>-<pid>") and what was read is written back as the hive. Either way it is told
// through the debug trace and RegTakeDamageReports. A hive of a newer format version is left
// alone, read as empty and not written.
//
// A key or value that the store lacks is read from the Wine prefix's registry when it has one
// (platform/wine_registry.h): such keys open for reading only, and nothing is written there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct RegistryKey;  // opaque
using HKEY = RegistryKey*;
using RegStatus = std::int32_t;

extern const HKEY HKEY_CURRENT_USER;
extern const HKEY HKEY_LOCAL_MACHINE;

// Result codes (the Win32 values).
inline constexpr RegStatus ERROR_SUCCESS = 0;
inline constexpr RegStatus ERROR_FILE_NOT_FOUND = 2;
inline constexpr RegStatus ERROR_ACCESS_DENIED = 5;
inline constexpr RegStatus ERROR_INVALID_HANDLE = 6;
inline constexpr RegStatus ERROR_INVALID_PARAMETER = 87;
inline constexpr RegStatus ERROR_MORE_DATA = 234;
inline constexpr RegStatus ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr RegStatus ERROR_KEY_DELETED = 1018;
inline constexpr RegStatus ERROR_CHILD_MUST_BE_VOLATILE = 1021;
inline constexpr RegStatus ERROR_NO_SYSTEM_RESOURCES = 1450;  // a hive file would be too large

// Creation options.
inline constexpr std::uint32_t REG_OPTION_NON_VOLATILE = 0;
inline constexpr std::uint32_t REG_OPTION_VOLATILE = 1;

// Access rights. Any right beyond reading (set value, create sub-key, link, delete, write DAC or
// owner) needs a writable hive.
inline constexpr std::uint32_t KEY_QUERY_VALUE = 0x0001;
inline constexpr std::uint32_t KEY_SET_VALUE = 0x0002;
inline constexpr std::uint32_t KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr std::uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr std::uint32_t KEY_NOTIFY = 0x0010;
inline constexpr std::uint32_t KEY_CREATE_LINK = 0x0020;
inline constexpr std::uint32_t KEY_READ = 0x20019;
inline constexpr std::uint32_t KEY_WRITE = 0x20006;
inline constexpr std::uint32_t KEY_ALL_ACCESS = 0xF003F;

// Value types. Data of any type is kept as given; the string types get a terminating zero on
// query when the stored bytes lack one.
inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;

// Dispositions reported by RegCreateKeyEx.
inline constexpr std::uint32_t REG_CREATED_NEW_KEY = 1;
inline constexpr std::uint32_t REG_OPENED_EXISTING_KEY = 2;

// Limits: a key name component up to 255 bytes, 512 levels, a value name up to 16383 bytes,
// value data up to 1 MiB: longer input gives ERROR_INVALID_PARAMETER. A hive file holds up to
// 16 MiB: a change that would pass that gives ERROR_NO_SYSTEM_RESOURCES and changes nothing.

// Opens the key subKey below key, creating it and any missing parent when absent (created keys
// are volatile with REG_OPTION_VOLATILE; a non-volatile key below a volatile one fails with
// ERROR_CHILD_MUST_BE_VOLATILE). An existing key is opened as it is. Creating needs a writable
// hive and KEY_CREATE_SUB_KEY on key (the two roots have every right). reserved, className and
// security are accepted and ignored; disposition may be null. On success *result is a new handle
// to close with RegCloseKey.
[[nodiscard]] RegStatus RegCreateKeyEx(HKEY key, const char* subKey, std::uint32_t reserved,
                                       const char* className, std::uint32_t options,
                                       std::uint32_t samDesired, const void* security, HKEY* result,
                                       std::uint32_t* disposition);

// Opens an existing key (an empty or null subKey opens key itself again). ERROR_FILE_NOT_FOUND
// when absent; ERROR_ACCESS_DENIED when write rights are asked of a read-only hive.
[[nodiscard]] RegStatus RegOpenKeyEx(HKEY key, const char* subKey, std::uint32_t options,
                                     std::uint32_t samDesired, HKEY* result);

// Reads a value (null or "" names the key's default value). type, data and dataSize may be null,
// but data needs dataSize. With data null, *dataSize receives the size. When *dataSize is smaller
// than the value (terminating zero included for strings), nothing is copied, *dataSize receives
// the size needed and the result is ERROR_MORE_DATA. Needs KEY_QUERY_VALUE. ERROR_KEY_DELETED when
// the key vanished since it was opened.
[[nodiscard]] RegStatus RegQueryValueEx(HKEY key, const char* valueName, std::uint32_t* reserved,
                                        std::uint32_t* type, std::uint8_t* data,
                                        std::uint32_t* dataSize);

// Writes a value: the given bytes, exactly. Needs KEY_SET_VALUE and a writable hive.
[[nodiscard]] RegStatus RegSetValueEx(HKEY key, const char* valueName, std::uint32_t reserved,
                                      std::uint32_t type, const std::uint8_t* data,
                                      std::uint32_t dataSize);

// Releases a handle (the roots need no closing). ERROR_INVALID_HANDLE for a handle that is not
// open, so closing twice is harmless.
RegStatus RegCloseKey(HKEY key);

// Beyond the Win32 interface, for messages (UTF-8):
// Why the last Reg* call on this thread failed, naming the file or folder and the system's reason
// ("/home/u/.config/esl-launcher: Permission denied"); empty when it succeeded or failed for a
// reason its status says whole (a missing key, a bad parameter).
std::string RegGetLastProblem();
// The damaged hive files that Reg* calls on this thread met since the last call of this, one
// line each: the file, the line of the damage, where its copy was put and what was kept.
std::vector<std::string> RegTakeDamageReports();

}  // namespace platform
