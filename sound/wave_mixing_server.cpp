// Sections: life (construction, open, close); sources (add, prepare, reset, pause, volume);
// mixing (MixInto, re-weighting); timing (worker loop, timer, block turnover, positions).
#include "sound/wave_mixing_server.h"

#include <algorithm>
#include <cstring>

#include "library/core/heap.h"
#include "library/core/library_init.h"
#include "platform/clock.h"
#include "platform/debug_trace.h"
#include "platform/message_queue.h"
#include "platform/wait.h"
#include "sound/sound_texts.h"
#include "sound/wave_mixing_arithmetic.h"
#include "sound/wave_mixing_entry.h"

using platform::WAVEFORMATEX;
using platform::WAVEHDR;
namespace texts = esl::texts;

namespace {

// The mixing timer's period, and the lead used while mixing, pausing and re-weighting.
constexpr std::uint32_t kTimerLeadMs = 33;
// A newly written source starts this far ahead of the play clock.
constexpr std::uint32_t kWriteLeadMs = 66;
// A worker message whose wParam carries the finished WAVEHDR.
constexpr std::uint32_t kBufferDoneMessage = platform::WM_USER + 1;
// To the worker: wParam 1 starts the mixing timer (the output opened), 0 stops it (closed).
constexpr std::uint32_t kTimerStateMessage = platform::WM_USER + 2;

EslResult Text(const char* message) { return EslResult::FromMessage(message); }

// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
std::uint32_t RoundUp8(std::uint32_t value) { return (value + 7) & ~7u; }

}  // namespace

// ---- Life ----

EWaveMixingServer::EWaveMixingServer() : EWaveOutDevice(WorkerStart::WhenReleased) {
  ReleaseWorker();
}

EWaveMixingServer::~EWaveMixingServer() {
  // The output is closed before the worker stops, and the entries are destroyed last, from the
  // back.
  if (IsOpen()) Close();
  StopWorker();
  while (entries.GetSize() > 0) DestroyEntry(entries.GetSize() - 1);
}

void EWaveMixingServer::SetTickSource(TickSource source, void* context) {
  platform::CriticalSectionGuard guard(lock);
  tickSource = source;
  tickContext = context;
}

std::uint32_t EWaveMixingServer::Now() {
  // All tick arithmetic uses this clock; unsigned differences survive wraparound.
  return tickSource ? tickSource(tickContext) : platform::GetTickCount();
}

// Mixing writes into blocks that the output is playing, ahead of its cursor. Passing through
// the output's own lock before and after a write orders the write against the output's reads
// (the output reads under that lock), so neither side sees a half-made state.
void EWaveMixingServer::SyncWithOutput() {
  platform::MMTIME time{};
  (void)platform::waveOutGetPosition(device, &time, sizeof time);
}

// The SSE2 mixing path is taken only when bit 0x02 of the enabled processor mask is set.
bool EWaveMixingServer::UseVector() const { return (glsGetEnabledProcessorType() & 0x02) != 0; }

EslResult EWaveMixingServer::Open(std::uint32_t blockMs, std::uint32_t, std::uint32_t rate,
                                  std::uint32_t channels, std::uint32_t bits) {
  // Reopening closes the output first; the second parameter is not used.
  if (IsOpen()) Close();
  if (channels != 1 && channels != 2) return Text(texts::kInvalidChannelCount);
  if (bits != 8 && bits != 16) return Text(texts::kInvalidBitDepth);
  WAVEFORMATEX pcm{};
  pcm.wFormatTag = platform::WAVE_FORMAT_PCM;
  pcm.nChannels = static_cast<std::uint16_t>(channels);
  pcm.nSamplesPerSec = rate;
  pcm.wBitsPerSample = static_cast<std::uint16_t>(bits);
  pcm.nBlockAlign = static_cast<std::uint16_t>(channels * bits / 8);
  pcm.nAvgBytesPerSec = rate * pcm.nBlockAlign;
  platform::CriticalSectionGuard guard(lock);
  if (const EslResult opened = EWaveOutDevice::Open(&pcm); opened.Failed()) return opened;
  written = 0;
  // A block of at least 4096 frames: a zero-length block would never turn over.
  const std::uint64_t frames = std::uint64_t{blockMs} * rate / 1000 + 4095;
  // The length is rounded up to a multiple of 4096 frames and held within 4096…2^22. Example: 250
  // ms at 44100 Hz is 11025 frames; adding 4095 gives 15120, which is masked to 12288.
  blockLength = static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(frames & ~std::uint64_t{4095}, 4096, 1u << 22));
  returned[0] = returned[1] = 0;
  returnedEvent.Reset();
  (void)platform::waveOutPause(device);
  currentBlock = 0;
  const std::size_t blockBytes = std::size_t{blockLength} * pcm.nBlockAlign;
  for (int b = 0; b < 2; ++b) {
    // A fill at blockLength marks the block as wholly mixed (silence), so nothing is mixed into it
    // until OnBufferDone resets its fill.
    fill[b] = blockLength;
    mixBuffer[b] = static_cast<std::uint8_t*>(eslHeapAllocate(nullptr, blockBytes, 0));
    if (!mixBuffer[b]) {
      // Both blocks are marked returned, so the first block the output returns after Close sets
      // the event.
      returned[0] = returned[1] = 1;
      Close();
      return EslGeneralError;
    }
    std::memset(mixBuffer[b], bits == 8 ? 0x80 : 0x00, blockBytes);
    blockHeader[b] = WAVEHDR{};
    blockHeader[b].lpData = reinterpret_cast<char*>(mixBuffer[b]);
    blockHeader[b].dwBufferLength = static_cast<std::uint32_t>(blockBytes);
    blockHeader[b].dwBytesRecorded = static_cast<std::uint32_t>(blockBytes);
    (void)platform::waveOutPrepareHeader(device, &blockHeader[b], sizeof(WAVEHDR));
    (void)platform::waveOutWrite(device, &blockHeader[b], sizeof(WAVEHDR));
  }
  (void)platform::waveOutRestart(device);
  // The clock for the current block starts here.
  blockStartTick = Now();
  (void)platform::PostThreadMessage(threadId, kTimerStateMessage, 1, 0);
  return EslSuccess;
}

void EWaveMixingServer::Close() {
  {
    platform::CriticalSectionGuard guard(lock);
    if (!IsOpen()) return;
    (void)platform::waveOutReset(device);
    for (WAVEHDR& header : blockHeader) {
      (void)platform::waveOutUnprepareHeader(device, &header, sizeof(WAVEHDR));
    }
    EWaveOutDevice::Close();
    while (entries.GetSize() > 0) DestroyEntry(entries.GetSize() - 1);
    (void)platform::PostThreadMessage(threadId, kTimerStateMessage, 0, 0);
  }
  // The worker posts the returned blocks; an output that never returns them must not hang the
  // caller (the process's exit, typically).
  if (platform::WaitForSingleObject(&returnedEvent, kBlockReturnWaitMs) !=
      platform::WAIT_OBJECT_0) {
    // The wait timed out; the mix buffers are freed below all the same.
    platform::DebugTrace(texts::kBlocksNotReturnedLine);
  }
  // The lock is taken again only after the wait, because OnBufferDone needs it on the worker
  // thread to record the returned blocks.
  platform::CriticalSectionGuard guard(lock);
  returnedEvent.Reset();
  // The flags are reset for the next Open.
  returned[0] = returned[1] = 0;
  for (std::uint8_t*& buffer : mixBuffer) {
    if (buffer) eslHeapFree(nullptr, buffer);
    buffer = nullptr;
  }
}

// ---- Sources ----

EWaveMixingEntry* EWaveMixingServer::FindEntry(EWaveStreamBuffer* client) {
  for (std::size_t i = 0; i < entries.GetSize(); ++i) {
    auto* entry = static_cast<EWaveMixingEntry*>(entries.GetAt(i));
    if (entry->client == client) return entry;
  }
  return nullptr;
}

void EWaveMixingServer::DestroyEntry(std::size_t index) {
  auto* entry = static_cast<EWaveMixingEntry*>(entries.GetAt(index));
  entries.RemoveAt(index);
  delete entry;
}

std::size_t EWaveMixingServer::GetEntryCount() {
  platform::CriticalSectionGuard guard(lock);
  return entries.GetSize();
}

WAVEHDR* EWaveMixingServer::PrepareBuffer(EWaveStreamBuffer* client, void* data,
                                          std::uint32_t length) {
  platform::CriticalSectionGuard guard(lock);
  if (!IsOpen()) return nullptr;
  // The header must lie at the block's own address: AddBlock casts a header back to its block, and
  // UnprepareBuffer frees the header pointer as the block.
  auto* block = static_cast<EWaveDataBlock*>(eslHeapAllocate(nullptr, sizeof(EWaveDataBlock), 0));
  if (!block) return nullptr;
  std::memset(block, 0, sizeof(EWaveDataBlock));
  block->header.lpData = static_cast<char*>(data);
  block->header.dwBufferLength = length;
  block->header.dwBytesRecorded = length;
  block->header.dwUser = reinterpret_cast<std::uintptr_t>(client);
  // The block stays in prepared until UnprepareBuffer removes it.
  if (!prepared.Add(block)) {
    eslHeapFree(nullptr, block);
    return nullptr;
  }
  return &block->header;
}

EslResult EWaveMixingServer::UnprepareBuffer(WAVEHDR* descriptor) {
  platform::CriticalSectionGuard guard(lock);
  if (!IsOpen()) return Text(texts::kDeviceNotOpen);
  const std::intptr_t index = descriptor ? IndexOfHeader(descriptor) : -1;
  if (index < 0) return Text(texts::kUnknownBufferHandle);
  prepared.RemoveAt(static_cast<std::size_t>(index));
  eslHeapFree(nullptr, descriptor);
  return EslSuccess;
}

EslResult EWaveMixingServer::WriteBuffer(EWaveStreamBuffer* client, WAVEHDR* descriptor) {
  return AddBlock(client, descriptor, kWriteLeadMs);
}

void EWaveMixingServer::StageAndMix(EWaveMixingEntry* entry, int block, std::uint32_t offset) {
  // Only frames below fill have been mixed already; those above are left for MixInto when the
  // timer reaches them.
  if (offset >= fill[block]) return;
  const std::uint32_t count = entry->Stage(block, offset, fill[block] - offset);
  const std::uint32_t align = format->nBlockAlign;
  SyncWithOutput();
  // The frames are mixed with the client's current volumes, between two syncs with the output.
  esl::sound::MixFrames(*format, mixBuffer[block] + std::size_t{offset} * align,
                        entry->staging[block] + std::size_t{offset} * align, count,
                        {esl::sound::GainFromVolume(entry->client->volume[0]),
                         esl::sound::GainFromVolume(entry->client->volume[1])},
                        UseVector());
  SyncWithOutput();
}

EslResult EWaveMixingServer::AddBlock(EWaveStreamBuffer* client, WAVEHDR* descriptor,
                                      std::uint32_t leadMs) {
  platform::CriticalSectionGuard guard(lock);
  if (!IsOpen()) return Text(texts::kDeviceNotOpen);
  if (!descriptor) return Text(texts::kNullBufferHandle);
  auto* block = reinterpret_cast<EWaveDataBlock*>(descriptor);
  descriptor->dwUser = reinterpret_cast<std::uintptr_t>(client);
  if (EWaveMixingEntry* entry = FindEntry(client)) {
    // A known source either queues the block behind its current one or takes it as current.
    if (entry->current) {
      if (!entry->pending.Add(block)) return EslGeneralError;
    } else {
      entry->current = block;
      entry->consumed = 0;
    }
    return EslSuccess;
  }
  auto* entry = new EWaveMixingEntry(this, client);
  if (!entry) return EslGeneralError;
  if (const EslResult initialised = entry->Initialize(); initialised.Failed()) {
    delete entry;
    return initialised;
  }
  entry->current = block;
  if (!entries.Add(entry)) {
    delete entry;
    return EslGeneralError;
  }
  // A paused entry is staged later, by RestartSource.
  if (!entry->paused) {
    const std::uint32_t lead = LeadPosition(leadMs);
    // startPosition is the output frame at which the source begins; lead counts from the start of
    // the current block.
    entry->startPosition = written + lead;
    StageAndMix(entry, currentBlock, lead);
    // A lead past the block's end lands in the other block. Example: with blockLength 12288 and
    // lead 13000, the current block returns at once (13000 ≥ fill), and the other block starts at
    // 712.
    StageAndMix(entry, 1 - currentBlock, lead > blockLength ? lead - blockLength : 0);
  }
  return EslSuccess;
}

void EWaveMixingServer::HandBack(EWaveStreamBuffer* client, EWaveDataBlock* block) {
  // After this call the block is freed and must not be used.
  client->OnPlayedBuffer(&block->header, block->header.lpData, block->header.dwBufferLength);
  (void)UnprepareBuffer(&block->header);
}

std::uint32_t EWaveMixingServer::Reweigh(EWaveMixingEntry* entry, const float oldVolume[2],
                                         const float newVolume[2], bool save) {
  // Frames before the lead are treated as beyond reach, already played or about to be.
  const std::uint32_t lead = LeadPosition(kTimerLeadMs);
  const std::uint32_t align = format->nBlockAlign;
  const int blocks[2] = {currentBlock, 1 - currentBlock};
  const std::uint32_t from[2] = {
      std::max(lead, entry->stagedFrom[currentBlock]),
      std::max(lead > blockLength ? lead - blockLength : 0, entry->stagedFrom[1 - currentBlock])};
  // Saved frames go in front of the queue in playing order: current block first.
  std::uint32_t savedFrames = 0;
  // The other block is handled first and each result is prepended, so the current block's frames
  // end up at the front of queue.
  for (int i = 1; i >= 0; --i) {
    const int b = blocks[i];
    if (entry->staged[b] <= from[i]) continue;
    const std::uint32_t count = entry->staged[b] - from[i];
    const std::size_t at = std::size_t{from[i]} * align;
    esl::sound::ReweighFrames(*format, mixBuffer[b] + at, entry->staging[b] + at, count, oldVolume,
                              newVolume, UseVector());
    // If the prepend fails, the frames are still re-weighted but neither saved nor counted.
    if (save && entry->queue.Prepend(entry->staging[b] + at, count * align)) {
      savedFrames += count;
    }
  }
  return savedFrames;
}

EslResult EWaveMixingServer::Reset(EWaveStreamBuffer* client) {
  platform::CriticalSectionGuard guard(lock);
  if (!IsOpen()) return Text(texts::kDeviceNotOpen);
  for (std::size_t i = 0; i < entries.GetSize(); ++i) {
    auto* entry = static_cast<EWaveMixingEntry*>(entries.GetAt(i));
    if (entry->client != client) continue;
    // A paused entry has nothing left in the mix, since PauseSource took it out.
    if (!entry->paused) {
      const float silent[2] = {0.0f, 0.0f};
      Reweigh(entry, client->volume, silent, false);
    }
    // Blocks are handed back in the order finished, current, pending.
    for (std::size_t k = 0; k < entry->finished.GetSize(); ++k) {
      HandBack(client, static_cast<EWaveDataBlock*>(entry->finished.GetAt(k)));
    }
    entry->finished.RemoveAll();
    if (entry->current) HandBack(client, entry->current);
    entry->current = nullptr;
    for (std::size_t k = 0; k < entry->pending.GetSize(); ++k) {
      HandBack(client, static_cast<EWaveDataBlock*>(entry->pending.GetAt(k)));
    }
    entry->pending.RemoveAll();
    // The callbacks above may have changed the list; find the entry again.
    for (std::size_t k = 0; k < entries.GetSize(); ++k) {
      if (entries.GetAt(k) == entry) {
        DestroyEntry(k);
        break;
      }
    }
    // Only the first matching entry is reset.
    break;
  }
  return EslSuccess;
}

EslResult EWaveMixingServer::PauseSource(EWaveStreamBuffer* client) {
  platform::CriticalSectionGuard guard(lock);
  // The flag is stored even while closed; Initialize copies it into a later entry.
  client->paused = 1;
  if (!IsOpen()) return EslSuccess;
  EWaveMixingEntry* entry = FindEntry(client);
  if (!entry || entry->paused) return EslSuccess;
  // This is the source's own output frame at the lead.
  entry->pausePosition = written + LeadPosition(kTimerLeadMs) - entry->startPosition;
  const float silent[2] = {0.0f, 0.0f};
  const std::uint32_t saved = Reweigh(entry, client->volume, silent, true);
  // Nothing mixed is left to re-weight.
  entry->staged[0] = entry->staged[1] = 0;
  // Saved frames are delivered again by Stage from queue, so they are taken out of delivered to
  // keep block end positions in step; the min stops the count going below zero.
  entry->delivered -= std::min<std::uint64_t>(saved, entry->delivered);
  entry->paused = 1;
  return EslSuccess;
}

EslResult EWaveMixingServer::RestartSource(EWaveStreamBuffer* client) {
  platform::CriticalSectionGuard guard(lock);
  client->paused = 0;
  if (!IsOpen()) return EslSuccess;
  EWaveMixingEntry* entry = FindEntry(client);
  if (!entry || !entry->paused) return EslSuccess;
  const std::uint32_t lead = LeadPosition(kTimerLeadMs);
  // Playback resumes at pausePosition. Example: written 24576, lead 1000 and pausePosition 5000
  // give a start of 20576, and written + lead − start = 5000.
  entry->startPosition = written + lead - entry->pausePosition;
  entry->paused = 0;
  StageAndMix(entry, currentBlock, lead);
  StageAndMix(entry, 1 - currentBlock, lead > blockLength ? lead - blockLength : 0);
  return EslSuccess;
}

EslResult EWaveMixingServer::SetSourceVolume(EWaveStreamBuffer* client, const float pair[2]) {
  platform::CriticalSectionGuard guard(lock);
  if (!IsOpen()) return Text(texts::kDeviceNotOpen);
  EWaveMixingEntry* entry = FindEntry(client);
  // A paused entry has nothing mixed, so its volume is only stored.
  if (entry && !entry->paused) Reweigh(entry, client->volume, pair, false);
  client->volume[0] = pair[0];
  client->volume[1] = pair[1];
  return EslSuccess;
}

EslResult EWaveMixingServer::SetVolume(const std::uint32_t pair[2]) {
  platform::CriticalSectionGuard guard(lock);
  masterVolume[0] = std::min<std::uint32_t>(pair[0], 0xFFFF);
  masterVolume[1] = std::min<std::uint32_t>(pair[1], 0xFFFF);
  // The device volume is applied only while the output is open.
  if (IsOpen()) ApplyDeviceVolume(masterVolume[0], masterVolume[1]);
  return EslSuccess;
}

EslResult EWaveMixingServer::Pause() {
  platform::CriticalSectionGuard guard(lock);
  const EslResult result = EWaveOutDevice::Pause();
  // The pause tick is kept so that Restart can shift the block clock.
  if (result.Succeeded()) pauseTick = Now();
  return result;
}

EslResult EWaveMixingServer::Restart() {
  platform::CriticalSectionGuard guard(lock);
  const EslResult result = EWaveOutDevice::Restart();
  // The block clock moves forward by the paused span, so leads and positions do not count it.
  if (result.Succeeded()) blockStartTick += Now() - pauseTick;
  return result;
}

// ---- Mixing ----

void EWaveMixingServer::MixInto(int block, std::int64_t count) {
  if (!IsOpen()) return;
  // The count is clipped to the block's end.
  if (fill[block] + count > blockLength) count = std::int64_t{blockLength} - fill[block];
  if (count <= 0) return;
  const std::uint32_t align = format->nBlockAlign;
  const std::uint32_t offset = fill[block];
  SyncWithOutput();
  // The region is cleared to silence, and then each entry adds its frames.
  std::memset(mixBuffer[block] + std::size_t{offset} * align,
              format->wBitsPerSample == 8 ? 0x80 : 0x00, static_cast<std::size_t>(count) * align);
  // The loop runs backwards, so destroying the entry at i leaves the entries not yet visited where
  // they are.
  for (std::size_t i = entries.GetSize(); i-- > 0;) {
    if (i >= entries.GetSize()) continue;  // a source's callback removed entries meanwhile
    auto* entry = static_cast<EWaveMixingEntry*>(entries.GetAt(i));
    EWaveStreamBuffer* client = entry->client;
    if (!entry->paused) {
      const std::uint32_t staged = entry->Stage(block, offset, static_cast<std::uint32_t>(count));
      esl::sound::MixFrames(*format, mixBuffer[block] + std::size_t{offset} * align,
                            entry->staging[block] + std::size_t{offset} * align, staged,
                            {esl::sound::GainFromVolume(client->volume[0]),
                             esl::sound::GainFromVolume(client->volume[1])},
                            UseVector());
    }
    const std::uint64_t position = GetPosition(client);
    // A block takes two calls: the first marks it played once the position reaches its end, and a
    // later call hands it back.
    for (std::size_t k = 0; k < entry->finished.GetSize();) {
      auto* done = static_cast<EWaveDataBlock*>(entry->finished.GetAt(k));
      if (done->played) {
        entry->finished.RemoveAt(k);
        HandBack(client, done);
        continue;
      }
      if (done->endPosition <= position) done->played = 1;
      ++k;
    }
    // An entry with nothing current, finished or buffered is destroyed; it is searched for again
    // because callbacks may have moved it.
    if (!entry->current && entry->finished.GetSize() == 0 && entry->queue.Size() == 0 &&
        entry->acmOutput.Size() == 0) {
      for (std::size_t k = 0; k < entries.GetSize(); ++k) {
        if (entries.GetAt(k) == entry) {
          DestroyEntry(k);
          break;
        }
      }
    }
  }
  SyncWithOutput();
  // fill advances only after every entry has been mixed.
  fill[block] += static_cast<std::uint32_t>(count);
}

// ---- Timing ----

std::uint32_t EWaveMixingServer::ThreadProc() {
  (void)platform::SetCurrentThreadPriority(platform::ThreadPriority::Highest);
  platform::Message message;
  while (platform::GetMessage(&message)) {
    // Window messages are ignored.
    if (message.window) continue;
    if (message.message == platform::WM_TIMER) {
      OnTimer();
    } else if (message.message == kBufferDoneMessage) {
      OnBufferDone(reinterpret_cast<WAVEHDR*>(message.wParam));
    } else if (message.message == kTimerStateMessage) {
      // The timer runs only while the output is open: a server whose device failed to open (no
      // sound card) would otherwise wake 30 times a second for nothing.
      if (message.wParam && !timerId) {
        timerId = platform::SetTimer(kTimerLeadMs);
      } else if (!message.wParam && timerId) {
        (void)platform::KillTimer(timerId);
        timerId = 0;
      }
    }
  }
  if (timerId) (void)platform::KillTimer(timerId);
  return 0;
}

std::uint32_t EWaveMixingServer::LeadPosition(std::uint32_t ms) {
  platform::CriticalSectionGuard guard(lock);
  if (!IsOpen()) return 0;
  // Unsigned arithmetic survives wraparound of the tick count.
  const std::uint32_t elapsed = Now() + ms - blockStartTick;
  const std::uint64_t frames = std::uint64_t{elapsed} * format->nSamplesPerSec / 1000;
  if (frames == 0) return 0;
  // The result is rounded up to a multiple of 8 and capped at a multiple of 8. Example: 20 ms
  // elapsed plus the 33 ms lead at 44100 Hz is 2337 frames, which rounds to 2344.
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>((frames + 7) & ~std::uint64_t{7}, 0xFFFFFFF8u));
}

void EWaveMixingServer::OnTimer() {
  platform::CriticalSectionGuard guard(lock);
  if (!IsOpen()) return;
  // Fills the rest of the block now playing.
  MixInto(currentBlock, std::int64_t{blockLength} - fill[currentBlock]);
  const int other = 1 - currentBlock;
  // The other block is mixed up to the lead, capped at the block length.
  const std::uint32_t target = std::min(blockLength, RoundUp8(LeadPosition(kTimerLeadMs)));
  MixInto(other, std::int64_t{target} - fill[other]);
}

void EWaveMixingServer::OnBufferDone(WAVEHDR* header) {
  platform::CriticalSectionGuard guard(lock);
  int done;
  if (header == &blockHeader[0]) {
    done = 0;
  } else if (header == &blockHeader[1]) {
    done = 1;
  } else {
    // The header is not one of the mixing blocks, so it is ignored.
    return;
  }
  // The other block is now the one playing.
  currentBlock = 1 - done;
  // The returned block will be mixed again from frame 0, so nothing staged in it counts any more.
  fill[done] = 0;
  for (std::size_t i = 0; i < entries.GetSize(); ++i) {
    auto* entry = static_cast<EWaveMixingEntry*>(entries.GetAt(i));
    entry->staged[done] = 0;
    entry->stagedFrom[done] = 0;
  }
  // While closed, the return is only recorded; the event is set once both blocks are back.
  if (!IsOpen()) {
    returned[done] = 1;
    if (returned[0] && returned[1]) returnedEvent.Set();
    return;
  }
  // Mixing of the playing block is finished before the returned block is queued again.
  MixInto(currentBlock, std::int64_t{blockLength} - fill[currentBlock]);
  if (platform::waveOutUnprepareHeader(device, header, sizeof(WAVEHDR)) !=
      platform::MMSYSERR_NOERROR) {
    // If unprepare fails, the header is rebuilt with its data and lengths and its other fields
    // cleared.
    const WAVEHDR fresh{
        header->lpData, header->dwBufferLength, header->dwBytesRecorded, 0, 0, 0, nullptr, 0};
    *header = fresh;
  }
  (void)platform::waveOutPrepareHeader(device, header, sizeof(WAVEHDR));
  (void)platform::waveOutWrite(device, header, sizeof(WAVEHDR));
  // written is the count of output frames before the start of the playing block: 0 at Open, and
  // blockLength after the first turnover.
  written += blockLength;
  // The block clock takes the handled message's time, unless a tick source is set.
  blockStartTick = tickSource ? Now() : platform::GetMessageTime();
  // Pre-mixes the re-queued block as far as the lead.
  MixInto(done, std::min(blockLength, RoundUp8(LeadPosition(kTimerLeadMs))));
}

std::uint64_t EWaveMixingServer::GetPosition(EWaveStreamBuffer* client) {
  platform::CriticalSectionGuard guard(lock);
  if (!IsOpen()) return 0;
  EWaveMixingEntry* entry = FindEntry(client);
  if (!entry) return 0;
  std::uint64_t position;
  if (entry->paused) {
    // The position holds still while paused.
    position = entry->pausePosition;
  } else {
    // The play cursor estimated from the clock, held within the block now playing: it never
    // runs past what the output has been given, and needs no block turnover to move on (so a
    // sound's end is told within one mixing tick rather than up to a block late).
    const std::uint64_t inBlock = std::min<std::uint64_t>(
        std::uint64_t{Now() - blockStartTick} * format->nSamplesPerSec / 1000, blockLength);
    // Example: written 24576, 3000 frames into the block and startPosition 20000 give 7576 output
    // frames.
    const std::int64_t p = static_cast<std::int64_t>(inBlock + written) -
                           static_cast<std::int64_t>(entry->startPosition);
    // A negative value means the source starts ahead of the cursor.
    position = p < 0 ? 0 : static_cast<std::uint64_t>(p);
  }
  // The position is rescaled to the client's rate: 7576 frames at 44100 Hz become 3788 at 22050
  // Hz.
  return position * entry->clientFormat.nSamplesPerSec / format->nSamplesPerSec;
}
