// EWaveSound: one whole sound in memory, played once or in a loop on a mixing server (or a plain
// wave output device). Its data comes from a RIFF WAVE file (ReadWave), from the caller
// (SetWaveData copies, AttachWaveData refers), or from another sound (ShareWaveData refers).
// When a non-looping sound has played, its end event is set and, if a notice is set, the notice
// message is posted with wParam = the sound and lParam = the notice parameter.
//
// RIFF WAVE files: "RIFF", size (ignored), "WAVE", then chunks (4-byte id, 32-bit little-endian
// size, no pad byte); "fmt " must come before "data"; other chunks are skipped. Damaged files get
// the texts of sound_texts.h: a short header, a bad magic or a missing "fmt " (or one shorter
// than 16 bytes, or PCM with channels other than 1/2 or bits other than 8/16, or a zero block
// align or rate) give the header texts; a chunk larger than what remains of the file is refused
// before anything is allocated. A failed read leaves what was read held until the next Release.
//
// Threads: the sound's own lock guards its data and flags. The server calls OnPlayedBuffer and
// GetNextBuffer with its lock held; the sound calls into the server only outside its own lock.
#pragma once

#include <cstdint>

#include "library/files/file_object.h"
#include "platform/event.h"
#include "platform/message_queue.h"
#include "sound/wave_out_device.h"

class EWaveSound : public EWaveStreamBuffer {
 public:
  ESL_DECLARE_CLASS(EWaveSound, EWaveStreamBuffer)

  explicit EWaveSound(EWaveOutDevice* owner = nullptr);
  ~EWaveSound() override;

  void SetServer(EWaveOutDevice* newServer);
  EWaveOutDevice* GetServer() const { return server; }

  void OnPlayedBuffer(platform::WAVEHDR* header, void* data, std::uint32_t length) override;
  platform::WAVEHDR* GetNextBuffer(EWaveOutDevice* device) override;
  // Slots 6 to 14.
  virtual void Release();
  [[nodiscard]] virtual EslResult Play(bool loop, platform::Event* endEvent);
  [[nodiscard]] virtual EslResult PlayFrom(std::int64_t startSample, bool loop,
                                           platform::Event* endEvent);
  // Starts at `startSample` (−1 = 0; beyond the data = 0), `leadMs` ahead of the play cursor.
  // The loop region runs from the start to the end of the data; `loopStart` is not used.
  [[nodiscard]] virtual EslResult PlayEx(std::int64_t startSample, bool loop,
                                         platform::Event* endEvent, std::uint32_t leadMs,
                                         std::int64_t loopStart);
  [[nodiscard]] virtual EslResult Stop();
  [[nodiscard]] virtual EslResult PauseSound();
  [[nodiscard]] virtual EslResult RestartSound();
  virtual void GetSoundVolume(float* left, float* right);
  [[nodiscard]] virtual EslResult SetSoundVolume(float left, float right);

  [[nodiscard]] EslResult ReadWave(ESLFileObject* file);
  [[nodiscard]] EslResult WriteWave(ESLFileObject* file);
  [[nodiscard]] EslResult SetWaveData(const platform::WAVEFORMATEX* newFormat, const void* data,
                                      std::uint32_t length);
  [[nodiscard]] EslResult ShareWaveData(EWaveSound* other);
  [[nodiscard]] EslResult AttachWaveData(const platform::WAVEFORMATEX* newFormat, void* data,
                                         std::uint32_t length);
  // Where the end notice goes: `window` on the queue of `thread` (window null: none).
  void SetNotify(platform::ThreadId thread, void* window, std::uint32_t message,
                 std::uint32_t parameter);

  bool IsPlaying() const { return playing != 0; }
  bool IsLooping() const { return loop != 0; }
  const std::uint8_t* GetData() const { return data; }
  std::uint32_t GetDataLength() const { return dataLength; }

 protected:
  EWaveOutDevice* server = nullptr;
  platform::Event* endEvent = nullptr;
  platform::ThreadId notifyThread = 0;
  void* notifyWindow = nullptr;
  std::uint32_t notifyMessage = 0;
  std::uint32_t notifyParameter = 0;
  std::uint32_t playing = 0;
  std::uint32_t loop = 0;
  std::uint32_t ownsData = 0;
  std::uint32_t dataLength = 0;
  std::uint8_t* data = nullptr;
  std::uint32_t loopLength = 0;
  std::uint8_t* loopData = nullptr;
  platform::CriticalSection soundLock;

 private:
  void FreeData();
  EslResult ReadWaveLocked(ESLFileObject* file);
};

// A wave sound whose volume pair follows a position in space, heard from the origin: the gain
// falls as reference / distance beyond the reference distance, and the pair pans by the
// position's x direction.
class E3DSoundEffect : public EWaveSound {
 public:
  ESL_DECLARE_CLASS(E3DSoundEffect, EWaveSound)

  struct Vector {
    float x, y, z;
  };

  explicit E3DSoundEffect(EWaveOutDevice* owner = nullptr) : EWaveSound(owner) {}

  // Sets the volume pair from the position and velocity.
  [[nodiscard]] EslResult UpdateSound();
  // With the low byte of `flags` set, the velocity becomes the move from the old position.
  void SetPosition(const Vector& position, std::uint32_t flags);
  void SetVelocity(const Vector& velocity) { velocity_ = velocity; }
  void SetReferenceDistance(double distance) { referenceDistance_ = distance; }
  const Vector& GetPosition() const { return position_; }
  const Vector& GetVelocity() const { return velocity_; }

 private:
  double referenceDistance_ = 1.0;
  Vector position_{0, 0, 0};
  Vector velocity_{0, 0, 0};
};
