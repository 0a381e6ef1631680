// Sections: life and data; playing; the RIFF WAVE reader and writer; the 3D effect.
#include "sound/wave_sound.h"

#include <cmath>
#include <cstring>

#include "library/core/heap.h"
#include "sound/sound_texts.h"
#include "sound/wave_mixing_server.h"

using platform::WAVEFORMATEX;
using platform::WAVEHDR;
namespace texts = esl::texts;

namespace {

// Wraps one of the sound_texts.h messages as a result; every reader failure and the no-server case
// of PlayEx return through it.
EslResult Text(const char* message) { return EslResult::FromMessage(message); }

// Gives the device as a mixing server only when its runtime class says so; null or a plain output
// device yields null, which makes PlayEx queue with WriteBuffer instead of AddBlock.
EWaveMixingServer* AsMixingServer(EWaveOutDevice* device) {
  return device && device->IsKindOf("EWaveMixingServer") ? static_cast<EWaveMixingServer*>(device)
                                                         : nullptr;
}

}  // namespace

// ---- Life and data ----

EWaveSound::EWaveSound(EWaveOutDevice* owner) : server(owner) {}

EWaveSound::~EWaveSound() { Release(); }

void EWaveSound::SetServer(EWaveOutDevice* newServer) {
  platform::CriticalSectionGuard guard(soundLock);
  server = newServer;
}

void EWaveSound::SetNotify(platform::ThreadId thread, void* window, std::uint32_t message,
                           std::uint32_t parameter) {
  platform::CriticalSectionGuard guard(soundLock);
  notifyThread = thread;
  notifyWindow = window;
  notifyMessage = message;
  notifyParameter = parameter;
}

// Only owned data is freed; attached or shared data stays with its owner. The loop region points
// into the data, so it is cleared with it.
void EWaveSound::FreeData() {
  if (ownsData && data) eslHeapFree(nullptr, data);
  data = nullptr;
  dataLength = 0;
  ownsData = 0;
  loopData = nullptr;
  loopLength = 0;
}

// Clears the playing flag under the lock but calls Reset only after dropping it, keeping the rule
// that the sound never calls the server while holding its own lock.
void EWaveSound::Release() {
  bool wasPlaying;
  {
    platform::CriticalSectionGuard guard(soundLock);
    wasPlaying = playing != 0;
    playing = 0;
  }
  if (wasPlaying && server) (void)server->Reset(this);
  platform::CriticalSectionGuard guard(soundLock);
  paused = 0;
  FreeFormat();
  FreeData();
}

EslResult EWaveSound::SetWaveData(const WAVEFORMATEX* newFormat, const void* source,
                                  std::uint32_t length) {
  // Release comes first so playback stops before the old data is freed. One byte is allocated for
  // an empty sound, so data is never null after success.
  Release();
  platform::CriticalSectionGuard guard(soundLock);
  if (!SetFormat(newFormat)) return EslGeneralError;
  data = static_cast<std::uint8_t*>(eslHeapAllocate(nullptr, length ? length : 1, 0));
  if (!data) return EslGeneralError;
  if (length) std::memcpy(data, source, length);
  dataLength = length;
  ownsData = 1;
  return EslSuccess;
}

// The caller's buffer is only referred to, so it must stay valid for as long as this sound holds
// or plays it; FreeData will not free it.
EslResult EWaveSound::AttachWaveData(const WAVEFORMATEX* newFormat, void* source,
                                     std::uint32_t length) {
  Release();
  platform::CriticalSectionGuard guard(soundLock);
  if (!SetFormat(newFormat)) return EslGeneralError;
  data = static_cast<std::uint8_t*>(source);
  dataLength = length;
  ownsData = 0;
  return EslSuccess;
}

// Copies the other sound's format but points at its data without owning it; the other sound must
// keep that data in place while this one uses it.
EslResult EWaveSound::ShareWaveData(EWaveSound* other) {
  Release();
  platform::CriticalSectionGuard guard(soundLock);
  if (!SetFormat(other->GetFormat())) return EslGeneralError;
  data = other->data;
  dataLength = other->dataLength;
  ownsData = 0;
  return EslSuccess;
}

// ---- Playing ----

void EWaveSound::OnPlayedBuffer(WAVEHDR*, void*, std::uint32_t) {
  platform::CriticalSectionGuard guard(soundLock);
  // A looping sound stays playing and is never signalled here; the device has already queued its
  // next buffer through GetNextBuffer. Only a non-looping play clears playing, sets the end event
  // and posts the notice.
  if (loop) return;
  playing = 0;
  if (endEvent) endEvent->Set();
  if (notifyWindow) {
    platform::Message notice;
    notice.window = notifyWindow;
    notice.message = notifyMessage;
    notice.wParam = reinterpret_cast<platform::WParam>(this);
    notice.lParam = notifyParameter;
    (void)platform::PostMessageToThread(notifyThread, notice);
  }
}

// Each time a loop buffer finishes, a new header over the same loop region is prepared, so the
// region plays again; returning null ends the chain.
WAVEHDR* EWaveSound::GetNextBuffer(EWaveOutDevice* device) {
  platform::CriticalSectionGuard guard(soundLock);
  // An empty loop region would be handed out again and again without ever playing.
  if (!loop || loopLength == 0 || !device) return nullptr;
  return device->PrepareBuffer(this, loopData, loopLength);
}

EslResult EWaveSound::Play(bool loopFlag, platform::Event* event) {
  // −1 starts at the first frame; the 33 ms lead and the loop start are fixed.
  return PlayEx(-1, loopFlag, event, 33, 0);
}

EslResult EWaveSound::PlayFrom(std::int64_t startSample, bool loopFlag, platform::Event* event) {
  return PlayEx(startSample, loopFlag, event, 33, 0);
}

EslResult EWaveSound::PlayEx(std::int64_t startSample, bool loopFlag, platform::Event* event,
                             std::uint32_t leadMs, std::int64_t loopStart) {
  if (!server) return Text(texts::kDeviceNotOpen);
  // Stops the previous play before taking the sound's lock, for the same lock order as Release.
  if (playing) (void)server->Reset(this);
  std::uint8_t* start;
  std::uint32_t length;
  float pair[2];
  {
    platform::CriticalSectionGuard guard(soundLock);
    pair[0] = volume[0];
    pair[1] = volume[1];
    endEvent = event;
    loop = loopFlag ? 1 : 0;
    // Example: 16-bit stereo PCM with startSample 1000 gives 2·16·1000/8 = 4000 bytes.
    std::uint32_t offset =
        SamplesToBytes(startSample < 0 ? 0 : static_cast<std::uint64_t>(startSample));
    (void)SamplesToBytes(loopStart < 0 ? 0 : static_cast<std::uint64_t>(loopStart));
    // An offset at or past the end restarts from byte 0: with dataLength 4000 and offset 4000 the
    // whole sound plays.
    if (offset >= dataLength) offset = 0;
    // The loop region starts at the chosen offset, so every repeat of a loop replays from the
    // start sample, not from the beginning of the data.
    loopData = data + offset;
    loopLength = dataLength - offset;
    start = loopData;
    length = loopLength;
  }
  // The server is called outside the sound's lock: the server holds its own lock when it calls
  // GetNextBuffer, which takes the sound's, so the other order could deadlock.
  (void)SetSoundVolume(pair[0], pair[1]);
  WAVEHDR* descriptor = server->PrepareBuffer(this, start, length);
  EslResult result;
  if (EWaveMixingServer* mixer = AsMixingServer(server)) {
    result = mixer->AddBlock(this, descriptor, leadMs);
  } else {
    result = server->WriteBuffer(this, descriptor);
  }
  // A descriptor that was refused would otherwise stay listed until the server closes.
  if (result.Failed() && descriptor) (void)server->UnprepareBuffer(descriptor);
  platform::CriticalSectionGuard guard(soundLock);
  // Only a successful queue marks the sound as playing.
  playing = result.Succeeded() ? 1 : 0;
  return result;
}

EslResult EWaveSound::Stop() {
  {
    platform::CriticalSectionGuard guard(soundLock);
    // A sound that is not playing returns success without touching the server; playing is cleared
    // before Reset, under the lock.
    if (!playing) return EslSuccess;
    playing = 0;
  }
  const EslResult result = server ? server->Reset(this) : EslSuccess;
  platform::CriticalSectionGuard guard(soundLock);
  paused = 0;
  return result;
}

EslResult EWaveSound::PauseSound() {
  // Without a server or while not playing, pausing and restarting do nothing and succeed.
  if (!playing || !server) return EslSuccess;
  return server->PauseSource(this);
}

EslResult EWaveSound::RestartSound() {
  if (!playing || !server) return EslSuccess;
  return server->RestartSource(this);
}

void EWaveSound::GetSoundVolume(float* left, float* right) {
  *left = volume[0];
  *right = volume[1];
}

// With no server the pair is stored directly; otherwise the server receives it and sets the
// sound's volume itself.
EslResult EWaveSound::SetSoundVolume(float left, float right) {
  const float pair[2] = {left, right};
  if (!server) {
    volume[0] = left;
    volume[1] = right;
    return EslSuccess;
  }
  return server->SetSourceVolume(this, pair);
}

// ---- RIFF WAVE reader and writer ----

namespace {

std::uint32_t LittleEndian32(const std::uint8_t* bytes) {
  // The top byte is widened before shifting by 24 so a set high bit cannot land in int's sign bit;
  // bytes 10 00 00 00 give 16.
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
         (static_cast<std::uint32_t>(bytes[3]) << 24);
}

std::uint32_t Remaining(ESLFileObject* file) {
  const std::uint32_t length = file->GetLength();
  const std::uint32_t position = file->GetPosition();
  // Clamped so a position past the end gives 0 rather than a wrapped huge size.
  return position >= length ? 0 : length - position;
}

// Reads chunk headers until `id`; false when the headers run out. Other chunks are skipped;
// one that claims more than the file holds ends the search (seeking by its size would go
// backwards for sizes of 2 GiB and more, and never end).
bool FindChunk(ESLFileObject* file, const char* id, std::uint32_t* size) {
  std::uint8_t header[8];
  // On a match the position is left at the chunk's body; a non-matching chunk is skipped by
  // exactly its size, with no pad byte.
  while (file->Read(header, 8) == 8) {
    *size = LittleEndian32(header + 4);
    if (std::memcmp(header, id, 4) == 0) return true;
    if (*size > Remaining(file)) return false;
    file->Seek(static_cast<std::int32_t>(*size), SeekOrigin::Current);
  }
  return false;
}

bool ValidFormat(const WAVEFORMATEX& f, std::uint32_t chunkSize) {
  // Rejects a zero block align or rate for every tag. Non-PCM needs at least one channel, and
  // cbSize must fit in the chunk: a 20-byte chunk allows at most 2 extra bytes.
  if (f.nBlockAlign == 0 || f.nSamplesPerSec == 0) return false;
  if (f.wFormatTag == platform::WAVE_FORMAT_PCM) {
    return (f.nChannels == 1 || f.nChannels == 2) &&
           (f.wBitsPerSample == 8 || f.wBitsPerSample == 16);
  }
  if (f.nChannels == 0) return false;
  // Compressed formats are copied with their extra bytes: those must be in the chunk.
  return chunkSize >= 18 && f.cbSize <= chunkSize - 18;
}

}  // namespace

EslResult EWaveSound::ReadWave(ESLFileObject* file) {
  Release();
  platform::CriticalSectionGuard guard(soundLock);
  return ReadWaveLocked(file);
}

EslResult EWaveSound::ReadWaveLocked(ESLFileObject* file) {
  std::uint8_t riff[12];
  if (!file || file->Read(riff, 12) < 12) return Text(texts::kWaveHeaderReadFailed);
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return Text(texts::kInvalidWaveHeader);
  }
  std::uint32_t size = 0;
  // FindChunk only moves forward, so a "data" chunk placed before "fmt " is skipped and the later
  // search for "data" fails.
  if (!FindChunk(file, "fmt ", &size) || size < 16) return Text(texts::kInvalidWaveHeader);
  if (size > Remaining(file)) return Text(texts::kWaveFormatReadFailed);
  // At least the 18 bytes of the record, zero-filled: a 16-byte PCM chunk has no cbSize.
  auto* block = static_cast<WAVEFORMATEX*>(eslHeapAllocate(nullptr, size < 18 ? 18 : size, 0));
  if (!block) return Text(texts::kWaveFormatReadFailed);
  std::memset(block, 0, size < 18 ? 18 : size);
  // Adopted before reading, so the block is owned and freed by the next Release even if the read
  // or the checks below fail.
  AdoptFormat(block, size);
  if (file->Read(block, size) < size) return Text(texts::kWaveFormatReadFailed);
  if (!ValidFormat(*block, size)) return Text(texts::kInvalidWaveHeader);
  if (!FindChunk(file, "data", &size)) return Text(texts::kInvalidWaveDataHeader);
  if (size > Remaining(file)) return Text(texts::kWaveDataReadFailed);
  // Set before allocating, so whatever data pointer is held afterwards is freed by FreeData.
  ownsData = 1;
  data = static_cast<std::uint8_t*>(eslHeapAllocate(nullptr, size ? size : 1, 0));
  if (!data) return Text(texts::kWaveDataReadFailed);
  dataLength = size;
  if (file->Read(data, size) < size) return Text(texts::kWaveDataReadFailed);
  return EslSuccess;
}

EslResult EWaveSound::WriteWave(ESLFileObject* file) {
  platform::CriticalSectionGuard guard(soundLock);
  if (!format) return EslInvalidParameter;
  const auto put32 = [file](std::uint32_t value) {
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return file->Write(bytes, 4) == 4;
  };
  // The RIFF size counts "WAVE", both chunk headers and both bodies: with an 18-byte PCM format
  // and 4000 data bytes it is 4000 + 18 + 20 = 4038. The chain stops at the first short write and
  // returns a general error, leaving what was already written in the file.
  const bool ok = file->Write("RIFF", 4) == 4 && put32(dataLength + formatLength + 20) &&
                  file->Write("WAVE", 4) == 4 && file->Write("fmt ", 4) == 4 &&
                  put32(formatLength) && file->Write(format, formatLength) == formatLength &&
                  file->Write("data", 4) == 4 && put32(dataLength) &&
                  file->Write(data, dataLength) == dataLength;
  return ok ? EslSuccess : EslGeneralError;
}

// ---- 3D effect ----

namespace {

double Length(const E3DSoundEffect::Vector& v) {
  return std::sqrt(double{v.x} * v.x + double{v.y} * v.y + double{v.z} * v.z);
}

}  // namespace

EslResult E3DSoundEffect::UpdateSound() {
  const double distance = Length(position_);
  double gain = 1.0;
  // Within the reference distance the gain stays 1; beyond it, reference 1 at distance 2 gives
  // 0.5.
  if (distance > referenceDistance_) gain = referenceDistance_ / distance;
  const Vector next{position_.x + velocity_.x, position_.y + velocity_.y,
                    position_.z + velocity_.z};
  const double nextDistance = Length(next);
  // Compares against the position one velocity step ahead. Example: position (2,0,0), velocity
  // (1,0,0), reference 1: gain 0.5, next distance 3, 1 < 3, so gain becomes 0.5·2/3 ≈ 0.333. With
  // velocity (−1,0,0) the next distance is 1, which is not above 1, so gain is reset to 1.0.
  if (distance * gain < nextDistance) {
    gain = gain * distance / nextDistance;
  } else {
    gain = 1.0;
  }
  // At the listener's own position there is no direction: centre rather than divide by zero.
  const double x = distance > 0 ? position_.x / distance : 0.0;
  return SetSoundVolume(static_cast<float>((1.0 - x) * gain), static_cast<float>((x + 1.0) * gain));
}

void E3DSoundEffect::SetPosition(const Vector& position, std::uint32_t flags) {
  // With any bit of the low byte set, the velocity becomes the move since the last call, which
  // UpdateSound adds once to predict the next position.
  if (flags & 0xFF) {
    velocity_ = {position.x - position_.x, position.y - position_.y, position.z - position_.z};
  }
  position_ = position;
}
