// Sections: open and close; the decode thread; seeking; the caller's blocks.
#include "sound/oto_dynamic_player.h"

#include <algorithm>
#include <new>

#include "library/core/heap.h"
#include "library/core/library_init.h"
#include "library/files/memory_file.h"
#include "platform/debug_trace.h"
#include "platform/processor_features.h"
#include "platform/wait.h"
#include "sound/oto_texts.h"

// --- Open and close ----------------------------------------------------------------------------

OTODynamicPlayer::~OTODynamicPlayer() { Close(); }

// Open creates the decoder here and Close deletes it with delete.
OTODecoder* OTODynamicPlayer::CreateDecoder() { return new OTODecoder; }

// A request for 0 bytes takes 1, so an empty frame still gets a block rather than null, which
// callers treat as failure.
void* OTODynamicPlayer::AllocateBuffer(std::uint32_t bytes) {
  return eslHeapAllocate(nullptr, bytes ? bytes : 1, 0);
}

// Seek also frees here the blocks it decodes only to advance the entropy state.
void OTODynamicPlayer::FreeBuffer(void* block) { (void)eslHeapFree(nullptr, block); }

EslResult OTODynamicPlayer::Open(ESLFileObject* file, std::uint32_t bufferCount) {
  // Ends any previous thread and frees its state, so Open may be called again.
  Close();
  // 0 asks for the default of 8 queued frames.
  capacity_ = bufferCount ? bufferCount : 8;
  if (!file || file_.Open(file, EVIOpenDepth::Stream).Failed()) {
    platform::DebugTrace(esl::texts::kOtoPlayerOpenFailedLine);
    Close();
    return EslResult::FromMessage(esl::texts::kEviFileOpenFailed);
  }
  if (!(file_.found & kEviFoundSoundInfo)) {
    platform::DebugTrace(esl::texts::kOtoPlayerNoSoundInfoLine);
    Close();
    return EslResult::FromMessage(esl::texts::kNoSoundInformation);
  }
  info_ = OTOSoundInfo::FromBytes(file_.sound_info);
  decoder_ = CreateDecoder();
  if (!decoder_ || decoder_->Initialize(info_).Failed()) {
    platform::DebugTrace(esl::texts::kOtoDecoderInitFailedLine);
    Close();
    return EslResult::FromMessage(esl::texts::kOtoDecoderInitFailed);
  }
  using platform::Event;
  using platform::EventReset;
  using platform::EventState;
  // queueFull_ and queueNotEmpty_ start clear and queueHasRoom_ set, matching the empty queue;
  // Enqueue, Dequeue and ClearQueue keep the three in step. request_ resets itself when it wakes
  // the thread and carries quit and seek requests.
  queueFull_ = std::make_unique<Event>(EventReset::Manual, EventState::NotSignalled);
  queueNotEmpty_ = std::make_unique<Event>(EventReset::Manual, EventState::NotSignalled);
  queueHasRoom_ = std::make_unique<Event>(EventReset::Manual, EventState::Signalled);
  request_ = std::make_unique<Event>(EventReset::Auto, EventState::NotSignalled);
  // Reset before the thread starts, since it reads them at once.
  quitRequested_ = false;
  seekRequested_ = false;
  seekDone_ = nullptr;
  counter_ = 0;
  thread_ = platform::Thread::Start(&OTODynamicPlayer::ThreadStart, this);
  if (!thread_) {
    Close();
    return EslGeneralError;
  }
  // Returns only once the thread has filled the queue; as the thread wraps to the file start at
  // the end, a stream with fewer frames than the capacity still fills it.
  platform::Waitable* const handles[2] = {queueFull_.get(), thread_.get()};
  if (platform::WaitForMultipleObjects(2, handles, platform::WaitMode::Any, platform::INFINITE) !=
      platform::WAIT_OBJECT_0) {
    // The thread ended first: the stream has no frame it could queue.
    Close();
    return EslGeneralError;
  }
  return EslSuccess;
}

void OTODynamicPlayer::Close() {
  if (thread_) {
    {
      platform::CriticalSectionGuard hold(lock_);
      // Set under the lock, where the thread reads it.
      quitRequested_ = true;
    }
    // Wakes the thread if it is waiting for queue room.
    request_->Set();
    // The thread waits only for requests and queue room, so it answers; it never waits for us.
    (void)platform::WaitForSingleObject(thread_.get(), platform::INFINITE);
    thread_.reset();
  }
  // Only after the thread has ended, since the thread adds to the queue.
  ClearQueue();
  // Each key table entry is a heap block of its own.
  for (std::size_t i = 0; i < keyTable_.GetSize(); ++i) {
    (void)eslHeapFree(nullptr, keyTable_.GetAt(i));
  }
  keyTable_.RemoveAll();
  if (decoder_) {
    decoder_->Delete();
    delete decoder_;
    decoder_ = nullptr;
  }
  // The context stops referring to the file before it closes.
  context_.AttachFile(nullptr);
  file_.Close();
}

// --- The decode thread -------------------------------------------------------------------------

std::uint32_t OTODynamicPlayer::ThreadStart(void* player) {
  // Entry point of the decode thread; the argument is the player that started it.
  return static_cast<OTODynamicPlayer*>(player)->DecodeThread();
}

// Records are heap blocks built with placement new, so the destructor runs by hand before the
// memory is freed.
void OTODynamicPlayer::FreeRecord(OTOFrameRecord* record) {
  if (!record) return;
  (void)eslHeapFree(nullptr, record->data);
  record->~OTOFrameRecord();
  (void)eslHeapFree(nullptr, record);
}

// Reads the next usable SoundStm record, skipping any too short, too large, of zero samples, or
// not allocatable or readable whole; false when no further record can be entered. position gets
// each attempt's offset, so after a failure it tells where the failing attempt began.
bool OTODynamicPlayer::ReadRecord(OTOFrameRecord** record, std::uint32_t* position,
                                  bool headerOnly) {
  for (;;) {
    *position = file_.GetPosition();
    if (file_.EnterRecord("SoundStm").Failed()) return false;
    OTOFrameHeader header;
    const std::uint32_t length = file_.GetLength();
    // Uses the same byte limit as the decoder's output check; a zero sample count would never
    // advance the sample counter.
    const bool usable = length >= kOtoFrameHeaderSize &&
                        length - kOtoFrameHeaderSize <= kOtoMaxFrameBytes &&
                        file_.Read(header.bytes, kOtoFrameHeaderSize) == kOtoFrameHeaderSize &&
                        header.SampleCount() > 0;
    if (!usable) {
      (void)file_.LeaveRecord();
      continue;
    }
    void* memory = eslHeapAllocate(nullptr, sizeof(OTOFrameRecord), 0);
    if (!memory) {
      (void)file_.LeaveRecord();
      continue;
    }
    auto* made = new (memory) OTOFrameRecord;
    made->header = header;
    made->position = *position;
    // Seek's scan asks for headers only and leaves the payload unread.
    if (!headerOnly) {
      made->length = length - kOtoFrameHeaderSize;
      // One extra byte keeps an empty payload from asking for 0 bytes.
      made->data = static_cast<std::uint8_t*>(eslHeapAllocate(nullptr, made->length + 1, 0));
      if (!made->data || file_.Read(made->data, made->length) != made->length) {
        // A frame the file does not hold whole is skipped.
        FreeRecord(made);
        (void)file_.LeaveRecord();
        continue;
      }
    }
    (void)file_.LeaveRecord();
    *record = made;
    return true;
  }
}

// Keeps the table sorted by first sample without duplicates, scanning back from the end since
// entries mostly arrive in order. E.g. with 0, 4096, 8192, adding 6000 inserts at index 2 and
// adding 4096 changes nothing.
void OTODynamicPlayer::AddKeyFrame(std::uint32_t sample, std::uint32_t position) {
  platform::CriticalSectionGuard hold(lock_);
  std::size_t at = keyTable_.GetSize();
  while (at > 0 &&
         static_cast<OTOKeyFrameEntry*>(keyTable_.GetAt(at - 1))->first_sample >= sample) {
    if (static_cast<OTOKeyFrameEntry*>(keyTable_.GetAt(at - 1))->first_sample == sample) return;
    --at;
  }
  auto* entry =
      static_cast<OTOKeyFrameEntry*>(eslHeapAllocate(nullptr, sizeof(OTOKeyFrameEntry), 0));
  // A failed allocation only loses the entry; seeks then start from an earlier one.
  if (!entry) return;
  *entry = {sample, position};
  if (!keyTable_.InsertAt(at, entry)) (void)eslHeapFree(nullptr, entry);
}

std::uint32_t OTODynamicPlayer::DecodeThread() {
  // Sets this thread's floating-point state, taking SSE into account when the processor has it
  // enabled.
  platform::ResetFloatingPointState((glsGetEnabledProcessorType() & ProcessorSSE) != 0);
  // One record read ahead, kept while the thread waits for queue room.
  OTOFrameRecord* pending = nullptr;
  for (;;) {
    bool quit = false;
    bool seek = false;
    std::uint32_t sample = 0;
    {
      // The flags are taken and the seek request cleared under the lock, so a request arriving
      // later is seen on the next pass.
      platform::CriticalSectionGuard hold(lock_);
      quit = quitRequested_;
      seek = seekRequested_;
      sample = seekSample_;
      seekRequested_ = false;
    }
    if (quit) break;
    if (seek) {
      // The record read ahead is read again from its place after the seek (when it follows the
      // queue, which a seek inside the queue keeps).
      if (pending)
        (void)file_.Seek(static_cast<std::int32_t>(pending->position), SeekOrigin::Begin);
      FreeRecord(pending);
      pending = nullptr;
      Seek(sample);
      // Signals GetBlockAt under the lock, where GetBlockAt clears the pointer if it gave up.
      platform::CriticalSectionGuard hold(lock_);
      if (seekDone_) seekDone_->Set();
      seekDone_ = nullptr;
      continue;
    }
    if (!pending) {
      std::uint32_t position = 0;
      if (!ReadRecord(&pending, &position, false)) {
        // No usable frame at all: end rather than go round for ever.
        if (counter_ == 0) break;
        // Notes the end of the pass at sample counter_, the stream's total, so a later seek past
        // the end starts its walk there.
        AddKeyFrame(counter_, position);
        (void)file_.Seek(0, SeekOrigin::Begin);
        counter_ = 0;
        continue;
      }
      // counter_ already includes every queued record, so it is this record's first sample.
      pending->first_sample = counter_;
      // Key frames enter the table as they are met, which Seek's search relies on.
      if (pending->header.IsKeyFrame()) AddKeyFrame(counter_, position);
    }
    platform::Waitable* const handles[2] = {request_.get(), queueHasRoom_.get()};
    const std::uint32_t woken =
        platform::WaitForMultipleObjects(2, handles, platform::WaitMode::Any, platform::INFINITE);
    // Room: the record joins the queue and counter_ moves past it, under the lock TakeRecord and
    // Seek also take.
    if (woken == platform::WAIT_OBJECT_0 + 1) {
      platform::CriticalSectionGuard hold(lock_);
      counter_ += pending->header.SampleCount();
      Enqueue(pending);
      pending = nullptr;
    } else if (woken != platform::WAIT_OBJECT_0) {
      break;
    }
  }
  // A record read ahead but never queued is freed.
  FreeRecord(pending);
  return 0;
}

// Called with the lock held; if the queue cannot take the record, the frame is dropped.
void OTODynamicPlayer::Enqueue(OTOFrameRecord* record) {
  if (!queue_.Add(record)) {
    FreeRecord(record);
    return;
  }
  queueNotEmpty_->Set();
  // At capacity the thread's next wait blocks and Open's wait for a full queue returns.
  if (queue_.GetSize() >= capacity_) {
    queueHasRoom_->Reset();
    queueFull_->Set();
  }
}

// Called with the lock held; takes the oldest record, so frames leave in stream order.
OTOFrameRecord* OTODynamicPlayer::Dequeue() {
  if (queue_.GetSize() == 0) return nullptr;
  auto* record = static_cast<OTOFrameRecord*>(queue_.GetAt(0));
  queue_.RemoveAt(0);
  if (queue_.GetSize() == 0) queueNotEmpty_->Reset();
  // Any removal below capacity lets the thread queue again.
  if (queue_.GetSize() < capacity_) {
    queueHasRoom_->Set();
    queueFull_->Reset();
  }
  return record;
}

void OTODynamicPlayer::ClearQueue() {
  for (std::size_t i = 0; i < queue_.GetSize(); ++i) {
    FreeRecord(static_cast<OTOFrameRecord*>(queue_.GetAt(i)));
  }
  queue_.RemoveAll();
  // Checked because Close also runs before Open has made the events.
  if (queueNotEmpty_) queueNotEmpty_->Reset();
  if (queueFull_) queueFull_->Reset();
  if (queueHasRoom_) queueHasRoom_->Set();
}

// --- Seeking (on the decode thread) ------------------------------------------------------------

void OTODynamicPlayer::Seek(std::uint32_t sample) {
  // Written as a difference so first_sample plus the count cannot overflow, e.g. first sample 4096
  // with 1024 samples holds 4096..5119.
  const auto contains = [sample](const OTOFrameRecord& record) {
    return sample >= record.first_sample &&
           sample - record.first_sample < record.header.SampleCount();
  };
  {
    platform::CriticalSectionGuard hold(lock_);
    // The queue holds the frame and a key frame before it: drop and prime up to it.
    const std::size_t size = queue_.GetSize();
    const auto at = [this](std::size_t i) { return static_cast<OTOFrameRecord*>(queue_.GetAt(i)); };
    std::size_t holder = 0;
    while (holder < size && !contains(*at(holder))) ++holder;
    // Frames before the holder are dropped; those from the key frame on are decoded and discarded
    // so the decoder's entropy state reaches the holder, which stays at the front.
    if (holder < size) {
      std::size_t key = holder;
      while (key > 0 && !at(key)->header.IsKeyFrame()) --key;
      // The walk stops at index 0 even when it is no key frame, so this is checked again.
      if (at(key)->header.IsKeyFrame()) {
        for (std::size_t i = 0; i < holder; ++i) {
          // Dequeue always takes the front, which is record i of the old queue.
          OTOFrameRecord* record = Dequeue();
          if (i >= key) {
            std::uint32_t bytes = 0;
            FreeBuffer(DecodeRecord(*record, &bytes));
          }
          FreeRecord(record);
        }
        return;
      }
    }
    // Reached when the queue lacks the sample or a key frame before it.
    ClearQueue();
  }
  // The last key frame at or before the sample (the stream start when none is known).
  OTOKeyFrameEntry start{0, 0};
  bool last = true;
  {
    platform::CriticalSectionGuard hold(lock_);
    // Counts the entries starting at or before the sample, e.g. 0, 4096, 8192 with sample 5000
    // give low = 2 and start at 4096.
    std::size_t low = 0;
    std::size_t high = keyTable_.GetSize();
    while (low < high) {
      const std::size_t middle = (low + high) / 2;
      if (static_cast<OTOKeyFrameEntry*>(keyTable_.GetAt(middle))->first_sample <= sample) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    if (low > 0) start = *static_cast<OTOKeyFrameEntry*>(keyTable_.GetAt(low - 1));
    // No known entry lies beyond the sample, so key frames nearer to it may be unread yet.
    last = low == keyTable_.GetSize();
  }
  if (last) {
    // Beyond what the table knows: walk the headers from there, noting key frames.
    (void)file_.Seek(static_cast<std::int32_t>(start.position), SeekOrigin::Begin);
    // Walks headers only, counting samples from the start entry.
    std::uint32_t counter = start.first_sample;
    bool found = false;
    OTOFrameRecord* record = nullptr;
    std::uint32_t position = 0;
    while (ReadRecord(&record, &position, true)) {
      if (record->header.IsKeyFrame()) {
        AddKeyFrame(counter, position);
        start = {counter, position};
      }
      const std::uint32_t count = record->header.SampleCount();
      FreeRecord(record);
      if (sample >= counter && sample - counter < count) {
        found = true;
        break;
      }
      counter += count;
    }
    if (!found) {
      // Past the end: nothing is queued; reading goes on from the end (and wraps).
      counter_ = counter;
      return;
    }
  }
  // Decoding restarts at the key frame so the entropy state is built up from it.
  counter_ = start.first_sample;
  (void)file_.Seek(static_cast<std::int32_t>(start.position), SeekOrigin::Begin);
  OTOFrameRecord* record = nullptr;
  std::uint32_t position = 0;
  while (ReadRecord(&record, &position, false)) {
    record->first_sample = counter_;
    counter_ += record->header.SampleCount();
    // Each record is handled under the lock, since the decoder and counter are shared with the
    // caller's decodes.
    platform::CriticalSectionGuard hold(lock_);
    // The frame holding the sample is queued, and the thread then reads on after it.
    if (contains(*record)) {
      Enqueue(record);
      return;
    }
    // Earlier frames are decoded only for their entropy state.
    std::uint32_t bytes = 0;
    FreeBuffer(DecodeRecord(*record, &bytes));
    FreeRecord(record);
  }
}

// --- The caller's blocks -----------------------------------------------------------------------

void* OTODynamicPlayer::DecodeRecord(const OTOFrameRecord& record, std::uint32_t* bytes) {
  const std::uint32_t size = record.header.SampleCount() * info_.BlockAlign();
  void* buffer = AllocateBuffer(size);
  if (!buffer) return nullptr;
  // A memory view over the payload serves as the context's file for this one call.
  EMemoryFile view;
  (void)view.OpenView(record.data, record.length);
  context_.AttachFile(&view);
  const EslResult decoded = decoder_->DecodeSound(context_, record.header, buffer);
  context_.AttachFile(nullptr);
  // A failed frame yields null and no block.
  if (decoded.Failed()) {
    FreeBuffer(buffer);
    return nullptr;
  }
  if (bytes) *bytes = size;
  return buffer;
}

// Waits until a record is queued or the thread has ended; null means none came.
OTOFrameRecord* OTODynamicPlayer::TakeRecord() {
  if (!thread_) return nullptr;
  platform::Waitable* const handles[2] = {queueNotEmpty_.get(), thread_.get()};
  if (platform::WaitForMultipleObjects(2, handles, platform::WaitMode::Any, platform::INFINITE) !=
      platform::WAIT_OBJECT_0) {
    return nullptr;
  }
  platform::CriticalSectionGuard hold(lock_);
  return Dequeue();
}

// True when the front record starts at sample 0, as after a wrap to the file start, and also
// before anything has been taken.
bool OTODynamicPlayer::IsEndOfStream() {
  if (!thread_) return false;
  platform::Waitable* const handles[2] = {queueNotEmpty_.get(), thread_.get()};
  if (platform::WaitForMultipleObjects(2, handles, platform::WaitMode::Any, platform::INFINITE) !=
      platform::WAIT_OBJECT_0) {
    return false;
  }
  platform::CriticalSectionGuard hold(lock_);
  return queue_.GetSize() > 0 && static_cast<OTOFrameRecord*>(queue_.GetAt(0))->first_sample == 0;
}

void* OTODynamicPlayer::GetNextBlock(std::uint32_t* bytes) {
  OTOFrameRecord* record = TakeRecord();
  if (!record) return nullptr;
  // Decodes under the lock because Seek, on the decode thread, uses the same decoder and context.
  platform::CriticalSectionGuard hold(lock_);
  void* block = DecodeRecord(*record, bytes);
  FreeRecord(record);
  return block;
}

// Asks the thread to seek, waits for it, then decodes the front record if it holds the sample;
// offset gets the sample's byte offset in the block.
void* OTODynamicPlayer::GetBlockAt(std::uint32_t sample, std::uint32_t* bytes,
                                   std::uint32_t* offset) {
  if (!thread_) return nullptr;
  // Lives on this stack; the thread signals it through seekDone_.
  platform::Event done(platform::EventReset::Manual, platform::EventState::NotSignalled);
  {
    platform::CriticalSectionGuard hold(lock_);
    seekRequested_ = true;
    seekSample_ = sample;
    seekDone_ = &done;
  }
  request_->Set();
  platform::Waitable* const handles[2] = {&done, thread_.get()};
  if (platform::WaitForMultipleObjects(2, handles, platform::WaitMode::Any, platform::INFINITE) !=
      platform::WAIT_OBJECT_0) {
    // The thread ended: the pointer is cleared under the lock so nothing signals this event once
    // it is gone.
    platform::CriticalSectionGuard hold(lock_);
    seekDone_ = nullptr;
    return nullptr;
  }
  OTOFrameRecord* record = TakeRecord();
  if (!record) return nullptr;
  platform::CriticalSectionGuard hold(lock_);
  void* block = nullptr;
  // A seek past the end queues nothing, so the record taken may not hold the sample; null is
  // returned then.
  if (sample >= record->first_sample &&
      sample - record->first_sample < record->header.SampleCount()) {
    block = DecodeRecord(*record, bytes);
    // E.g. first sample 4096, sample 5000 and a BlockAlign of 4 give 3616 bytes.
    if (block && offset) *offset = (sample - record->first_sample) * info_.BlockAlign();
  }
  FreeRecord(record);
  return block;
}
