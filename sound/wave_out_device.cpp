/*
 * Wraps one platform wave-out device for sources that lend their own data. The constructor starts
 * a worker thread that waits at its gate until ReleaseWorker. The device's done notices are posted
 * to that worker, and its message loop feeds them to OnBufferDone. OnBufferDone writes the
 * source's next header and then reports the played one. A non-null format marks the device as
 * open. The lock guards the format, the device handle, the prepared-header list and the volumes,
 * and it is held while sources are called.
 */
#include "sound/wave_out_device.h"

#include <cstdio>
#include <cstring>

#include "library/core/heap.h"
#include "library/core/library_init.h"
#include "platform/debug_trace.h"
#include "platform/message_queue.h"
#include "platform/wait.h"
#include "sound/sound_texts.h"

using platform::WAVEFORMATEX;
using platform::WAVEHDR;
namespace texts = esl::texts;

namespace {

// Posted to the worker for each finished header; the header pointer travels in wParam.
constexpr std::uint32_t kBufferDoneMessage = platform::WM_USER + 1;
// How long StopWorker waits for the worker to end after posting WM_QUIT.
constexpr std::uint32_t kWorkerEndWaitMs = 3000;

EslResult Text(const char* message) { return EslResult::FromMessage(message); }

}  // namespace

// With any other WorkerStart, the worker waits at its gate until ReleaseWorker is called, so
// ThreadProc cannot run early.
EWaveOutDevice::EWaveOutDevice() : EWaveOutDevice(WorkerStart::Now) {}

EWaveOutDevice::EWaveOutDevice(WorkerStart start) {
  // If the thread does not start, threadId keeps its default, and Open hands that to the device as
  // the callback target.
  thread = platform::Thread::Start(WorkerStartRoutine, this);
  if (thread) threadId = thread->Id();
  if (start == WorkerStart::Now) ReleaseWorker();
}

EWaveOutDevice::~EWaveOutDevice() {
  // The device is closed while the worker still runs. Done notices posted by the reset find their
  // headers gone from the prepared list and are dropped.
  Close();
  StopWorker();
}

void EWaveOutDevice::StopWorker() {
  // Makes repeated calls harmless; only the first one posts WM_QUIT and waits.
  if (workerStopped) return;
  workerStopped = true;
  if (!thread) return;
  ReleaseWorker();  // a worker still held at its gate must get to its loop to see WM_QUIT
  (void)platform::PostThreadMessage(threadId, platform::WM_QUIT, 0, 0);
  (void)platform::WaitForSingleObject(thread.get(), kWorkerEndWaitMs);
}

// Blocks on workerGate with no time limit, then brackets ThreadProc with the library's task setup
// and teardown; ThreadProc's result becomes the thread's exit code.
std::uint32_t EWaveOutDevice::WorkerStartRoutine(void* parameter) {
  auto* self = static_cast<EWaveOutDevice*>(parameter);
  (void)platform::WaitForSingleObject(&self->workerGate, platform::INFINITE);
  glsInitializeTask();
  const std::uint32_t result = self->ThreadProc();
  glsCloseTask();
  return result;
}

void EWaveOutDevice::WaveOutCallback(platform::HWAVEOUT, std::uint32_t message,
                                     std::uintptr_t instance, std::uintptr_t param1,
                                     std::uintptr_t param2) {
  // Only WOM_DONE is forwarded. The work moves to the worker thread, which takes the lock, instead
  // of running inside the device's callback.
  if (message != platform::WOM_DONE) return;
  (void)platform::PostThreadMessage(static_cast<platform::ThreadId>(instance), kBufferDoneMessage,
                                    param1, static_cast<platform::LParam>(param2));
}

std::uint32_t EWaveOutDevice::ThreadProc() {
  platform::Message message;
  // GetMessage returns false on WM_QUIT, which ends the loop and the thread.
  while (platform::GetMessage(&message)) {
    // Only thread messages (no window) carrying the done id are handled; all others are consumed
    // and ignored.
    if (!message.window && message.message == kBufferDoneMessage) {
      OnBufferDone(reinterpret_cast<WAVEHDR*>(message.wParam));
    }
  }
  return 0;
}

EslResult EWaveOutDevice::Open(const WAVEFORMATEX* newFormat) {
  // Reopening always drops the previous device first, even when the new format is null.
  Close();
  if (!newFormat) return EslInvalidParameter;
  // A PCM format is copied as the fixed 18-byte structure; any other tag also carries cbSize extra
  // bytes.
  const std::uint32_t length =
      newFormat->wFormatTag == platform::WAVE_FORMAT_PCM ? 18 : 18 + newFormat->cbSize;
  auto* copy = static_cast<WAVEFORMATEX*>(eslHeapAllocate(nullptr, length, 0));
  if (!copy) return EslGeneralError;
  std::memcpy(copy, newFormat, length);
  platform::CriticalSectionGuard guard(lock);
  platform::HWAVEOUT opened = nullptr;
  // Passing threadId as the instance routes this device's done notices to its own worker.
  if (platform::waveOutOpen(&opened, platform::WAVE_MAPPER, copy, WaveOutCallback, threadId,
                            platform::CALLBACK_FUNCTION) != platform::MMSYSERR_NOERROR) {
    eslHeapFree(nullptr, copy);
    return Text(texts::kDeviceOpenFailed);
  }
  // Set only after the device opened, so every other method sees the device as closed after a
  // failure.
  format = copy;
  device = opened;
  std::uint32_t word = 0;
  // The device's own volume is kept so Close can restore it; the low word is left and the high
  // word is right. For example, 0x8000FFFF gives left 0xFFFF and right 0x8000.
  if (platform::waveOutGetVolume(device, &word) == platform::MMSYSERR_NOERROR) {
    savedVolume[0] = word & 0xFFFF;
    savedVolume[1] = word >> 16;
    // A left master of 0xFFFFFFFF counts as unset and adopts the device's volume; otherwise the
    // remembered master pair is applied to the new device.
    if (masterVolume[0] == 0xFFFFFFFF) {
      masterVolume[0] = savedVolume[0];
      masterVolume[1] = savedVolume[1];
    } else {
      (void)platform::waveOutSetVolume(device,
                                       (masterVolume[0] & 0xFFFF) | (masterVolume[1] << 16));
    }
  }
  return EslSuccess;
}

void EWaveOutDevice::Close() {
  platform::CriticalSectionGuard guard(lock);
  if (!format) return;
  (void)platform::waveOutReset(device);
  (void)platform::waveOutSetVolume(device, (savedVolume[0] & 0xFFFF) | (savedVolume[1] << 16));
  // Drains from the end of the list, tracing each header still held by a source with its address
  // cut to 32 bits.
  while (prepared.GetSize() > 0) {
    auto* header = static_cast<WAVEHDR*>(prepared.GetAt(prepared.GetSize() - 1));
    char line[160];
    std::snprintf(line, sizeof line, texts::kUnreleasedBufferLine,
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(header)));
    platform::DebugTrace(line);
    // On success UnprepareBuffer removes the entry itself.
    if (UnprepareBuffer(header).Failed()) {
      prepared.RemoveAt(prepared.GetSize() - 1);  // never loop on a header that will not go
    }
  }
  // A close failure is only traced; the state is cleared regardless.
  if (platform::waveOutClose(device) != platform::MMSYSERR_NOERROR) {
    platform::DebugTrace(texts::kDeviceCloseFailedLine);
  }
  device = nullptr;
  eslHeapFree(nullptr, format);
  format = nullptr;
}

WAVEHDR* EWaveOutDevice::PrepareBuffer(EWaveStreamBuffer* client, void* data,
                                       std::uint32_t length) {
  platform::CriticalSectionGuard guard(lock);
  if (!format) {
    platform::DebugTrace(texts::kDeviceNotOpenLine);
    return nullptr;
  }
  // The descriptor comes from the library heap and is zeroed. dwUser carries the client, which
  // OnBufferDone and SetVolume read back.
  auto* header = static_cast<WAVEHDR*>(eslHeapAllocate(nullptr, sizeof(WAVEHDR), 0));
  if (!header) return nullptr;
  std::memset(header, 0, sizeof(WAVEHDR));
  header->lpData = static_cast<char*>(data);
  header->dwBufferLength = length;
  header->dwBytesRecorded = length;
  header->dwUser = reinterpret_cast<std::uintptr_t>(client);
  // A failed prepare is only traced; the header is still listed and returned.
  if (platform::waveOutPrepareHeader(device, header, sizeof(WAVEHDR)) !=
      platform::MMSYSERR_NOERROR) {
    platform::DebugTrace(texts::kPrepareHeaderFailedLine);
  }
  if (!prepared.Add(header)) {
    eslHeapFree(nullptr, header);
    return nullptr;
  }
  return header;
}

std::intptr_t EWaveOutDevice::IndexOfHeader(WAVEHDR* header) {
  // Searches from the newest entry and returns -1 when the header is absent.
  for (std::size_t i = prepared.GetSize(); i-- > 0;) {
    if (prepared.GetAt(i) == header) return static_cast<std::intptr_t>(i);
  }
  return -1;
}

EslResult EWaveOutDevice::UnprepareBuffer(WAVEHDR* header) {
  platform::CriticalSectionGuard guard(lock);
  if (!format) {
    platform::DebugTrace(texts::kDeviceNotOpenLine);
    return Text(texts::kDeviceNotOpen);
  }
  const std::intptr_t index = IndexOfHeader(header);
  if (index < 0) {
    platform::DebugTrace(texts::kInvalidBufferHandleLine);
    return Text(texts::kInvalidBufferHandle);
  }
  if (platform::waveOutUnprepareHeader(device, header, sizeof(WAVEHDR)) !=
      platform::MMSYSERR_NOERROR) {
    platform::DebugTrace(texts::kUnprepareHeaderFailedLine);
  }
  // The header is removed and freed even if the device refused to unprepare it.
  prepared.RemoveAt(static_cast<std::size_t>(index));
  eslHeapFree(nullptr, header);
  return EslSuccess;
}

// Stamps and writes the header, then asks the client for one more and writes that too. This keeps
// two headers queued, and each done notice then adds one. A null client writes only the given
// header.
EslResult EWaveOutDevice::WriteBuffer(EWaveStreamBuffer* client, WAVEHDR* header) {
  platform::CriticalSectionGuard guard(lock);
  if (!format) return Text(texts::kDeviceNotOpen);
  if (!header) return Text(texts::kInvalidBufferHandle);
  header->dwUser = reinterpret_cast<std::uintptr_t>(client);
  (void)platform::waveOutWrite(device, header, sizeof(WAVEHDR));
  if (client) {
    if (WAVEHDR* next = client->GetNextBuffer(this)) {
      next->dwUser = reinterpret_cast<std::uintptr_t>(client);
      (void)platform::waveOutWrite(device, next, sizeof(WAVEHDR));
    }
  }
  return EslSuccess;
}

// The client is ignored; the whole device is reset.
EslResult EWaveOutDevice::Reset(EWaveStreamBuffer*) {
  platform::CriticalSectionGuard guard(lock);
  if (!format) return Text(texts::kDeviceNotOpen);
  (void)platform::waveOutReset(device);
  return EslSuccess;
}

EslResult EWaveOutDevice::PauseSource(EWaveStreamBuffer* client) {
  // Only the client's flag is per-source; the pause itself stops the whole device.
  if (client) client->paused = 1;
  return Pause();
}

EslResult EWaveOutDevice::RestartSource(EWaveStreamBuffer* client) {
  if (client) client->paused = 0;
  return Restart();
}

EslResult EWaveOutDevice::Pause() {
  platform::CriticalSectionGuard guard(lock);
  if (!format) return Text(texts::kDeviceNotOpen);
  return platform::waveOutPause(device) == platform::MMSYSERR_NOERROR ? EslSuccess
                                                                      : EslGeneralError;
}

EslResult EWaveOutDevice::Restart() {
  platform::CriticalSectionGuard guard(lock);
  if (!format) return Text(texts::kDeviceNotOpen);
  return platform::waveOutRestart(device) == platform::MMSYSERR_NOERROR ? EslSuccess
                                                                        : EslGeneralError;
}

// Device position in samples, or 0 when closed or when the query fails.
std::uint64_t EWaveOutDevice::GetPosition(EWaveStreamBuffer*) {
  platform::CriticalSectionGuard guard(lock);
  if (!format) return 0;
  platform::MMTIME time{};
  time.wType = platform::TIME_SAMPLES;
  if (platform::waveOutGetPosition(device, &time, sizeof time) != platform::MMSYSERR_NOERROR) {
    return 0;
  }
  return time.u.sample;
}

EslResult EWaveOutDevice::GetVolume(std::uint32_t pair[2]) {
  platform::CriticalSectionGuard guard(lock);
  pair[0] = masterVolume[0];
  pair[1] = masterVolume[1];
  return EslSuccess;
}

// Each channel is clamped to 16 bits and packed left-low, right-high, so 0x1FFFF becomes 0xFFFF.
void EWaveOutDevice::ApplyDeviceVolume(std::uint32_t left, std::uint32_t right) {
  if (left > 0xFFFF) left = 0xFFFF;
  if (right > 0xFFFF) right = 0xFFFF;
  (void)platform::waveOutSetVolume(device, left | (right << 16));
}

// The master pair is stored even while closed, so the next Open applies it.
EslResult EWaveOutDevice::SetVolume(const std::uint32_t pair[2]) {
  platform::CriticalSectionGuard guard(lock);
  masterVolume[0] = pair[0];
  masterVolume[1] = pair[1];
  if (!format) return EslSuccess;
  // With any header prepared, the first header's client's own pair scales the master, so the
  // device gets master × source rather than the bare master.
  if (prepared.GetSize() > 0) {
    auto* first = static_cast<WAVEHDR*>(prepared.GetAt(0));
    if (auto* client = reinterpret_cast<EWaveStreamBuffer*>(first->dwUser)) {
      const float own[2] = {client->volume[0], client->volume[1]};
      return SetSourceVolume(client, own);
    }
  }
  ApplyDeviceVolume(masterVolume[0], masterVolume[1]);
  return EslSuccess;
}

EslResult EWaveOutDevice::GetSourceVolume(EWaveStreamBuffer* client, float pair[2]) {
  platform::CriticalSectionGuard guard(lock);
  pair[0] = client->volume[0];
  pair[1] = client->volume[1];
  return EslSuccess;
}

namespace {

// master × source, truncated toward zero, made positive.
std::uint32_t ScaledVolume(std::uint32_t master, float source) {
  // For example, master 0xFFFF and source 0.5 give 32767.5, which truncates to 32767. A negative
  // source gives the same magnitude.
  const float product = static_cast<float>(master) * source;
  // NaN compares unequal to itself and maps to 0.
  if (!(product == product)) return 0;
  const float magnitude = product < 0 ? -product : product;
  // Products at or above 2^32−1 are capped before the cast.
  return magnitude >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<std::uint32_t>(magnitude);
}

}  // namespace

EslResult EWaveOutDevice::SetSourceVolume(EWaveStreamBuffer* client, const float pair[2]) {
  platform::CriticalSectionGuard guard(lock);
  client->volume[0] = pair[0];
  client->volume[1] = pair[1];
  // While closed, the pair is only stored; on an open device ApplyDeviceVolume clamps each scaled
  // value to 0xFFFF.
  if (format) {
    ApplyDeviceVolume(ScaledVolume(masterVolume[0], pair[0]),
                      ScaledVolume(masterVolume[1], pair[1]));
  }
  return EslSuccess;
}

void EWaveOutDevice::OnBufferDone(WAVEHDR* header) {
  platform::CriticalSectionGuard guard(lock);
  // Headers no longer prepared, as after Close, or with no client are dropped.
  if (IndexOfHeader(header) < 0 || header->dwUser == 0) return;
  auto* client = reinterpret_cast<EWaveStreamBuffer*>(header->dwUser);
  if (format) {
    // The next header is queued before the client hears of the played one, so the device stays fed
    // while the client refills. Both calls run under the lock.
    if (WAVEHDR* next = client->GetNextBuffer(this)) {
      next->dwUser = reinterpret_cast<std::uintptr_t>(client);
      (void)platform::waveOutWrite(device, next, sizeof(WAVEHDR));
    }
  }
  client->OnPlayedBuffer(header, header->lpData, header->dwBufferLength);
}

std::size_t EWaveOutDevice::GetPreparedCount() {
  platform::CriticalSectionGuard guard(lock);
  return prepared.GetSize();
}
