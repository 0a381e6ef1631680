// The fuzz target's seed containers (fuzz/corpus/emc/), made with EMCWriter so that they stay
// in step with it. emc_writer_test compares them with the committed files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "library/files/emc_writer.h"
#include "library/files/memory_file.h"

namespace esl_test {

struct EmcSeed {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

inline std::vector<EmcSeed> MakeEmcSeeds() {
  struct Record {
    const char* tag;
    const char* data;
    int children;  // how many of the following records nest inside this one
  };
  auto build = [](std::uint32_t fileType, const char* format, std::vector<Record> records) {
    EMemoryFile file;
    (void)file.Create(0);
    EMCWriter writer(file);
    (void)writer.WriteHeader(fileType, format);
    std::vector<int> open;  // children left per open record
    for (const Record& record : records) {
      (void)writer.BeginRecord(record.tag);
      (void)writer.Write(record.data, static_cast<std::uint32_t>(std::string(record.data).size()));
      open.push_back(record.children);
      while (!open.empty() && open.back() == 0) {
        (void)writer.EndRecord();
        open.pop_back();
        if (!open.empty()) --open.back();
      }
    }
    return std::vector<std::uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
  };

  std::vector<EmcSeed> seeds;
  seeds.push_back({"header_only.emc", build(0, "empty", {})});
  seeds.push_back(
      {"flat.emc",
       build(1, "flat", {{"first", "one", 0}, {"second", "second record", 0}, {"empty", "", 0}})});
  seeds.push_back({"nested.emc", build(0x00020100, "nested",
                                       {{"Header", "", 2},
                                        {"FileHdr", "0123456789abcdefghij", 0},
                                        {"SoundInf", "sound", 0},
                                        {"Stream", "", 1},
                                        {"ImageFrm", "frame", 0}})});
  seeds.push_back({"archive_like.emc", build(0x02000400, "ELARA-Archive file",
                                             {{"DirEntry", "directory bytes", 0},
                                              {"filedata", "stored bytes of one entry", 0},
                                              {"filedata", "", 1},
                                              {"DirEntry", "sub-directory", 0}})});
  // The last record's length set to all ones: it reaches to the end of the source.
  std::vector<std::uint8_t> toEnd = build(3, "to end", {{"filedata", "runs to the end", 0}});
  for (std::size_t i = 64 + 8; i < 64 + 16; ++i) toEnd[i] = 0xFF;
  seeds.push_back({"length_to_end.emc", toEnd});
  return seeds;
}

}  // namespace esl_test
