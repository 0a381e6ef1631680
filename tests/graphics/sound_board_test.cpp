/*
 * Checks that SoundBoard, on the null wave-out driver, opens a 44 100 Hz, 16-bit stereo output,
 * gives every channel a stream on its own server that sits idle at volume 1 with an empty path,
 * and that Shutdown stops the worker and closes the server.
 */
#include "graphics/sound_board.h"

#include <gtest/gtest.h>

#include "platform/audio/wave_out.h"

namespace {

TEST(SoundBoardTest, OpensTheLauncherFormatKeepsEightIdleChannelsAndShutsDownInOrder) {
  // The driver is chosen before the board exists and restored only after it is destroyed, so no
  // real output device is opened.
  platform::SetWaveOutDriver(platform::WaveOutDriver::Null);
  {
    SoundBoard board;
    ASSERT_TRUE(board.IsOutputOpen());
    const platform::WAVEFORMATEX* format = board.Server().GetFormat();
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->nSamplesPerSec, 44100u);
    EXPECT_EQ(format->nChannels, 2u);
    EXPECT_EQ(format->wBitsPerSample, 16u);
    EXPECT_EQ(board.Running(), 1);
    for (std::uint32_t i = 0; i < SoundBoard::kChannelCount; ++i) {
      SoundChannel& channel = board.Channel(i);
      EXPECT_EQ(channel.stream.GetServer(), &board.Server());
      EXPECT_FALSE(channel.stream.IsPlaying());
      EXPECT_EQ(channel.volume, 1.0f);
      EXPECT_STREQ(channel.path, "");
    }
    board.Shutdown();
    // Shutdown returns only after the worker has left its loop.
    EXPECT_EQ(board.Running(), -1);
    EXPECT_FALSE(board.Server().IsOpen());
    board.Shutdown();  // once is enough; again does nothing
  }
  platform::SetWaveOutDriver(platform::WaveOutDriver::System);
}

}  // namespace
