// EWaveMixingServer: plays any number of sources at once through one wave output device. The
// device plays two large blocks in turn; the server mixes every source into them ahead of the
// play cursor (33 ms ahead on its timer, 66 ms for a newly written source), converting each
// source's format and rate to the output's, applying each source's volume pair, and telling
// each source when the data that it lent has been played. Pausing a source, changing its volume
// or removing it takes effect on data already mixed, by re-weighting its staged samples.
//
// Sources lend data through data-block descriptors (PrepareBuffer); AddBlock queues one for a
// source, making the source's mixing entry on its first block. A source's data that runs out
// leaves its entry mixing silence until its last block is handed back; then the entry goes.
//
// Positions are 64-bit output frames ("samples") from the server's open. GetPosition answers in
// the source's own frames: the play cursor estimated from the clock since the current block
// began, never beyond that block's end.
//
// Threads: any thread may call; the server's worker thread runs the 33 ms timer and the block
// turnover. All share the device's re-entrant lock, which is held while sources are called.
// Close and the destructor must not be called from inside a source's callbacks.
#pragma once

#include <cstdint>

#include "sound/wave_out_device.h"

class EWaveMixingEntry;

// A data-block descriptor: a header's leading fields (data, length, length again, owning
// source), then the source-frame position at which the block ends and its played flag.
struct EWaveDataBlock {
  platform::WAVEHDR header;
  std::uint64_t endPosition;
  std::uint32_t played;
};

class EWaveMixingServer : public EWaveOutDevice {
 public:
  ESL_DECLARE_CLASS(EWaveMixingServer, EWaveOutDevice)

  EWaveMixingServer();
  ~EWaveMixingServer() override;

  // Closes first if open. Channels other than 1/2 and bits other than 8/16 are refused with
  // their texts; the device's open error is passed on. Blocks hold (ms × rate / 1000 + 4095)
  // rounded down to 4096 frames (at least 4096).
  [[nodiscard]] EslResult Open(std::uint32_t blockMs, std::uint32_t unused, std::uint32_t rate,
                               std::uint32_t channels, std::uint32_t bits);
  // Queues a descriptor for a source; a new source starts `leadMs` ahead of the play cursor.
  [[nodiscard]] EslResult AddBlock(EWaveStreamBuffer* client, platform::WAVEHDR* descriptor,
                                   std::uint32_t leadMs);
  // Output frames from the current block's start to `ms` ahead of now, rounded up to 8.
  std::uint32_t LeadPosition(std::uint32_t ms);

  void Close() override;
  platform::WAVEHDR* PrepareBuffer(EWaveStreamBuffer* client, void* data,
                                   std::uint32_t length) override;
  [[nodiscard]] EslResult UnprepareBuffer(platform::WAVEHDR* descriptor) override;
  [[nodiscard]] EslResult WriteBuffer(EWaveStreamBuffer* client,
                                      platform::WAVEHDR* descriptor) override;
  [[nodiscard]] EslResult Reset(EWaveStreamBuffer* client) override;
  [[nodiscard]] EslResult PauseSource(EWaveStreamBuffer* client) override;
  [[nodiscard]] EslResult RestartSource(EWaveStreamBuffer* client) override;
  [[nodiscard]] EslResult Pause() override;
  [[nodiscard]] EslResult Restart() override;
  std::uint64_t GetPosition(EWaveStreamBuffer* client) override;
  [[nodiscard]] EslResult SetVolume(const std::uint32_t pair[2]) override;
  [[nodiscard]] EslResult SetSourceVolume(EWaveStreamBuffer* client, const float pair[2]) override;
  std::uint32_t ThreadProc() override;
  void OnBufferDone(platform::WAVEHDR* header) override;
  // Slot 20: the mixing tick.
  virtual void OnTimer();

  std::uint32_t GetBlockLength() const { return blockLength; }
  std::size_t GetEntryCount();
  // How long Close waits for the output to return its two blocks.
  static constexpr std::uint32_t kBlockReturnWaitMs = 3000;

  // The millisecond clock behind LeadPosition, GetPosition and the block start tick (the tick
  // count by default). Tests that step a null output by hand give it the output's own time.
  using TickSource = std::uint32_t (*)(void* context);
  void SetTickSource(TickSource source, void* context);

 private:
  friend class EWaveMixingEntry;

  std::uint32_t Now();
  EWaveMixingEntry* FindEntry(EWaveStreamBuffer* client);
  void DestroyEntry(std::size_t index);
  void MixInto(int block, std::int64_t count);
  // Stages `entry` into `block` from `offset` to the block's fill level and mixes it.
  void StageAndMix(EWaveMixingEntry* entry, int block, std::uint32_t offset);
  // Re-weights an entry's staged samples beyond the lead point (current block) and all of them
  // (other block) from `oldVolume` to `newVolume`; with `save`, moves them into the entry's
  // queue as well (pause).
  std::uint32_t Reweigh(EWaveMixingEntry* entry, const float oldVolume[2], const float newVolume[2],
                        bool save);
  void HandBack(EWaveStreamBuffer* client, EWaveDataBlock* block);
  bool UseVector() const;
  void SyncWithOutput();

  std::uint32_t blockLength = 0;
  std::uint64_t written = 0;
  int currentBlock = 0;
  std::uint32_t blockStartTick = 0;
  std::uint32_t pauseTick = 0;
  std::uint8_t* mixBuffer[2] = {nullptr, nullptr};  // library heap
  platform::WAVEHDR blockHeader[2] = {};
  std::uint32_t fill[2] = {0, 0};
  platform::Event returnedEvent{platform::EventReset::Auto, platform::EventState::Signalled};
  std::uint32_t returned[2] = {1, 1};
  std::uintptr_t timerId = 0;
  EPtrArray entries;  // EWaveMixingEntry*
  TickSource tickSource = nullptr;
  void* tickContext = nullptr;
};
