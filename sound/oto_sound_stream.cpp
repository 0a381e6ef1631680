/*
 * Plays an OTO file either by streaming decoded blocks to the server or, in mode 2, by decoding
 * everything at open and handing it to the base wave sound. While streaming, each block the player
 * yields is copied to the heap by LendCopy and kept in lent_, sorted by address; OnPlayedBuffer
 * finds and frees each copy as the server returns it and signals allReturned_ when the list
 * empties. playerLock_ keeps the player's block calls one at a time, while soundLock guards
 * playing, loop, loopStart_ and lent_. Open must succeed before PlayEx streams.
 */
#include "sound/oto_sound_stream.h"

#include <algorithm>
#include <cstring>

#include "library/core/heap.h"
#include "library/files/evi_description_tags.h"
#include "sound/oto_texts.h"
#include "sound/sound_texts.h"
#include "sound/wave_mixing_server.h"

namespace {

EslResult Text(const char* message) { return EslResult::FromMessage(message); }

}  // namespace

OTOSoundStream::~OTOSoundStream() { Close(); }

EslResult OTOSoundStream::Open(ESLFileObject* file, std::uint32_t mode) {
  (void)Stop();
  // Closing first means a reopen never keeps the previous memory copy or the old player.
  Close();
  ESLFileObject* source = file;
  // With any nonzero mode and a file, the whole file is copied into a memory file and the player
  // reads that copy instead.
  if (mode != 0 && file) {
    const std::uint32_t length = file->GetLength();
    memoryCopy_ = new EMemoryFile;
    if (!memoryCopy_ || memoryCopy_->Create(length).Failed() ||
        file->Seek(0, SeekOrigin::Begin) != 0) {
      Close();
      return Text(esl::texts::kOtoFileOpenFailed);
    }
    std::uint8_t chunk[16384];
    // Reads in 16 KiB chunks; a read of zero bytes before length is reached counts as failure, so
    // a file shorter than GetLength reports an error instead of looping forever.
    for (std::uint32_t done = 0; done < length;) {
      const std::uint32_t got =
          file->Read(chunk, std::min<std::uint32_t>(sizeof chunk, length - done));
      if (got == 0 || memoryCopy_->Write(chunk, got) != got) {
        Close();
        return Text(esl::texts::kOtoFileOpenFailed);
      }
      done += got;
    }
    (void)memoryCopy_->Seek(0, SeekOrigin::Begin);
    source = memoryCopy_;
  }
  if (player_.Open(source, 0).Failed()) {
    Close();
    return Text(esl::texts::kOtoFileOpenFailed);
  }
  loopStart_ = 0;
  // The loop start is sample 0 unless the file has a description that parses, whose rewind point
  // is then used.
  if (player_.GetFile().found & kEviFoundDescription) {
    EVIDescriptionTags tags;
    if (tags.Parse(player_.GetFile().description)) {
      loopStart_ = static_cast<std::uint32_t>(tags.GetRewindPoint());
    }
  }
  const OTOSoundInfo& info = player_.GetInfo();
  totalSamples_ = info.total_sample_count;
  // Plain PCM built from the stream info; for 2 channels of 16 bits at 44100 Hz, BlockAlign is 4
  // and nAvgBytesPerSec is 176400.
  platform::WAVEFORMATEX pcm{};
  pcm.wFormatTag = platform::WAVE_FORMAT_PCM;
  pcm.nChannels = static_cast<std::uint16_t>(info.channel_count);
  pcm.nSamplesPerSec = info.samples_per_second;
  pcm.nBlockAlign = static_cast<std::uint16_t>(info.BlockAlign());
  pcm.nAvgBytesPerSec = info.samples_per_second * info.BlockAlign();
  pcm.wBitsPerSample = static_cast<std::uint16_t>(info.bits_per_sample);
  {
    platform::CriticalSectionGuard guard(soundLock);
    if (!SetFormat(&pcm)) {
      Close();
      return Text(esl::texts::kOtoFileOpenFailed);
    }
  }
  // Mode 2 closes the player after decoding and leaves streaming_ false, so PlayEx, GetNextBuffer
  // and Stop fall through to EWaveSound.
  if (mode == 2) {
    const EslResult whole = DecodeWhole();
    player_.Close();
    if (whole.Failed()) {
      Close();
      return whole;
    }
    return EslSuccess;
  }
  streaming_ = true;
  return EslSuccess;
}

EslResult OTOSoundStream::DecodeWhole() {
  const OTOSoundInfo& info = player_.GetInfo();
  // Byte count in 64 bits so the product cannot overflow; an empty stream or one of 2^28 bytes
  // (256 MiB) or more is refused before allocating.
  const std::uint64_t total = std::uint64_t{info.total_sample_count} * info.BlockAlign();
  if (total == 0 || total >= (1u << 28)) return Text(esl::texts::kOtoFileOpenFailed);
  auto* whole = static_cast<std::uint8_t*>(eslHeapAllocate(nullptr, total, 0));
  if (!whole) return Text(esl::texts::kOtoFileOpenFailed);
  std::uint64_t filled = 0;
  std::uint32_t bytes = 0;
  std::uint32_t offset = 0;
  // Starts at sample 0 and appends each block from its offset on, capping the last copy at total;
  // each block is freed right after it is copied.
  void* block = player_.GetBlockAt(0, &bytes, &offset);
  while (block && filled < total) {
    const std::uint64_t copy = std::min<std::uint64_t>(bytes - offset, total - filled);
    std::memcpy(whole + filled, static_cast<std::uint8_t*>(block) + offset, copy);
    filled += copy;
    player_.FreeBuffer(block);
    block = nullptr;
    offset = 0;
    // The loop stops once total is filled, or when the player reaches the end or yields no block;
    // a short stream leaves filled below total and the call fails.
    if (filled < total && !player_.IsEndOfStream()) block = player_.GetNextBlock(&bytes);
  }
  player_.FreeBuffer(block);
  EslResult result = Text(esl::texts::kOtoFileOpenFailed);
  if (filled == total) {
    platform::WAVEFORMATEX pcm = *GetFormat();
    result = SetWaveData(&pcm, whole, static_cast<std::uint32_t>(total));
  }
  (void)eslHeapFree(nullptr, whole);
  return result;
}

void OTOSoundStream::Close() {
  (void)Stop();
  {
    // The player is closed under playerLock_ so it cannot shut down in the middle of a block call
    // from the server's thread.
    platform::CriticalSectionGuard hold(playerLock_);
    player_.Close();
  }
  delete memoryCopy_;
  memoryCopy_ = nullptr;
  streaming_ = false;
  totalSamples_ = 0;
  Release();
}

std::uint8_t* OTOSoundStream::LendCopy(void* block, std::uint32_t bytes, std::uint32_t offset,
                                       std::uint32_t* length) {
  // A missing block or an offset at or past its end lends nothing, and the block is still freed.
  if (!block || offset >= bytes) {
    player_.FreeBuffer(block);
    return nullptr;
  }
  *length = bytes - offset;
  auto* copy = static_cast<std::uint8_t*>(eslHeapAllocate(nullptr, *length, 0));
  if (copy) std::memcpy(copy, static_cast<std::uint8_t*>(block) + offset, *length);
  player_.FreeBuffer(block);
  if (!copy) return nullptr;
  platform::CriticalSectionGuard guard(soundLock);
  std::size_t at = 0;
  while (at < lent_.GetSize() && lent_.GetAt(at) < static_cast<void*>(copy)) ++at;
  if (!lent_.InsertAt(at, copy)) {
    (void)eslHeapFree(nullptr, copy);
    return nullptr;
  }
  // Resetting allReturned_ makes Stop's wait last until this copy comes back.
  allReturned_.Reset();
  return copy;
}

EslResult OTOSoundStream::PlayEx(std::int64_t startSample, bool loopFlag, platform::Event* event,
                                 std::uint32_t leadMs, std::int64_t newLoopStart) {
  // Without streaming (mode 2, or before Open) the base class plays the decoded data.
  if (!streaming_) return EWaveSound::PlayEx(startSample, loopFlag, event, leadMs, newLoopStart);
  if (!server) return Text(esl::texts::kDeviceNotOpen);
  if (playing) (void)server->Reset(this);
  // The volume goes to the server outside the sound's lock (the server calls in with its own).
  (void)SetSoundVolume(volume[0], volume[1]);
  {
    platform::CriticalSectionGuard guard(soundLock);
    playing = 0;
    loop = loopFlag ? 1 : 0;
    endEvent = event;
    // Any negative loop start other than -1 becomes 0.
    if (newLoopStart != -1)
      loopStart_ = static_cast<std::uint32_t>(std::max<std::int64_t>(newLoopStart, 0));
  }
  std::uint8_t* copy = nullptr;
  std::uint32_t length = 0;
  {
    platform::CriticalSectionGuard hold(playerLock_);
    std::uint32_t bytes = 0;
    std::uint32_t offset = 0;
    // The start is clamped into the player's 32-bit sample range, so -5 starts at sample 0.
    const auto start =
        static_cast<std::uint32_t>(std::clamp<std::int64_t>(startSample, 0, 0xFFFFFFFF));
    void* block = player_.GetBlockAt(start, &bytes, &offset);
    copy = LendCopy(block, bytes, offset, &length);
  }
  if (!copy) return Text(esl::texts::kSoundDataUnavailable);
  {
    // Playing before the server has the block: it may ask for the next one at once.
    platform::CriticalSectionGuard guard(soundLock);
    playing = 1;
  }
  platform::WAVEHDR* descriptor = server->PrepareBuffer(this, copy, length);
  EslResult result = EslGeneralError;
  if (descriptor) {
    // Only a mixing server receives leadMs with the block; other servers get a plain write.
    if (server->IsKindOf("EWaveMixingServer")) {
      result = static_cast<EWaveMixingServer*>(server)->AddBlock(this, descriptor, leadMs);
    } else {
      result = server->WriteBuffer(this, descriptor);
    }
  }
  // On failure playing is cleared and the copy goes through OnPlayedBuffer, which removes and
  // frees it as if the server had returned it; with playing already 0 no end is reported.
  if (result.Failed()) {
    {
      platform::CriticalSectionGuard guard(soundLock);
      playing = 0;
    }
    if (descriptor) (void)server->UnprepareBuffer(descriptor);
    OnPlayedBuffer(nullptr, copy, length);
  }
  return result;
}

platform::WAVEHDR* OTOSoundStream::GetNextBuffer(EWaveOutDevice* device) {
  if (!streaming_) return EWaveSound::GetNextBuffer(device);
  // A stopped stream lends nothing more, so after Stop the server runs dry.
  if (!device || !playing) return nullptr;
  std::uint8_t* copy = nullptr;
  std::uint32_t length = 0;
  {
    platform::CriticalSectionGuard hold(playerLock_);
    std::uint32_t bytes = 0;
    std::uint32_t offset = 0;
    void* block = nullptr;
    // At the end a looping stream seeks to loopStart_, and the offset makes the copy begin exactly
    // at that sample.
    if (player_.IsEndOfStream()) {
      if (!loop) return nullptr;
      block = player_.GetBlockAt(loopStart_, &bytes, &offset);
    } else {
      block = player_.GetNextBlock(&bytes);
    }
    copy = LendCopy(block, bytes, offset, &length);
  }
  return copy ? device->PrepareBuffer(this, copy, length) : nullptr;
}

void OTOSoundStream::OnPlayedBuffer(platform::WAVEHDR* header, void* played, std::uint32_t length) {
  bool ours = false;
  bool ended = false;
  {
    platform::CriticalSectionGuard guard(soundLock);
    // Binary search for the first position whose address is not below played, in the list LendCopy
    // keeps sorted.
    std::size_t low = 0;
    std::size_t high = lent_.GetSize();
    while (low < high) {
      const std::size_t middle = (low + high) / 2;
      if (lent_.GetAt(middle) < played) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    // Only a copy found in lent_ is freed here; any other buffer goes to EWaveSound.
    if (low < lent_.GetSize() && lent_.GetAt(low) == played) {
      ours = true;
      lent_.RemoveAt(low);
      (void)eslHeapFree(nullptr, played);
      if (lent_.GetSize() == 0) {
        allReturned_.Set();
        // An end is reported only when the last copy returns while a non-looping stream is still
        // playing, so a Stop, which clears playing first, fires no end.
        ended = !loop && playing;
      }
    }
  }
  // The last copy of a stream that does not loop ends it as a wave sound ends.
  if (!ours || ended) EWaveSound::OnPlayedBuffer(header, played, length);
}

EslResult OTOSoundStream::Stop() {
  if (!streaming_) return EWaveSound::Stop();
  {
    platform::CriticalSectionGuard guard(soundLock);
    if (!playing && lent_.GetSize() == 0) return EslSuccess;
    // Clearing playing before the reset keeps GetNextBuffer from lending more and keeps
    // OnPlayedBuffer from reporting an end.
    playing = 0;
  }
  const EslResult result = server ? server->Reset(this) : EslSuccess;
  (void)platform::WaitForSingleObject(&allReturned_, 1000);
  platform::CriticalSectionGuard guard(soundLock);
  paused = 0;
  return result;
}
