// Conversion between the system's Shift-JIS (code page 932) text and the OS's UTF-8, used wherever
// text leaves the system for the OS (file names, window titles, anything shown). Any thread may
// call.
//
// Nothing is lost either way:
//  - every byte string the OS can hand us (any Unicode text, and bytes that are not UTF-8 at all)
//    comes back unchanged from Utf8ToShiftJis followed by ShiftJisToUtf8;
//  - code page 932 text comes back unchanged from the opposite trip, except for the two cases noted
//    below (duplicate codes, user-defined characters with lead byte 0xF9).
//
// Characters the code page lacks, and bytes that are not UTF-8, travel as escapes made of the code
// page's user-defined characters (lead bytes 0xF0-0xF9). Byte-level code already treats these as
// ordinary double-byte characters, so an escape never contains a path separator, a dot, a NUL or a
// lone byte that could be mistaken for one; like any double-byte character its trail byte may be
// 0x5C.
//
// The escapes. A user-defined character is a lead byte 0xF0-0xF9 followed by a trail byte
// 0x40-0x7E or 0x80-0xFC. Its unit number is n = (lead - 0xF0) * 188 + t, where t is trail - 0x40
// below 0x7F and trail - 0x41 above, so n runs from 0 to 1879 (the code page maps it to U+E000 +
// n).
//  - Units with lead 0xF0-0xF8 (n < 1692) stand for themselves, U+E000-U+E69B, in both directions.
//  - A unit with lead 0xF9 starts an escape; m = n - 1692 says which, and the units that follow it
//    (q, q1, q2) have lead 0xF0-0xF8 and count from 0 to 1691:
//      m 0-38     then q:       the character U+0000 + m * 1692 + q (one below U+10000 that has no
//                               code of its own: missing from the code page, or U+E69C-U+E757)
//      m 39       then q1, q2:  the character U+10000 + q1 * 1692 + q2
//      m 40-167                 the byte 0x80 + (m - 40), where the UTF-8 was not valid
//      m 168-187                unused
//    Only the form Utf8ToShiftJis writes is an escape (so none can make ASCII such as a '/');
//    any other is broken. A character costs 4 bytes (6 above U+FFFF), a stray byte 2. User-defined
//    characters with lead 0xF9 in existing text read as escapes: a well-formed one still comes back
//    as the same bytes; a broken one reads as meaningless bytes (next rule).
//  - Shift-JIS bytes that mean nothing (a byte that is neither a character nor a lead, a lead
//    without a trail, an unassigned code, a broken escape) become the lone surrogate U+DC00 + byte
//    in three bytes (ED B2 80 to ED B3 BF), which an OS name can hold. Such names stay distinct
//    from one another and from every valid UTF-8 name; converted back they take the escapes above
//    rather than the original bytes.
//  - Where the code page has two codes for one character (its NEC and IBM rows), UTF-8 becomes the
//    code Windows writes: the lowest, except that the rows 0xED-0xEE are read but never written.
//  - Bytes 0x00-0x7F are ASCII both ways (0x5C stays a backslash, 0x7E a tilde).
// Should the C library lack code page 932, every non-ASCII character takes an escape: still
// lossless, only longer.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string ShiftJisToUtf8(std::string_view shiftJis);
std::string Utf8ToShiftJis(std::string_view utf8);

}  // namespace platform
