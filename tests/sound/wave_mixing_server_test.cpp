/*
 * Drives EWaveMixingServer end to end over the null wave-out driver, where each test renders
 * output itself with Play and reads it back as 16-bit stereo with Samples16. Sounds are EWaveSound
 * objects bound to the server; they start at a lead point about 33 ms ahead of the play position
 * and are summed with clipping. They can be paused, restarted, reweighed, looped and stopped, and
 * a finished sound signals its event and posts a notice. Most sources are counting frames whose
 * left channel counts up from 1, so Heard and ExpectCountsFrom prove nothing was lost, repeated or
 * reordered.
 */
#include "sound/wave_mixing_server.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/debug_trace.h"
#include "platform/message_queue.h"
#include "sound/sound_texts.h"
#include "sound_test_support.h"

namespace {

// 33 ms ahead (1456 frames at 44100 Hz) plus the millisecond rounding of the block start.
constexpr std::size_t kLeadSlack = 1456 + 64;

using esl::testing::CountingFrames;
using esl::testing::NullServerTest;
using esl::testing::SetPcm16;

// The left samples of the output that are not silence, in order.
std::vector<std::int16_t> Heard(const std::vector<std::int16_t>& samples) {
  std::vector<std::int16_t> heard;
  // Requiring i + 1 < size keeps an odd trailing sample out; only even indices, the left channel,
  // are read.
  for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
    if (samples[i] != 0) heard.push_back(samples[i]);
  }
  return heard;
}

// Expects exactly count values counting up from first and wrapping after 30000 back to 1; with
// first = 29999 the values run 29999, 30000, 1, 2.
void ExpectCountsFrom(const std::vector<std::int16_t>& heard, std::int16_t first,
                      std::size_t count) {
  ASSERT_EQ(heard.size(), count);
  for (std::size_t i = 0; i < heard.size(); ++i) {
    ASSERT_EQ(heard[i], static_cast<std::int16_t>((first - 1 + i) % 30000 + 1)) << "frame " << i;
  }
}

// Bad channel counts and bit depths fail with their own texts and leave the server closed. A good
// Open, and a second Open on an open server, both succeed and size blocks from the format: 45056
// frames for 44100 Hz stereo 16-bit, and 4096 for 8000 Hz mono 8-bit. The scope ends the server
// before the driver is reset and global blocks are checked.
TEST(WaveMixingServerOpen, RefusesBadFormatsAndSizesBlocks) {
  platform::SetWaveOutDriver(platform::WaveOutDriver::Null);
  {
    EWaveMixingServer server;
    EXPECT_EQ(server.Open(1000, 33, 44100, 3, 16),
              EslResult::FromMessage(esl::texts::kInvalidChannelCount));
    EXPECT_EQ(server.Open(1000, 33, 44100, 2, 12),
              EslResult::FromMessage(esl::texts::kInvalidBitDepth));
    EXPECT_FALSE(server.IsOpen());
    ASSERT_TRUE(server.Open(1000, 33, 44100, 2, 16).Succeeded());
    EXPECT_EQ(server.GetBlockLength(), 45056u);  // 180224 bytes per block
    ASSERT_TRUE(server.Open(0, 33, 8000, 1, 8).Succeeded());
    EXPECT_EQ(server.GetBlockLength(), 4096u);
    server.Close();
    EXPECT_FALSE(server.IsOpen());
    // Once closed, the position of a null sound reads zero.
    EXPECT_EQ(server.GetPosition(nullptr), 0u);
  }
  platform::SetWaveOutDriver(platform::WaveOutDriver::System);
  esl::testing::ExpectNoLiveGlobalBlocks();
}

class WaveMixingServerTest : public NullServerTest {};

TEST_F(WaveMixingServerTest, PlaysASoundOnceFromTheLeadPointAndSignalsItsEnd) {
  OpenServer();
  // A notice queue on this thread counts end notices.
  platform::Message message;
  (void)platform::PeekMessage(&message, platform::PeekRemove::No);
  EWaveSound sound(server_);
  SetPcm16(sound, CountingFrames(3000));
  int window = 0;
  // Notices go to this thread as WM_USER + 7, carrying the window pointer and 42; the loop below
  // checks they come back unchanged, with the sound as wParam.
  sound.SetNotify(platform::CurrentThreadId(), &window, platform::WM_USER + 7, 42);
  platform::Event ended(platform::EventReset::Manual, platform::EventState::NotSignalled);
  const std::uint32_t lead = server_->LeadPosition(33);
  EXPECT_EQ(lead, 1456u);  // 33 ms at 44100 Hz, rounded up to 8
  ASSERT_TRUE(sound.Play(false, &ended).Succeeded());
  EXPECT_TRUE(sound.IsPlaying());
  Play(45056 * 3);
  const std::vector<std::int16_t> samples = Samples16();
  // Frame lead − 1 is still silent, and frame lead holds the first counting frame (1 left, −1
  // right), so the sound starts exactly at the lead position.
  EXPECT_EQ(samples[2 * lead - 2], 0);
  EXPECT_EQ(samples[2 * lead], 1);
  EXPECT_EQ(samples[2 * lead + 1], -1);
  ExpectCountsFrom(Heard(samples), 1, 3000);
  // A zero timeout only polls, so the event must already be set after three blocks.
  EXPECT_EQ(platform::WaitForSingleObject(&ended, 0), platform::WAIT_OBJECT_0);
  EXPECT_FALSE(sound.IsPlaying());
  int notices = 0;
  while (platform::PeekMessage(&message, platform::PeekRemove::Yes)) {
    if (message.message == platform::WM_USER + 7) {
      ++notices;
      EXPECT_EQ(message.wParam, reinterpret_cast<platform::WParam>(&sound));
      EXPECT_EQ(message.lParam, 42);
      EXPECT_EQ(message.window, &window);
    }
  }
  // A sound played once posts exactly one end notice.
  EXPECT_EQ(notices, 1);
  // Once the sound has ended, the server keeps no entry and no prepared block for it.
  EXPECT_EQ(server_->GetEntryCount(), 0u);
  EXPECT_EQ(server_->GetPreparedCount(), 0u);
}

TEST_F(WaveMixingServerTest, TwoSourcesAreSummedAndClipped) {
  OpenServer();
  struct Row {
    std::int16_t a;
    std::int16_t b;
    std::int16_t sum;
  };
  // The last two rows overflow int16 and must saturate at 32767 and −32768.
  const Row rows[] = {{1000, 2000, 3000}, {30000, 30000, 32767}, {-30000, -30000, -32768}};
  for (const Row& row : rows) {
    EWaveSound first(server_);
    EWaveSound second(server_);
    SetPcm16(first, std::vector<std::int16_t>(2000, row.a));
    SetPcm16(second, std::vector<std::int16_t>(2000, row.b));
    ASSERT_TRUE(first.Play(false, nullptr).Succeeded());
    ASSERT_TRUE(second.Play(false, nullptr).Succeeded());
    // output_ is counted in bytes, so half its size indexes the next 16-bit sample; counting from
    // there keeps earlier rows out.
    const std::size_t from = output_.size() / 2;
    Play(4410);
    const std::vector<std::int16_t> samples = Samples16();
    const auto count =
        std::count(samples.begin() + static_cast<std::ptrdiff_t>(from), samples.end(), row.sum);
    // Each sound holds 2000 samples, so exactly 2000 output samples must carry the sum.
    EXPECT_EQ(count, 2000) << row.a << " + " << row.b;
  }
}

TEST_F(WaveMixingServerTest, PauseAndRestartLoseAndRepeatNothing) {
  OpenServer();
  EWaveSound sound(server_);
  SetPcm16(sound, CountingFrames(90000));
  ASSERT_TRUE(sound.Play(false, nullptr).Succeeded());
  Play(20000);
  ASSERT_TRUE(sound.PauseSound().Succeeded());
  // A paused sound's position must stay put while 30000 more frames render across a block
  // turnover.
  const std::uint64_t pausedAt = server_->GetPosition(&sound);
  Play(30000);  // across the turnover of the first block
  EXPECT_EQ(server_->GetPosition(&sound), pausedAt);
  ASSERT_TRUE(sound.RestartSound().Succeeded());
  Play(12000);
  ASSERT_TRUE(sound.PauseSound().Succeeded());
  Play(5000);
  ASSERT_TRUE(sound.RestartSound().Succeeded());
  Play(45056 * 4);
  // After two pauses and restarts, all 90000 frames are heard once and in order.
  ExpectCountsFrom(Heard(Samples16()), 1, 90000);
}

TEST_F(WaveMixingServerTest, VolumeChangesReweighWhatIsAlreadyMixed) {
  OpenServer();
  EWaveSound sound(server_);
  // 80000 samples of 8000, which is 40000 stereo frames, still playing when the volume changes.
  SetPcm16(sound, std::vector<std::int16_t>(2 * 40000, 8000));
  ASSERT_TRUE(sound.Play(false, nullptr).Succeeded());
  Play(10000);
  // Left 0.5 and right −0.5 turn 8000 into 4000 and −4000; silent frames before and after the
  // sound are skipped.
  ASSERT_TRUE(sound.SetSoundVolume(0.5f, -0.5f).Succeeded());
  Play(45056 * 2);
  const std::vector<std::int16_t> samples = Samples16();
  // Beyond 33 ms after the change everything plays at the new volume.
  const std::size_t changed = 10000 + kLeadSlack;
  std::size_t halves = 0;
  for (std::size_t frame = changed; frame < samples.size() / 2; ++frame) {
    if (samples[2 * frame] == 0) continue;
    EXPECT_EQ(samples[2 * frame], 4000) << frame;
    EXPECT_EQ(samples[2 * frame + 1], -4000) << frame;
    ++halves;
  }
  // Requiring many changed frames keeps the loop above from passing by finding none.
  EXPECT_GT(halves, 25000u);
}

TEST_F(WaveMixingServerTest, ALoopingSoundRepeatsFromItsStartUntilStopped) {
  OpenServer();
  EWaveSound sound(server_);
  SetPcm16(sound, CountingFrames(1000));
  // Starting at frame 100 with looping, each pass plays frames 100 to 999, whose left values are
  // 101 to 1000. So the i-th heard value is 101 + i mod 900, and the loop returns to the start
  // given, not to frame 0.
  ASSERT_TRUE(sound.PlayFrom(100, true, nullptr).Succeeded());
  Play(50000);
  const std::vector<std::int16_t> heard = Heard(Samples16());
  ASSERT_GT(heard.size(), 40000u);
  for (std::size_t i = 0; i < heard.size(); ++i) {
    ASSERT_EQ(heard[i], static_cast<std::int16_t>(101 + i % 900)) << i;
  }
  EXPECT_TRUE(sound.IsPlaying());
  // Stop releases the entry and its prepared blocks at once, without waiting for more output.
  ASSERT_TRUE(sound.Stop().Succeeded());
  EXPECT_FALSE(sound.IsPlaying());
  EXPECT_EQ(server_->GetEntryCount(), 0u);
  EXPECT_EQ(server_->GetPreparedCount(), 0u);
  // output_ holds 4-byte stereo 16-bit frames, so this is the frame count rendered when Stop
  // returned.
  const std::size_t stoppedAt = output_.size() / 4;
  Play(45056 * 2);
  const std::vector<std::int16_t> samples = Samples16();
  // What was mixed beyond the lead point is taken out again.
  for (std::size_t frame = stoppedAt + kLeadSlack; frame < samples.size() / 2; ++frame) {
    ASSERT_EQ(samples[2 * frame], 0) << frame << " stopped at " << stoppedAt;
  }
  EXPECT_EQ(sound.Stop(), EslSuccess);  // idle: nothing happens
}

TEST_F(WaveMixingServerTest, AStartBeyondTheDataPlaysFromTheBeginning) {
  OpenServer();
  EWaveSound sound(server_);
  SetPcm16(sound, CountingFrames(500));
  // 0x40000000 frames are 2^32 bytes: a count that wrapped would start at the data's start by
  // chance, so take one that wraps into the middle too.
  EXPECT_EQ(sound.SamplesToBytes(0x40000000 + 100), 0xFFFFFFFFu);
  // The saturated byte count lies beyond the data, so all 500 frames play once from the beginning.
  ASSERT_TRUE(sound.PlayFrom(0x40000000 + 100, false, nullptr).Succeeded());
  Play(45056 * 2 + 10);
  ExpectCountsFrom(Heard(Samples16()), 1, 500);
}

TEST_F(WaveMixingServerTest, ResamplesMonoEightBitSources) {
  OpenServer();
  EWaveSound sound(server_);
  const platform::WAVEFORMATEX format = esl::testing::PcmFormat(22050, 1, 8);
  const std::uint8_t bytes[4] = {192, 192, 64, 64};
  // Four 8-bit bytes at 22050 Hz mono are converted to the server's 44100 Hz stereo 16-bit as they
  // are mixed.
  ASSERT_TRUE(sound.SetWaveData(&format, bytes, 4).Succeeded());
  ASSERT_TRUE(sound.Play(false, nullptr).Succeeded());
  Play(45056 * 2 + 10);
  const std::vector<std::int16_t> heard = Heard(Samples16());
  // 192, 192, 64, 64 doubled by steps of (next − this) >> 1; the middle step lands on 0 (not
  // heard); the last input gives one frame less than its doubling (the stager stops short at
  // the end of data rather than interpolate past it).
  const std::vector<std::int16_t> expected = {16384, 16384, 16384, -16384, -16384, -16384};
  EXPECT_EQ(heard, expected);
}

TEST_F(WaveMixingServerTest, ClosingGivesUpOnAnOutputThatNeverReturnsItsBlocks) {
  OpenServer();
  std::vector<std::string> traces;
  const platform::TraceSink previous =
      platform::SetTraceSink([&traces](const char* line) { traces.emplace_back(line); });
  // With the null output told to keep its blocks, Close must wait about kBlockReturnWaitMs, give
  // up, trace kBlocksNotReturnedLine and still end closed. The bounds allow 50 ms of tick
  // granularity below and 2000 ms of scheduling above.
  platform::NullWaveOutKeepBuffers(channel_, true);
  const std::uint32_t start = platform::GetTickCount();
  server_->Close();
  const std::uint32_t waited = platform::GetTickCount() - start;
  // The previous sink goes back before the checks, because the lambda refers to the local traces.
  platform::SetTraceSink(previous);
  EXPECT_FALSE(server_->IsOpen());
  EXPECT_GE(waited, EWaveMixingServer::kBlockReturnWaitMs - 50);
  EXPECT_LT(waited, EWaveMixingServer::kBlockReturnWaitMs + 2000);
  EXPECT_NE(std::find(traces.begin(), traces.end(), esl::texts::kBlocksNotReturnedLine),
            traces.end());
  // The server opens again afterwards.
  ASSERT_TRUE(server_->Open(1000, 33, 44100, 2, 16).Succeeded());
}

TEST_F(WaveMixingServerTest, ClosingWithASoundPlayingFreesEverything) {
  OpenServer();
  EWaveSound sound(server_);
  SetPcm16(sound, CountingFrames(100000));
  // A looping sound is still playing when the server closes; Close must drop its entry, after
  // which Stop reports kDeviceNotOpen.
  ASSERT_TRUE(sound.Play(true, nullptr).Succeeded());
  Play(2000);
  server_->Close();
  EXPECT_FALSE(server_->IsOpen());
  EXPECT_EQ(server_->GetEntryCount(), 0u);
  EXPECT_EQ(sound.Stop(), EslResult::FromMessage(esl::texts::kDeviceNotOpen));
}

}  // namespace
