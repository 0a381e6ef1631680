// Sections: kind table; the log's dumps; the filter and its installation; fixed texts, the log,
// the request and the questions.
#include "library/core/exception_report.h"

#include <atomic>
#include <string>

#include "library/core/exception_report_texts.h"
#include "platform/text_encoding.h"

namespace esl {
namespace {

// ---- Kind table ---------------------------------------------------------------------------------

struct Kind {
  std::uint32_t code;
  const char* text;
};

// Searched linearly by ExceptionKindText; the first entry with a matching code gives the text.
constexpr Kind kKinds[] = {
    {platform::kExceptionAccessViolation, texts::kKindPageAccess},
    {platform::kExceptionMisalignment, texts::kKindAlignment},
    {platform::kExceptionArrayBounds, texts::kKindArrayBounds},
    {platform::kExceptionFloatDenormal, texts::kKindFpuDenormal},
    {platform::kExceptionFloatDivideByZero, texts::kKindFpuDivideByZero},
    {platform::kExceptionFloatInexact, texts::kKindFpuInexact},
    {platform::kExceptionFloatInvalid, texts::kKindFpuInvalid},
    {platform::kExceptionFloatOverflow, texts::kKindFpuOverflow},
    {platform::kExceptionFloatStackCheck, texts::kKindFpuStackCheck},
    {platform::kExceptionFloatUnderflow, texts::kKindFpuUnderflow},
    {platform::kExceptionIntegerDivideByZero, texts::kKindDivideByZero},
    {platform::kExceptionIntegerOverflow, texts::kKindOverflow},
    {platform::kExceptionPrivilegedInstruction, texts::kKindPrivileged},
    {platform::kExceptionInPageError, texts::kKindInPage},
    {platform::kExceptionIllegalInstruction, texts::kKindIllegalInstruction},
    {platform::kExceptionStackOverflow, texts::kKindStackOverflow},
    {0xC0000026, texts::kKindInvalidDisposition},
    {0x80000001, texts::kKindGuardPage},
};

constexpr char kHexDigits[] = "0123456789ABCDEF";
// Bytes per dump line, shown in both a hex column and a text column.
constexpr std::size_t kDumpLineBytes = 16;

// ---- The log's dumps ----------------------------------------------------------------------------

void Dump(FixedText& text, MemoryReader read, std::uint64_t base, const char* label,
          std::int64_t first, std::int64_t end) {
  // Offsets may be negative: base plus the wrapped unsigned offset of -256 is base - 256. Example:
  // first -256 and end 256 give 32 lines.
  for (std::int64_t offset = first; offset < end; offset += kDumpLineBytes) {
    const std::uint64_t address = base + static_cast<std::uint64_t>(offset);
    unsigned char bytes[kDumpLineBytes] = {};
    bool readable[kDumpLineBytes] = {};
    // read returns how many leading bytes it copied.
    const std::size_t head = read(address, bytes, kDumpLineBytes);
    // The byte at index head is where the bulk read stopped, so it stays unreadable; each byte
    // after it is tried on its own.
    for (std::size_t i = 0; i < kDumpLineBytes; ++i) {
      // A line may cross from an unreadable page into a readable one.
      readable[i] = i < head || (i > head && read(address + i, bytes + i, 1) == 1);
    }
    // Only the line at offset 0 carries the label, padded to 9 characters; the other lines show
    // the absolute address.
    if (offset == 0) {
      text.Format("%9s : ", {label});
    } else {
      text.Format("%016XH : ", {address});
    }
    for (std::size_t i = 0; i < kDumpLineBytes; ++i) {
      if (readable[i]) {
        text.Format("%02X ", {std::uint64_t{bytes[i]}});
      } else {
        text.Append("?? ");
      }
    }
    text.Append("    ");
    for (std::size_t i = 0; i < kDumpLineBytes; ++i) {
      // Unreadable bytes and bytes below 0x20 show as '.'.
      const char character = readable[i] && bytes[i] >= 0x20 ? static_cast<char>(bytes[i]) : '.';
      text.Append(std::string_view(&character, 1));
    }
    text.Append(" \r\n");
  }
  text.Append("\r\n\r\n");
}

// ---- The filter and its installation ------------------------------------------------------------

// In-page errors resume silently this many times in a row at one instruction, then are reported:
// a page that never becomes readable would otherwise spin for ever.
constexpr int kInPageRetries = 16;
// Rip of the last in-page error, and how many times in a row it has been resumed there.
std::atomic<std::uint64_t> inPageAddress{0};
std::atomic<int> inPageCount{0};

// Filled once by InstallExceptionReport, up to 1024 bytes, so the filter needs no conversion.
char modulePath[1025];
// The filter formats here: reserved with the program, nothing is allocated after a fault.
char requestBuffer[64 * 1024];

bool ResumeInPageError(const platform::ExceptionContext& context) {
  // Any other exception resets the run.
  if (context.code != platform::kExceptionInPageError) {
    inPageAddress.store(0);
    inPageCount.store(0);
    return false;
  }
  // exchange returns the previous rip, and a new rip restarts the count. fetch_add gives the count
  // before this fault, so counts 0 to 15 resume and the 17th fault in a row at one rip is
  // reported.
  if (inPageAddress.exchange(context.rip) != context.rip) inPageCount.store(0);
  return inPageCount.fetch_add(1) < kInPageRetries;
}

// Single-step traps resume after the flag is cleared. Other exceptions are formatted into
// requestBuffer and handed to the reporter, whose answer decides whether execution resumes, the
// process ends with code 255, or the exception is passed on.
platform::ExceptionDisposition Filter(platform::ExceptionContext* context) {
  if (context->code == platform::kExceptionSingleStep) {
    context->flags &= ~std::uint64_t{0x100};  // the trap flag
    return platform::ExceptionDisposition::ContinueExecution;
  }
  if (ResumeInPageError(*context)) return platform::ExceptionDisposition::ContinueExecution;
  const std::size_t length = FormatExceptionRequest(*context, modulePath, platform::ReadOwnMemory,
                                                    requestBuffer, sizeof requestBuffer);
  switch (platform::RunExceptionReporter(requestBuffer, length)) {
    case platform::ReporterAnswer::Continue:
      return platform::ExceptionDisposition::ContinueExecution;
    case platform::ReporterAnswer::Quit:
      platform::EndProcessNow(255);
    case platform::ReporterAnswer::ContinueSearch:
      break;
  }
  return platform::ExceptionDisposition::ContinueSearch;
}

}  // namespace

const char* ExceptionKindText(std::uint32_t code) {
  for (const Kind& kind : kKinds) {
    if (kind.code == code) return kind.text;
  }
  return texts::kKindUnknown;
}

// ---- Fixed texts, the log, the request and the questions ----------------------------------------

FixedText::FixedText(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {
  // A zero capacity leaves the buffer untouched; every later Put then only marks overflow.
  if (capacity_) buffer_[0] = '\0';
}

void FixedText::Put(char character) {
  // One byte is always kept for the terminator: with capacity 8, at most 7 characters fit, and the
  // rest are dropped while overflowed_ is set.
  if (length_ + 1 >= capacity_) {
    overflowed_ = true;
    return;
  }
  buffer_[length_++] = character;
  buffer_[length_] = '\0';
}

void FixedText::Append(std::string_view text) {
  for (char character : text) Put(character);
}

// A small printf subset: %%, %s padded on the left with spaces to a width, and %X in uppercase
// hex, padded with zeros when the width begins with 0. Example: %016X of 0x1F gives
// 000000000000001F; %9s of "RIP" gives six spaces, then RIP.
void FixedText::Format(const char* format, std::initializer_list<FormatValue> values) {
  const FormatValue* value = values.begin();
  for (const char* at = format; *at; ++at) {
    if (*at != '%') {
      Put(*at);
      continue;
    }
    ++at;
    if (*at == '%') {
      Put('%');
      continue;
    }
    // A leading 0 is both the zero flag and the first digit of the width.
    const bool zeros = *at == '0';
    std::size_t width = 0;
    while (*at >= '0' && *at <= '9') width = width * 10 + static_cast<std::size_t>(*at++ - '0');
    if (!*at) break;
    if (value == values.end()) continue;  // more conversions than values: left out
    if (*at == 's') {
      const char* text = value->text ? value->text : "";
      std::size_t length = 0;
      while (text[length]) ++length;
      for (std::size_t i = length; i < width; ++i) Put(' ');
      Append(std::string_view(text, length));
    } else if (*at == 'X') {
      char digits[16];
      std::size_t count = 0;
      std::uint64_t number = value->number;
      do {
        // Digits come out lowest first and are put back in reverse order.
        digits[count++] = kHexDigits[number & 0xF];
        number >>= 4;
      } while (number);
      for (std::size_t i = count; i < width; ++i) Put(zeros ? '0' : ' ');
      while (count) Put(digits[--count]);
    }
    // Any other conversion letter still uses up one value and prints nothing.
    ++value;
  }
}

std::size_t FormatExceptionLog(const platform::ExceptionContext& c, const char* module,
                               MemoryReader read, char* out, std::size_t capacity) {
  FixedText text(out, capacity);
  // The values are taken in order by kLogHeader's conversions; one conversion too many or too few
  // there shifts every field after it.
  text.Format(texts::kLogHeader, {module,
                                  std::uint64_t{c.threadId},
                                  std::uint64_t{c.code},
                                  ExceptionKindText(c.code),
                                  std::uint64_t{c.cs},
                                  c.rip,
                                  c.rax,
                                  c.rbx,
                                  c.rcx,
                                  c.rdx,
                                  c.rsi,
                                  c.rdi,
                                  c.rbp,
                                  c.rsp,
                                  c.r[0],
                                  c.r[1],
                                  c.r[2],
                                  c.r[3],
                                  c.r[4],
                                  c.r[5],
                                  c.r[6],
                                  c.r[7],
                                  std::uint64_t{c.ds},
                                  std::uint64_t{c.es},
                                  std::uint64_t{c.fs},
                                  std::uint64_t{c.gs},
                                  std::uint64_t{c.ss}});
  text.Append(texts::kCodeDumpTitle);
  // The code dump runs from 256 bytes before rip to 256 bytes after it; the stack dump covers 512
  // bytes up from rsp.
  Dump(text, read, c.rip, "RIP+0000H", -256, 256);
  text.Append(texts::kStackDumpTitle);
  Dump(text, read, c.rsp, "RSP+0000H", 0, 512);
  text.Append(texts::kDataDumpTitle);
  const struct {
    std::uint64_t value;
    const char* label;
  } registers[] = {{c.rax, "RAX+0000H"}, {c.rbx, "RBX+0000H"}, {c.rcx, "RCX+0000H"},
                   {c.rdx, "RDX+0000H"}, {c.rsi, "RSI+0000H"}, {c.rdi, "RDI+0000H"},
                   {c.rbp, "RBP+0000H"}};
  for (const auto& reg : registers) {
    // Registers whose value is 0xFFFF or less are not dumped; the others get 128 bytes.
    if (reg.value > 0xFFFF) Dump(text, read, reg.value, reg.label, 0, 128);
  }
  return text.Length();
}

std::size_t FormatExceptionRequest(const platform::ExceptionContext& context, const char* module,
                                   MemoryReader read, char* out, std::size_t capacity) {
  FixedText head(out, capacity);
  // The head line has a fixed width: 8, 4, 16 and 16 uppercase hex digits with single spaces
  // between them, 47 characters plus a newline. This is exactly what ParseExceptionRequest
  // accepts.
  head.Format("%08X %04X %016X %016X\n", {std::uint64_t{context.code}, std::uint64_t{context.cs},
                                          context.rip, context.address});
  // When even the head does not fit, the log is left out.
  if (head.Overflowed()) return head.Length();
  // The log is written right after the head, in the same buffer.
  return head.Length() +
         FormatExceptionLog(context, module, read, out + head.Length(), capacity - head.Length());
}

// Example: "0000000A 0033 0000000000001000 0000000000000000\n" followed by a log gives code 0xA,
// cs 0x33, rip 0x1000, address 0, and the log text.
bool ParseExceptionRequest(std::string_view request, ExceptionRequest* out) {
  const std::size_t end = request.find('\n');
  if (end == std::string_view::npos) return false;
  std::uint64_t fields[4] = {};
  const std::size_t widths[4] = {8, 4, 16, 16};
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    // Each field after the first must be preceded by exactly one space.
    if (i > 0 && (at >= end || request[at++] != ' ')) return false;
    for (std::size_t digit = 0; digit < widths[i]; ++digit, ++at) {
      if (at >= end) return false;
      const char character = request[at];
      std::uint64_t nibble;
      if (character >= '0' && character <= '9') {
        nibble = static_cast<std::uint64_t>(character - '0');
      } else if (character >= 'A' && character <= 'F') {
        nibble = static_cast<std::uint64_t>(character - 'A' + 10);
      } else {
        return false;
      }
      fields[i] = fields[i] << 4 | nibble;
    }
  }
  // Any text between the last field and the newline rejects the request.
  if (at != end) return false;
  out->code = static_cast<std::uint32_t>(fields[0]);
  out->cs = static_cast<std::uint16_t>(fields[1]);
  out->rip = fields[2];
  out->address = fields[3];
  // log is a view into request and stays valid only as long as that text does.
  out->log = request.substr(end + 1);
  return true;
}

std::size_t FormatExceptionQuestion(const ExceptionRequest& request, char* out,
                                    std::size_t capacity) {
  FixedText text(out, capacity);
  // A breakpoint question reports the fault address; any other kind reports its text, cs and rip.
  if (request.code == platform::kExceptionBreakpoint) {
    text.Format(texts::kBreakpointQuestion, {request.address});
  } else {
    text.Format(texts::kExceptionQuestion,
                {ExceptionKindText(request.code), std::uint64_t{request.cs}, request.rip});
  }
  return text.Length();
}

}  // namespace esl

void InstallExceptionReport() {
  // When the filter cannot be installed, nothing else is prepared.
  if (!platform::SetUnhandledExceptionFilter(esl::Filter)) return;
  // Filled only once; later calls keep the first path.
  if (!esl::modulePath[0]) {
    // Converted now: after a fault there is no heap to convert with.
    esl::FixedText path(esl::modulePath, sizeof esl::modulePath);
    path.Append(platform::Utf8ToShiftJis(platform::ExecutablePath()));
  }
}

void ReleaseExceptionReportThread() { platform::ReleaseThreadForExceptions(); }
