// The codec fuzz targets' seed corpora (fuzz/corpus/elara_bytes/, fuzz/corpus/bshf/) are made by
// the encoders; this keeps the committed files in step with them. Set ESL_UPDATE_CORPUS=1 to
// rewrite them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/files/elara_test_support.h"

namespace esl_test {
namespace {

struct Seed {
  std::string folder;
  std::string name;
  Bytes bytes;
};

// The shuffle target's layout: password length, password, stream.
Bytes ShuffleSeed(const std::string& password, const Bytes& plain, std::size_t keep = 0) {
  Bytes seed{static_cast<std::uint8_t>(password.size())};
  seed.insert(seed.end(), password.begin(), password.end());
  Bytes stream = EncodeShuffle(plain, password.c_str());
  if (keep > 0) stream.resize(keep);
  seed.insert(seed.end(), stream.begin(), stream.end());
  return seed;
}

std::vector<Seed> MakeSeeds() {
  const std::string bytes = "elara_bytes";
  const std::string shuffle = "bshf";
  return {
      {bytes, "empty", EncodeByteCode({})},
      {bytes, "text", EncodeByteCode(TextBytes(1500, 1))},
      {bytes, "runs", EncodeByteCode(RunBytes(1500, 2))},
      {bytes, "gradient", EncodeByteCode(GradientBytes(3000, 20))},
      {bytes, "random", EncodeByteCode(RandomBytes(300, 3))},
      {bytes, "literals_only", EncodeByteCode(TextBytes(600, 4), {0, false, 4})},
      {bytes, "zero_words", Bytes(64, 0)},
      {shuffle, "default_password", ShuffleSeed("", TextBytes(100, 5))},
      {shuffle, "short_password", ShuffleSeed("abc", RandomBytes(96, 6))},
      {shuffle, "long_password", ShuffleSeed(std::string(40, 'L'), GradientBytes(160))},
      {shuffle, "partial_block", ShuffleSeed("cut", TextBytes(64, 7), 50)},
  };
}

TEST(ElaraSeedCorpus, CommittedSeedsMatchTheEncoders) {
  for (const Seed& seed : MakeSeeds()) {
    CheckCommittedSeed(std::string(ESL_SOURCE_DIR) + "/fuzz/corpus/" + seed.folder + "/" + seed.name,
                       seed.bytes);
  }
}

}  // namespace
}  // namespace esl_test
