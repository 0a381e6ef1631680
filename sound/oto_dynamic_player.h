// OTODynamicPlayer: opens an OTO sound file and reads its frames ahead on a decode thread of its
// own, handing out decoded blocks of PCM in stream order (GetNextBlock) or at a sample
// (GetBlockAt, which seeks).
//
// The decode thread reads "SoundStm" records into a queue of `bufferCount` frame records (8 when
// 0). At the end of the stream it goes back to the first frame, so the queue wraps and a record
// whose first sample is 0 after others marks the end (IsEndOfStream). It keeps a table of key
// frames (first sample, record position) for seeking: a seek primes the decoder by decoding the
// frames from the last key frame before the wanted one. Records that are short or hold 0 samples
// are skipped; a stream without a usable frame makes Open fail instead of waiting for ever.
//
// Threads: Open, Close and the block calls from one thread at a time (the caller); the decode
// thread runs between Open and Close. The queue, the key-frame table and the decoder are guarded
// by the player's lock; the file is read only by the decode thread. Close asks the thread to end
// and waits for it; the thread never waits for the caller. The source file is borrowed and must
// stay open until Close.
#pragma once

#include <cstdint>
#include <memory>

#include "library/core/esl_object.h"
#include "library/core/esl_result.h"
#include "library/core/ptr_array.h"
#include "library/files/elara_decode_context.h"
#include "library/files/evi_file.h"
#include "platform/critical_section.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "sound/oto_decoder.h"

// A frame read from the stream: its header, its coded bytes (library heap) and where it sits.
struct OTOFrameRecord {
  OTOFrameHeader header;
  std::uint8_t* data = nullptr;
  std::uint32_t length = 0;
  std::uint32_t first_sample = 0;
  std::uint32_t position = 0;  // of its record in the stream
};

// A key frame: its first sample and the position of its record in the stream.
struct OTOKeyFrameEntry {
  std::uint32_t first_sample;
  std::uint32_t position;
};

class OTODynamicPlayer : public ESLObject {
 public:
  ESL_DECLARE_CLASS(OTODynamicPlayer, ESLObject)

  OTODynamicPlayer() = default;
  ~OTODynamicPlayer() override;
  OTODynamicPlayer(const OTODynamicPlayer&) = delete;
  OTODynamicPlayer& operator=(const OTODynamicPlayer&) = delete;

  // Closes first. 0 once the queue is full; the messages of oto_texts.h when the file is not an
  // EVI file, has no sound information or a format the decoder refuses; 1 when the stream has
  // no usable frame or a thread or event cannot be made.
  [[nodiscard]] EslResult Open(ESLFileObject* file, std::uint32_t bufferCount);
  void Close();

  // The decoded block that holds `sample` (its bytes and the byte offset of the sample in it);
  // null when the sample is outside the stream or decoding fails. Free it with FreeBuffer.
  virtual void* GetBlockAt(std::uint32_t sample, std::uint32_t* bytes, std::uint32_t* offset);
  // True when the next block is the stream's first one again (false when the thread has ended).
  virtual bool IsEndOfStream();
  // The next decoded block in order (null at a failure or when the thread has ended).
  virtual void* GetNextBlock(std::uint32_t* bytes);
  virtual void* AllocateBuffer(std::uint32_t bytes);
  virtual void FreeBuffer(void* block);
  virtual OTODecoder* CreateDecoder();

  bool IsOpen() const { return thread_ != nullptr; }
  const OTOSoundInfo& GetInfo() const { return info_; }
  // The opened file's records (description tags): valid between Open and Close.
  const EVIFile& GetFile() const { return file_; }

 private:
  static std::uint32_t ThreadStart(void* player);
  std::uint32_t DecodeThread();
  // Reads the next usable record at the thread's position into `record` (false: stream end).
  bool ReadRecord(OTOFrameRecord** record, std::uint32_t* position, bool headerOnly);
  void Seek(std::uint32_t sample);
  void AddKeyFrame(std::uint32_t sample, std::uint32_t position);
  // Queue operations, lock held.
  void Enqueue(OTOFrameRecord* record);
  OTOFrameRecord* Dequeue();
  void ClearQueue();
  // Waits for a queued record (or the thread's end) and takes it; null when none.
  OTOFrameRecord* TakeRecord();
  // Decodes `record` into a new buffer; null on failure. Lock held.
  void* DecodeRecord(const OTOFrameRecord& record, std::uint32_t* bytes);
  void FreeRecord(OTOFrameRecord* record);

  EVIFile file_;
  ELARADecodeContext context_{0x10000};
  OTODecoder* decoder_ = nullptr;
  OTOSoundInfo info_{};
  std::unique_ptr<platform::Thread> thread_;
  EPtrArray queue_;     // OTOFrameRecord*, first = next to decode
  EPtrArray keyTable_;  // OTOKeyFrameEntry*, ascending by sample
  std::uint32_t capacity_ = 8;
  std::unique_ptr<platform::Event> queueFull_;
  std::unique_ptr<platform::Event> queueNotEmpty_;
  std::unique_ptr<platform::Event> queueHasRoom_;
  std::unique_ptr<platform::Event> request_;  // a seek or the end is asked for
  platform::CriticalSection lock_;

  // Requests to the decode thread, under lock_.
  bool quitRequested_ = false;
  bool seekRequested_ = false;
  std::uint32_t seekSample_ = 0;
  platform::Event* seekDone_ = nullptr;
  // The decode thread's read position (its own).
  std::uint32_t counter_ = 0;
};
