/*
 * Tests EWaveOutDevice over the null wave-out driver and, in the last two tests, over SDL through
 * the system driver. A client derived from EWaveStreamBuffer supplies buffers through
 * GetNextBuffer and gets them back through OnPlayedBuffer on the device's worker thread. Buffers
 * are prepared with PrepareBuffer before WriteBuffer and unprepared afterwards. The tests cover
 * buffer turnover and position, refusal of unknown headers, release of leftover buffers on Close,
 * the master volume pair combined with a client's own pair, and SDL output that fails or writes to
 * disk.
 */
#include "sound/wave_out_device.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/debug_trace.h"
#include "sound/sound_texts.h"
#include "sound_test_support.h"

namespace {

using esl::testing::PcmFormat;

// A client that hands out a fixed list of buffers and records what came back (on the
// device's worker thread).
class ListClient : public EWaveStreamBuffer {
 public:
  void OnPlayedBuffer(platform::WAVEHDR* header, void*, std::uint32_t) override {
    // The lock is needed because the test thread reads played through Played while the worker
    // appends.
    std::lock_guard guard(mutex);
    played.push_back(header);
  }
  std::vector<platform::WAVEHDR*> Played() {
    // Returns a copy taken under the lock, so the caller can inspect it while the worker keeps
    // appending.
    std::lock_guard guard(mutex);
    return played;
  }
  platform::WAVEHDR* GetNextBuffer(EWaveOutDevice*) override {
    // Hands out next in order, then nullptr once the list runs out.
    if (next.empty()) return nullptr;
    platform::WAVEHDR* header = next.front();
    next.erase(next.begin());
    return header;
  }
  std::vector<platform::WAVEHDR*> next;

 private:
  std::mutex mutex;
  std::vector<platform::WAVEHDR*> played;
};

class WaveOutDeviceTest : public esl::testing::GlobalHeapLeakCheck {
 protected:
  // Every test here runs on the null driver; TearDown restores the system driver before the base
  // fixture's leak check.
  void SetUp() override { platform::SetWaveOutDriver(platform::WaveOutDriver::Null); }
  void TearDown() override {
    platform::SetWaveOutDriver(platform::WaveOutDriver::System);
    GlobalHeapLeakCheck::TearDown();
  }
  // Reads the null channel's volume word; the checks below show left in the low 16 bits and right
  // in the high 16 bits.
  static std::uint32_t DeviceVolumeWord() {
    std::uint32_t word = 0;
    EXPECT_EQ(platform::waveOutGetVolume(platform::NullWaveOutChannel(), &word), 0u);
    return word;
  }
};

TEST_F(WaveOutDeviceTest, PlaysAClientsBuffersInTurnAndHandsThemBack) {
  EWaveOutDevice device;
  const platform::WAVEFORMATEX format = PcmFormat(8000, 1, 8);
  ASSERT_TRUE(device.Open(&format).Succeeded());
  std::vector<std::uint8_t> data(300);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  ListClient client;
  // Three 100-byte buffers cover one 300-byte ramp; the first is written directly, and the client
  // gives out the other two in order.
  platform::WAVEHDR* first = device.PrepareBuffer(&client, data.data(), 100);
  platform::WAVEHDR* second = device.PrepareBuffer(&client, data.data() + 100, 100);
  platform::WAVEHDR* third = device.PrepareBuffer(&client, data.data() + 200, 100);
  client.next = {second, third};
  ASSERT_TRUE(device.WriteBuffer(&client, first).Succeeded());
  // Right after the first write, the null output already holds two queued buffers.
  EXPECT_EQ(platform::NullWaveOutQueuedCount(platform::NullWaveOutChannel()), 2u);
  // The worker queues each successor when a buffer comes back: play one buffer at a time.
  std::vector<std::uint8_t> out(300);
  // Each step renders one buffer's 100 bytes, then waits up to 5 s for the worker to report it
  // played, so the successor is queued before the next render.
  for (std::size_t step = 0; step < 3; ++step) {
    EXPECT_EQ(
        platform::NullWaveOutRender(platform::NullWaveOutChannel(), out.data() + step * 100, 100),
        100u);
    const std::uint32_t start = platform::GetTickCount();
    while (client.Played().size() <= step && platform::GetTickCount() - start < 5000) {
      platform::Sleep(1);
    }
  }
  EXPECT_EQ(out, data);
  EXPECT_EQ(client.Played(), (std::vector<platform::WAVEHDR*>{first, second, third}));
  // At 8-bit mono a byte is a frame, so 300 bytes played give a position of 300.
  EXPECT_EQ(device.GetPosition(nullptr), 300u);
  for (platform::WAVEHDR* header : {first, second, third}) {
    EXPECT_TRUE(device.UnprepareBuffer(header).Succeeded());
  }
}

TEST_F(WaveOutDeviceTest, UnknownHeadersAreRefusedAndClosingReleasesTheRestLastFirst) {
  std::vector<std::string> traces;
  const platform::TraceSink previous =
      platform::SetTraceSink([&traces](const char* line) { traces.emplace_back(line); });
  {
    EWaveOutDevice device;
    // Before Open the position reads zero and PrepareBuffer returns nullptr.
    EXPECT_EQ(device.GetPosition(nullptr), 0u);
    EXPECT_EQ(device.PrepareBuffer(nullptr, nullptr, 0), nullptr);
    const platform::WAVEFORMATEX format = PcmFormat(44100, 2, 16);
    ASSERT_TRUE(device.Open(&format).Succeeded());
    std::uint8_t data[16] = {};
    platform::WAVEHDR* a = device.PrepareBuffer(nullptr, data, 8);
    platform::WAVEHDR* b = device.PrepareBuffer(nullptr, data + 8, 8);
    platform::WAVEHDR stranger{};
    // A header the device never prepared is refused, and the two prepared ones are still counted.
    EXPECT_EQ(device.UnprepareBuffer(&stranger),
              EslResult::FromMessage(esl::texts::kInvalidBufferHandle));
    EXPECT_EQ(device.GetPreparedCount(), 2u);
    // Clearing here leaves only the lines traced by Close.
    traces.clear();
    char expectedB[160];
    char expectedA[160];
    // Each trace line holds a leftover header's address cut to unsigned; b is expected first
    // because Close releases the last prepared buffer first.
    std::snprintf(expectedB, sizeof expectedB, esl::texts::kUnreleasedBufferLine,
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(b)));
    std::snprintf(expectedA, sizeof expectedA, esl::texts::kUnreleasedBufferLine,
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(a)));
    device.Close();
    EXPECT_EQ(traces, (std::vector<std::string>{expectedB, expectedA}));
    EXPECT_EQ(device.GetPreparedCount(), 0u);
    // After Close, Pause is refused as not open.
    EXPECT_EQ(device.Pause(), EslResult::FromMessage(esl::texts::kDeviceNotOpen));
  }
  platform::SetTraceSink(previous);
}

TEST_F(WaveOutDeviceTest, VolumesFoldTheFirstClientsOwnPairIn) {
  EWaveOutDevice device;
  const platform::WAVEFORMATEX format = PcmFormat(44100, 2, 16);
  // A pair set before Open is kept and written on Open as right << 16 | left: 0x5678 << 16 |
  // 0x1234 = 0x56781234.
  const std::uint32_t early[2] = {0x1234, 0x5678};
  ASSERT_TRUE(device.SetVolume(early).Succeeded());
  ASSERT_TRUE(device.Open(&format).Succeeded());
  EXPECT_EQ(DeviceVolumeWord(), 0x56781234u);     // set before opening: applied to the new device
  ASSERT_TRUE(device.Open(&format).Succeeded());  // reopening keeps the master pair
  EXPECT_EQ(DeviceVolumeWord(), 0x56781234u);
  // A left volume of 0x12345 does not fit 16 bits, so the word gets 0xFFFF, yet GetVolume returns
  // the pair as set.
  const std::uint32_t big[2] = {0x12345, 0x10};
  ASSERT_TRUE(device.SetVolume(big).Succeeded());
  EXPECT_EQ(DeviceVolumeWord(), 0x0010FFFFu);
  std::uint32_t pair[2];
  ASSERT_TRUE(device.GetVolume(pair).Succeeded());
  EXPECT_EQ(pair[0], 0x12345u);
  ListClient client;
  // With a buffer prepared for the client, its own pair scales the master pair: 0x8000 × 0.5 =
  // 0x4000 left and 0x8000 × 0.25 = 0x2000 right, giving the word 0x20004000.
  const float own[2] = {0.5f, 0.25f};
  ASSERT_TRUE(device.SetSourceVolume(&client, own).Succeeded());
  std::uint8_t data[4] = {};
  platform::WAVEHDR* header = device.PrepareBuffer(&client, data, 4);
  const std::uint32_t half[2] = {0x8000, 0x8000};
  ASSERT_TRUE(device.SetVolume(half).Succeeded());
  EXPECT_EQ(DeviceVolumeWord(), 0x20004000u);
  ASSERT_TRUE(device.UnprepareBuffer(header).Succeeded());
  device.Close();
  // Closing puts the volume the device had back (what the null output reports for a new one).
  std::uint32_t restored = 0;
  ASSERT_EQ(platform::waveOutGetVolume(nullptr, &restored), 0u);
  EXPECT_EQ(restored, 0xFFFFFFFFu);
}

TEST(WaveOutDeviceWithoutOutput, OpenFailsWithItsTextAndNothingWaits) {
  // A driver name SDL cannot find makes the system output fail to open, so the server reports
  // kDeviceOpenFailed and stays closed. Its scope ends before the variable is unset and global
  // blocks are checked.
  ASSERT_EQ(setenv("SDL_AUDIODRIVER", "no-such-driver", 1), 0);
  platform::SetWaveOutDriver(platform::WaveOutDriver::System);
  {
    EWaveMixingServer server;
    EXPECT_EQ(server.Open(1000, 33, 44100, 2, 16),
              EslResult::FromMessage(esl::texts::kDeviceOpenFailed));
    EXPECT_FALSE(server.IsOpen());
  }
  unsetenv("SDL_AUDIODRIVER");
  esl::testing::ExpectNoLiveGlobalBlocks();
}

// The real output path: SDL's disk driver writes exactly what the server gave it.
TEST(WaveMixingServerOnDiskDriver, WritesTheMixThatWasPlayed) {
  const std::string path = std::string(ESL_BINARY_DIR) + "/sound_disk_driver_test.raw";
  // Removing the file first keeps data from an earlier run from being read as this run's output.
  std::remove(path.c_str());
  ASSERT_EQ(setenv("SDL_AUDIODRIVER", "disk", 1), 0);
  ASSERT_EQ(setenv("SDL_DISKAUDIOFILE", path.c_str(), 1), 0);
  platform::SetWaveOutDriver(platform::WaveOutDriver::System);
  {
    EWaveMixingServer server;
    ASSERT_TRUE(server.Open(1000, 33, 44100, 2, 16).Succeeded());
    EWaveSound sound(&server);
    esl::testing::SetPcm16(sound, esl::testing::CountingFrames(4000));
    platform::Event ended(platform::EventReset::Manual, platform::EventState::NotSignalled);
    ASSERT_TRUE(sound.Play(false, &ended).Succeeded());
    // Waits up to 10 s for the end event, then closes the server before the file is read.
    EXPECT_EQ(platform::WaitForSingleObject(&ended, 10000), platform::WAIT_OBJECT_0);
    server.Close();
  }
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::vector<std::int16_t> heard;
  std::int16_t frame[2];
  // Reads stereo 16-bit frames and keeps the left sample of each frame that is not silent,
  // dropping the silence around the sound; the 4000 kept values must count 1 to 4000.
  while (std::fread(frame, 2, 2, file) == 2) {
    if (frame[0] != 0 || frame[1] != 0) heard.push_back(frame[0]);
  }
  std::fclose(file);
  ASSERT_EQ(heard.size(), 4000u);
  for (std::size_t i = 0; i < heard.size(); ++i)
    ASSERT_EQ(heard[i], static_cast<std::int16_t>(i + 1));
  esl::testing::ExpectNoLiveGlobalBlocks();
}

}  // namespace
