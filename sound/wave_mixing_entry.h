// EWaveMixingEntry: the mixing server's record of one active source. It converts the source's
// data (decoding compressed formats first) into output frames, stages them per output block so
// that they can be re-weighted later, and keeps the source's data blocks: pending, current and
// finished (waiting to be handed back once played).
//
// Owned by its server and used only under the server's lock.
#pragma once

#include <cstdint>

#include "library/core/esl_object.h"
#include "library/core/esl_result.h"
#include "library/core/ptr_array.h"
#include "platform/audio/acm.h"

class EWaveMixingServer;
class EWaveStreamBuffer;
struct EWaveDataBlock;

// A FIFO of bytes on the library heap.
class EByteQueue {
 public:
  EByteQueue() = default;
  EByteQueue(const EByteQueue&) = delete;
  EByteQueue& operator=(const EByteQueue&) = delete;
  ~EByteQueue();

  std::uint32_t Size() const { return end_ - begin_; }
  const std::uint8_t* Data() const { return buffer_ + begin_; }
  [[nodiscard]] bool Append(const std::uint8_t* data, std::uint32_t bytes);
  [[nodiscard]] bool Prepend(const std::uint8_t* data, std::uint32_t bytes);
  void Consume(std::uint32_t bytes);
  void Clear() { begin_ = end_ = 0; }

 private:
  [[nodiscard]] bool Reserve(std::uint32_t bytes);

  std::uint8_t* buffer_ = nullptr;
  std::uint32_t begin_ = 0;
  std::uint32_t end_ = 0;
  std::uint32_t capacity_ = 0;
};

class EWaveMixingEntry : public ESLObject {
 public:
  ESL_DECLARE_CLASS(EWaveMixingEntry, ESLObject)

  EWaveMixingEntry(EWaveMixingServer* server, EWaveStreamBuffer* client);
  EWaveMixingEntry(const EWaveMixingEntry&) = delete;
  EWaveMixingEntry& operator=(const EWaveMixingEntry&) = delete;
  ~EWaveMixingEntry() override;

  // Takes the client's format (and opens its decoder); the texts of a client without a format
  // or a format that cannot be decoded, EslInvalidParameter for PCM that cannot be converted.
  [[nodiscard]] EslResult Initialize();
  // Stages up to `count` output frames into `block` at `offset`; returns the frames staged
  // (fewer when the source's supply ended).
  std::uint32_t Stage(int block, std::uint32_t offset, std::uint32_t count);

  EWaveMixingServer* server;
  EWaveStreamBuffer* client;
  platform::WAVEFORMATEX clientFormat{};  // PCM: the client's; else what its data decodes to
  std::uint32_t paused = 0;
  std::uint64_t startPosition = 0;
  std::uint64_t pausePosition = 0;
  std::uint8_t* staging[2] = {nullptr, nullptr};  // library heap, one block each
  std::uint32_t stagedFrom[2] = {0, 0};           // first staged frame per block
  std::uint32_t staged[2] = {0, 0};               // end of the staged frames per block
  EByteQueue queue;                               // converted frames not yet mixed
  EWaveDataBlock* current = nullptr;
  std::uint32_t consumed = 0;  // bytes of `current` taken
  std::uint64_t delivered = 0;
  EPtrArray pending;   // EWaveDataBlock*
  EPtrArray finished;  // EWaveDataBlock*
  platform::HACMSTREAM acm = nullptr;
  const platform::WAVEFORMATEX* compressedFormat = nullptr;  // the client's, while acm is open
  EByteQueue acmInput;
  EByteQueue acmOutput;

 private:
  // Converts up to `count` frames from `input` bytes of clientFormat; returns frames written to
  // `out` and sets `inputUsed`. With `partial`, the input is all there is.
  std::uint32_t ConvertSome(const std::uint8_t* input, std::uint32_t inputBytes, std::uint8_t* out,
                            std::uint32_t count, std::uint32_t* inputUsed);
  // Decodes one chunk of the current block into acmOutput; false when nothing came of it.
  bool DecodeChunk();
  void FinishCurrentBlock(std::uint32_t stagedSoFar);
};
