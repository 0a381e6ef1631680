// The exception log's text, the reporter's request and the box questions, over a fake memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "library/core/exception_report.h"
#include "library/core/exception_report_texts.h"
#include "platform/text_encoding.h"

namespace {

using platform::ExceptionContext;

// Readable: [0x400F08, 0x402000) and [0x130000, 0x131000), each byte the low byte of its address.
std::size_t FakeRead(std::uint64_t address, void* out, std::size_t count) {
  // Copies bytes until the first unreadable address and returns how many it copied. A 16-byte read
  // from 0x400F00 returns 0, while one from 0x400F08 returns 16.
  auto readable = [](std::uint64_t at) {
    return (at >= 0x400F08 && at < 0x402000) || (at >= 0x130000 && at < 0x131000);
  };
  std::size_t done = 0;
  while (done < count && readable(address + done)) {
    static_cast<unsigned char*>(out)[done] = static_cast<unsigned char>(address + done);
    ++done;
  }
  return done;
}

// RIP lies in the first readable range and RSP and RAX in the second, so their dumps hold bytes;
// RCX points where nothing is readable.
ExceptionContext SampleContext() {
  ExceptionContext context{};
  context.code = 0xC0000005;
  context.threadId = 0x1A2B;
  context.rip = 0x401000;
  context.address = 0x401000;
  context.rsp = 0x130100;
  context.rax = 0x130000;        // dumped
  context.rbx = 0x1234;          // too small for a dump
  context.rcx = 0x7FFF00000000;  // dumped, unreadable
  context.r[0] = 0x8;
  context.r[7] = 0xFEDCBA9876543210;
  context.cs = 0x33;
  context.ss = 0x2B;
  return context;
}

// Splits on CR LF. Text after the last CR LF is not returned and fails the expectation.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "the log ends without CR LF";
  return lines;
}

// Returns lines.size() on a miss after recording a failure.
std::size_t IndexOf(const std::vector<std::string>& lines, const std::string& line) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == line) return i;
  }
  ADD_FAILURE() << "no line " << line;
  return lines.size();
}

std::string Log(const ExceptionContext& context) {
  std::vector<char> buffer(64 * 1024);
  const std::size_t length = esl::FormatExceptionLog(context, "/opt/game/launcher", FakeRead,
                                                     buffer.data(), buffer.size());
  return std::string(buffer.data(), length);
}

TEST(ExceptionLog, HeaderKeepsLinesAndOrderWithWideRegisters) {
  // The log is Shift JIS text; it is converted to UTF-8 to compare with the literals below.
  const std::vector<std::string> lines = Lines(platform::ShiftJisToUtf8(Log(SampleContext())));
  const std::vector<std::string> expected = {
      "モジュール：/opt/game/launcher",
      "例外エラーがスレッド 00001A2BH で発生しました。",
      "例外エラーコード：C0000005H",
      "例外エラーの種類：ページアクセス例外",
      "",
      "",
      "レジスタダンプ；",
      "CS:RIP  = 0033:0000000000401000",
      "RAX = 0000000000130000, RBX = 0000000000001234, RCX = 00007FFF00000000, RDX = "
      "0000000000000000",
      "RSI = 0000000000000000, RDI = 0000000000000000, RBP = 0000000000000000, RSP = "
      "0000000000130100",
      "R8 = 0000000000000008, R9 = 0000000000000000, R10 = 0000000000000000, R11 = "
      "0000000000000000, "
      "R12 = 0000000000000000, R13 = 0000000000000000, R14 = 0000000000000000, R15 = "
      "FEDCBA9876543210",
      "DS = 0000, ES = 0000, FS = 0000, GS = 0000, SS = 002B",
      "",
      "",
      "コードダンプ；",
  };
  ASSERT_GE(lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(lines[i], expected[i]) << "line " << i;
}

TEST(ExceptionLog, DumpsHaveTheirLineCountsLabelsAndUnreadableBytes) {
  const std::string log = Log(SampleContext());
  const std::vector<std::string> lines = Lines(log);
  // The last two bytes of each title are dropped so it matches a line as Lines returns it.
  const std::string codeTitle(esl::texts::kCodeDumpTitle,
                              std::strlen(esl::texts::kCodeDumpTitle) - 2);
  const std::string stackTitle(esl::texts::kStackDumpTitle,
                               std::strlen(esl::texts::kStackDumpTitle) - 2);
  const std::string dataTitle(esl::texts::kDataDumpTitle,
                              std::strlen(esl::texts::kDataDumpTitle) - 2);

  const std::size_t code = IndexOf(lines, codeTitle);
  const std::size_t stack = IndexOf(lines, stackTitle);
  const std::size_t data = IndexOf(lines, dataTitle);
  // Each of the code and stack dumps takes 35 lines.
  EXPECT_EQ(stack - code, 1 + 32 + 2u);  // title, 32 lines, two blank lines
  EXPECT_EQ(data - stack, 1 + 32 + 2u);
  // The data section has one title, then 8 lines and 2 blank lines for each register that
  // qualifies: 1 + 2 x 10 = 21 lines.
  EXPECT_EQ(lines.size() - data, 1 + 2 * (8 + 2u)) << "RAX and RCX dumped, RBX not";

  // Code dump: RIP-256 first, its first half unreadable; the label on offset 0.
  EXPECT_EQ(
      lines[code + 1],
      "0000000000400F00H : ?? ?? ?? ?? ?? ?? ?? ?? 08 09 0A 0B 0C 0D 0E 0F     ................ ");
  EXPECT_EQ(lines[code + 9],
            "0000000000400F80H : 80 81 82 83 84 85 86 87 88 89 8A 8B 8C 8D 8E 8F     "
            "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F ");
  EXPECT_EQ(lines[code + 17],
            "RIP+0000H : 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F     ................ ");
  EXPECT_EQ(lines[code + 18].substr(0, 20), "0000000000401010H : ");
  EXPECT_EQ(
      lines[code + 21],
      "0000000000401040H : 40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F     @ABCDEFGHIJKLMNO ");
  // The stack dump starts at RSP rather than before it; its second line is RSP + 16.
  EXPECT_EQ(lines[stack + 1].substr(0, 12), "RSP+0000H : ");
  EXPECT_EQ(lines[stack + 2].substr(0, 20), "0000000000130110H : ");
  EXPECT_EQ(lines[data + 1].substr(0, 12), "RAX+0000H : ");
  EXPECT_EQ(lines[data + 11],
            "RCX+0000H : ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ??     ................ ");
  // The eighth RCX line is 7 x 16 = 0x70 past RCX.
  EXPECT_EQ(lines[data + 18].substr(0, 20), "00007FFF00000070H : ");
}

TEST(ExceptionLog, KindTableEndsAtTheCatchAll) {
  // The last two rows show that an unlisted code maps to kKindUnknown, the same text as
  // 0x80000003.
  const struct {
    std::uint32_t code;
    const char* text;
  } rows[] = {
      {0xC0000005, esl::texts::kKindPageAccess},    {0x80000002, esl::texts::kKindAlignment},
      {0xC0000094, esl::texts::kKindDivideByZero},  {0xC0000006, esl::texts::kKindInPage},
      {0xC00000FD, esl::texts::kKindStackOverflow}, {0x80000001, esl::texts::kKindGuardPage},
      {0x80000003, esl::texts::kKindUnknown},       {0x12345678, esl::texts::kKindUnknown},
  };
  for (const auto& row : rows) {
    EXPECT_STREQ(esl::ExceptionKindText(row.code), row.text) << std::hex << row.code;
  }
}

TEST(ExceptionLog, RequestRoundTripsAndQuestionsNameTheFault) {
  // The address differs from RIP so each question shows which field it reports.
  ExceptionContext context = SampleContext();
  context.code = 0xC0000094;
  context.address = 0x400FFF;
  std::vector<char> buffer(64 * 1024);
  const std::size_t length = esl::FormatExceptionRequest(context, "/opt/game/launcher", FakeRead,
                                                         buffer.data(), buffer.size());
  esl::ExceptionRequest request;
  ASSERT_TRUE(esl::ParseExceptionRequest(std::string_view(buffer.data(), length), &request));
  EXPECT_EQ(request.code, 0xC0000094u);
  EXPECT_EQ(request.cs, 0x33);
  EXPECT_EQ(request.rip, 0x401000u);
  EXPECT_EQ(request.address, 0x400FFFu);
  EXPECT_EQ(std::string(request.log), Log(context));

  char question[4096];
  std::string text(question, esl::FormatExceptionQuestion(request, question, sizeof question));
  text = platform::ShiftJisToUtf8(text);
  EXPECT_EQ(text.substr(0, text.find("\n\n")),
            "▼ プログラム実行中に以下の例外エラーが発生しました。\n    ゼロ除算例外\n"
            "    CS:RIP = 0033:0000000000401000");

  // For 0x80000003 the question reports the address field, not RIP, and asks whether to go on.
  request.code = 0x80000003;
  text = platform::ShiftJisToUtf8(
      std::string(question, esl::FormatExceptionQuestion(request, question, sizeof question)));
  EXPECT_EQ(text,
            "ブレークポイント例外が 0000000000400FFFH で発生しました。\n処理を続行しますか？");

  // Empty text, no newline, only three fields, lowercase hex and a trailing space must all be
  // rejected.
  for (const char* malformed :
       {"", "C0000005 0033 0000000000401000 0000000000401000", "C0000005 0033 0000000000401000\n",
        "c0000005 0033 0000000000401000 0000000000401000\n",
        "C0000005 0033 0000000000401000 0000000000401000 \n"}) {
    EXPECT_FALSE(esl::ParseExceptionRequest(malformed, &request)) << malformed;
  }
}

TEST(ExceptionLog, FixedTextDropsWhatDoesNotFit) {
  char small[8];
  esl::FixedText text(small, sizeof small);
  // "%9s" pads to 9 characters, but only 7 fit before the terminator; the rest, including the hex
  // field, is dropped and the overflow flag is set.
  text.Format("%9s|%04X", {"ab", std::uint64_t{0x12345}});
  EXPECT_STREQ(small, "       ");
  EXPECT_TRUE(text.Overflowed());

  char wide[32];
  esl::FixedText fits(wide, sizeof wide);
  // %04X widens without truncating, so 0x12345 prints five digits; %% writes one percent sign.
  fits.Format("%9s|%04X|%02X%%", {"ab", std::uint64_t{0x12345}, std::uint64_t{0}});
  EXPECT_STREQ(wide, "       ab|12345|00%");
  EXPECT_FALSE(fits.Overflowed());
}

}  // namespace
