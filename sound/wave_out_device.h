// EWaveOutDevice: one open channel of the wave output service (platform/audio/wave_out.h) and
// the buffer headers queued on it. Every sound leaves through this class; the mixing server
// derives from it.
//
// Open copies the format and opens the default output; the device counts as open exactly while
// it holds a format. Buffers come from PrepareBuffer (a header on the library heap whose dwUser
// names the owning EWaveStreamBuffer; the data stays the caller's) and go back through
// UnprepareBuffer. A worker thread of the device, started at construction, receives the
// output's buffer-done notices (posted from the audio thread, which never takes the device lock)
// and runs OnBufferDone: the client is asked for its next buffer, which is queued at once, and
// only then told that the old one has played.
//
// Results are EslResult values: 0, small codes, or one of the texts of sound_texts.h.
// Threads: any thread may call; every operation takes the device's re-entrant lock, which is
// also held while clients' GetNextBuffer and OnPlayedBuffer run. Close, the destructor and
// Open must not be called from inside those callbacks.
#pragma once

#include <cstdint>
#include <memory>

#include "library/core/esl_object.h"
#include "library/core/esl_result.h"
#include "library/core/ptr_array.h"
#include "platform/audio/wave_out.h"
#include "platform/critical_section.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "sound/wave_stream_buffer.h"

class EWaveOutDevice : public ESLObject {
 public:
  ESL_DECLARE_CLASS(EWaveOutDevice, ESLObject)

  EWaveOutDevice();
  EWaveOutDevice(const EWaveOutDevice&) = delete;
  EWaveOutDevice& operator=(const EWaveOutDevice&) = delete;
  // Closes, ends the worker thread (waiting up to 3 s for it) and frees the header list.
  ~EWaveOutDevice() override;

  // Closes first, then opens the default output with a copy of `format`.
  [[nodiscard]] EslResult Open(const platform::WAVEFORMATEX* format);
  bool IsOpen() const { return format != nullptr; }
  const platform::WAVEFORMATEX* GetFormat() const { return format; }

  // Slots 4 to 19 in order.
  virtual void Close();
  virtual platform::WAVEHDR* PrepareBuffer(EWaveStreamBuffer* client, void* data,
                                           std::uint32_t length);
  [[nodiscard]] virtual EslResult UnprepareBuffer(platform::WAVEHDR* header);
  [[nodiscard]] virtual EslResult WriteBuffer(EWaveStreamBuffer* client, platform::WAVEHDR* header);
  [[nodiscard]] virtual EslResult Reset(EWaveStreamBuffer* client);
  [[nodiscard]] virtual EslResult PauseSource(EWaveStreamBuffer* client);
  [[nodiscard]] virtual EslResult RestartSource(EWaveStreamBuffer* client);
  [[nodiscard]] virtual EslResult Pause();
  [[nodiscard]] virtual EslResult Restart();
  virtual std::uint64_t GetPosition(EWaveStreamBuffer* client);
  [[nodiscard]] virtual EslResult GetVolume(std::uint32_t pair[2]);
  [[nodiscard]] virtual EslResult SetVolume(const std::uint32_t pair[2]);
  [[nodiscard]] virtual EslResult GetSourceVolume(EWaveStreamBuffer* client, float pair[2]);
  [[nodiscard]] virtual EslResult SetSourceVolume(EWaveStreamBuffer* client, const float pair[2]);
  virtual std::uint32_t ThreadProc();
  virtual void OnBufferDone(platform::WAVEHDR* header);

  // The headers prepared and not yet released, in order of preparation (for tests and tools).
  std::size_t GetPreparedCount();

 protected:
  enum class WorkerStart { Now, WhenReleased };
  // Derived classes start the worker thread held and release it at the end of their own
  // constructor, so that it never runs a slot of a half-built object.
  explicit EWaveOutDevice(WorkerStart start);
  void ReleaseWorker() { workerGate.Set(); }
  // Posts WM_QUIT to the worker and waits up to 3 s for it to end. Derived destructors call it
  // before their own part goes away; later calls do nothing.
  void StopWorker();
  // Sets the output's volume word (left low, right high) from two values clamped to 0xFFFF.
  void ApplyDeviceVolume(std::uint32_t left, std::uint32_t right);
  std::intptr_t IndexOfHeader(platform::WAVEHDR* header);  // −1 when not listed

  platform::WAVEFORMATEX* format = nullptr;  // library heap
  platform::HWAVEOUT device = nullptr;
  std::unique_ptr<platform::Thread> thread;
  platform::ThreadId threadId = 0;
  std::uint32_t savedVolume[2] = {0, 0};
  std::uint32_t masterVolume[2] = {0xFFFFFFFF, 0xFFFFFFFF};
  EPtrArray prepared;  // WAVEHDR*, in order of preparation
  platform::CriticalSection lock;

 private:
  static std::uint32_t WorkerStartRoutine(void* parameter);
  static void WaveOutCallback(platform::HWAVEOUT channel, std::uint32_t message,
                              std::uintptr_t instance, std::uintptr_t param1,
                              std::uintptr_t param2);

  platform::Event workerGate{platform::EventReset::Manual, platform::EventState::NotSignalled};
  bool workerStopped = false;
};
