// Sections: channel state and rendering; drivers (SDL, file, null); the waveOut functions.
#include "platform/audio/wave_out.h"

#include <SDL.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

// Guards currentDriver, currentFilePath, mapperVolume and lastNullChannel; channels copy what they
// need at open.
std::mutex driverMutex;
WaveOutDriver currentDriver = WaveOutDriver::System;
std::string currentFilePath;
// errno of the last file-driver open or close that failed, reset to 0 by SetWaveOutDriver; atomic,
// so it is read without driverMutex.
std::atomic<int> lastFileError{0};
std::uint32_t mapperVolume = 0xFFFFFFFF;  // what waveOutGetVolume reports for a new channel
// Newest open null-driver channel, for NullWaveOutChannel; cleared when that channel closes.
HWAVEOUT lastNullChannel = nullptr;

}  // namespace

// ---- Channel state and rendering ----

struct WaveOutChannel {
  // Copy of the format from waveOutOpen; ValidPcm ensures nBlockAlign is nonzero, so Render may
  // divide by it.
  WAVEFORMATEX format{};
  WaveOutCallback callback = nullptr;
  std::uintptr_t instance = 0;
  // Fixed at open; a later SetWaveOutDriver does not change it.
  WaveOutDriver driver = WaveOutDriver::Null;

  std::mutex queueMutex;  // guards everything below; never held while calling the callback
  std::deque<WAVEHDR*> queue;
  std::uint32_t headOffset = 0;  // bytes of queue.front() already played
  bool paused = false;
  bool keepsBuffers = false;  // null driver: Reset forgets headers instead of returning them
  // Frames copied from headers since open or the last Reset; silence does not count.
  std::uint64_t framesPlayed = 0;
  // The low word scales the left (or only) channel, the high word the right.
  std::uint32_t volume = 0xFFFFFFFF;

  // SDL driver.
  SDL_AudioDeviceID sdlDevice = 0;
  // File driver.
  std::FILE* file = nullptr;
  std::string filePath;       // the name the file gets when closed
  std::string temporaryPath;  // the name it is written under until then
  std::uint64_t fileBytes = 0;
  int fileError = 0;  // the first write's errno that failed; writing stops there
  // File-driver thread that renders and writes in real time; stopPacer and pacerWake end it.
  std::thread pacer;
  std::atomic<bool> stopPacer{false};
  std::mutex pacerMutex;
  std::condition_variable pacerWake;

  std::uint32_t BlockAlign() const { return format.nBlockAlign; }
  // 8-bit PCM is unsigned with silence at 128; 16-bit is signed with silence at 0.
  std::uint8_t SilenceByte() const { return format.wBitsPerSample == 8 ? 0x80 : 0x00; }

  // Passes the channel itself as the handle. It is called without queueMutex held, so the callback
  // may call the waveOut functions.
  void Notify(std::uint32_t message, WAVEHDR* header) {
    if (callback) {
      callback(this, message, instance, reinterpret_cast<std::uintptr_t>(header), 0);
    }
  }

  // Scales freshly copied samples by the device volume word; 0xFFFF is unity, so a full
  // volume passes the bytes through unchanged.
  void ApplyVolume(std::uint8_t* data, std::uint32_t bytes, std::uint32_t volumeWord) const {
    if (volumeWord == 0xFFFFFFFF) return;
    const std::uint32_t gains[2] = {volumeWord & 0xFFFF, volumeWord >> 16};
    const std::uint32_t channels = format.nChannels;
    if (format.wBitsPerSample == 16) {
      const std::uint32_t count = bytes / 2;
      for (std::uint32_t i = 0; i < count; ++i) {
        // Stereo samples alternate left and right, so even indexes use the low word; mono always
        // uses it.
        const std::uint32_t gain = gains[channels == 2 ? i & 1 : 0];
        if (gain == 0xFFFF) continue;
        std::int16_t sample;
        std::memcpy(&sample, data + i * 2, 2);
        // Gain 0x8000 halves a sample: 1000 * 32768 >> 16 = 500.
        sample = static_cast<std::int16_t>((sample * static_cast<std::int32_t>(gain)) >> 16);
        std::memcpy(data + i * 2, &sample, 2);
      }
    } else {
      for (std::uint32_t i = 0; i < bytes; ++i) {
        const std::uint32_t gain = gains[channels == 2 ? i & 1 : 0];
        if (gain == 0xFFFF) continue;
        // Unsigned 8-bit is centred before scaling: byte 200 at gain 0x8000 gives (72 * 32768 >>
        // 16) + 128 = 164.
        const std::int32_t centred = static_cast<std::int32_t>(data[i]) - 128;
        data[i] =
            static_cast<std::uint8_t>(((centred * static_cast<std::int32_t>(gain)) >> 16) + 128);
      }
    }
  }

  // Fills `out` with the next `bytes` bytes of the queue (silence where there is none) and
  // reports the headers that finished. Returns the frames taken from headers.
  std::uint32_t Render(std::uint8_t* out, std::uint32_t bytes) {
    // Called from SDL's audio thread, the file pacer or NullWaveOutRender. Finished headers are
    // collected under the lock and reported after it is released.
    std::vector<WAVEHDR*> finished;
    std::uint32_t taken = 0;
    {
      std::lock_guard lock(queueMutex);
      // While paused nothing is taken and the output is all silence; headOffset is kept, so
      // playback resumes in the middle of the header.
      while (taken < bytes && !paused && !queue.empty()) {
        WAVEHDR* header = queue.front();
        const std::uint32_t left = header->dwBufferLength - headOffset;
        const std::uint32_t step = std::min(left, bytes - taken);
        std::memcpy(out + taken, header->lpData + headOffset, step);
        // Volume is applied to the copy in `out`, never to the caller's header data.
        ApplyVolume(out + taken, step, volume);
        taken += step;
        headOffset += step;
        // A header is done once its last byte is copied; DONE is set before WOM_DONE, so the
        // callback sees it.
        if (headOffset >= header->dwBufferLength) {
          queue.pop_front();
          headOffset = 0;
          header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
          finished.push_back(header);
        }
      }
      framesPlayed += taken / BlockAlign();
    }
    // Whatever the queue could not supply is silence, so the caller always gets `bytes` bytes.
    std::memset(out + taken, SilenceByte(), bytes - taken);
    for (WAVEHDR* header : finished) Notify(WOM_DONE, header);
    return taken / BlockAlign();
  }
};

namespace {

// ---- Drivers ----

void SdlAudioCallback(void* user, Uint8* stream, int length) {
  // SDL calls this on its own audio thread with the byte count it wants.
  static_cast<WaveOutChannel*>(user)->Render(stream, static_cast<std::uint32_t>(length));
}

// ALSA's library prints its own lines on standard error when there is no card ("cannot find card
// '0'", eight of them), though the failure already comes back through SDL. Give it a handler that
// says nothing; SDL loads the same library later, so the handler holds for its tries too. The
// library stays loaded for the handler's sake.
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

void QuietAlsaErrors() {
  // The lambda runs once, through the static's initialisation; a missing library or symbol leaves
  // ALSA's default handler.
  static const bool done = [] {
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (alsa == nullptr) return true;
    using ErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetErrorHandler = int (*)(ErrorHandler);
    auto set = reinterpret_cast<SetErrorHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (set != nullptr) set(IgnoreAlsaError);
    return true;
  }();
  (void)done;
}

bool OpenSdl(WaveOutChannel& channel) {
  QuietAlsaErrors();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(channel.format.nSamplesPerSec);
  // 16-bit WAV PCM is signed little-endian; 8-bit is unsigned.
  want.format = channel.format.wBitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
  want.channels = static_cast<Uint8>(channel.format.nChannels);
  // 1024 frames: the dummy driver's millisecond sleeps then pace within 0.2 % of real time.
  want.samples = 1024;
  want.callback = SdlAudioCallback;
  want.userdata = &channel;
  SDL_AudioSpec have{};
  // No allowed changes: SDL converts our format to whatever the hardware takes.
  channel.sdlDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (channel.sdlDevice == 0) {
    // Undoes this channel's subsystem init, so init and quit stay paired as in CloseSdl.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  // SDL opens devices paused; unpausing starts the callback pulling from the queue.
  SDL_PauseAudioDevice(channel.sdlDevice, 0);
  return true;
}

void CloseSdl(WaveOutChannel& channel) {
  SDL_CloseAudioDevice(channel.sdlDevice);  // waits for a running callback
  // Pairs with the SDL_InitSubSystem in OpenSdl.
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void PutLittleEndian(std::uint8_t* at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void WriteWaveHeader(WaveOutChannel& channel) {
  std::uint8_t header[44];
  const WAVEFORMATEX& f = channel.format;
  // Caps the data size so the RIFF size, dataBytes + 36, still fits in 32 bits; 4096 data bytes
  // give a RIFF size of 4132.
  const auto dataBytes =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(channel.fileBytes, 0xFFFFFFFFu - 36));
  std::memcpy(header, "RIFF", 4);
  PutLittleEndian(header + 4, dataBytes + 36, 4);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  PutLittleEndian(header + 16, 16, 4);
  PutLittleEndian(header + 20, WAVE_FORMAT_PCM, 2);
  PutLittleEndian(header + 22, f.nChannels, 2);
  PutLittleEndian(header + 24, f.nSamplesPerSec, 4);
  PutLittleEndian(header + 28, f.nAvgBytesPerSec, 4);
  PutLittleEndian(header + 32, f.nBlockAlign, 2);
  PutLittleEndian(header + 34, f.wBitsPerSample, 2);
  std::memcpy(header + 36, "data", 4);
  PutLittleEndian(header + 40, dataBytes, 4);
  // Seeks back to the end afterwards, so later writes append. A failure records errno (EIO when
  // errno is 0), which stops all further writing.
  if (std::fseek(channel.file, 0, SEEK_SET) != 0 ||
      std::fwrite(header, 1, sizeof header, channel.file) != sizeof header ||
      std::fseek(channel.file, 0, SEEK_END) != 0) {
    channel.fileError = errno ? errno : EIO;
  }
}

// Plays into the file in 1024-frame periods at the pace of the format's rate.
void RunPacer(WaveOutChannel* channel) {
  constexpr std::uint32_t kPeriodFrames = 1024;
  std::vector<std::uint8_t> buffer(kPeriodFrames * channel->BlockAlign());
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t framesDone = 0;
  while (!channel->stopPacer.load()) {
    // Silence is written too when the queue is empty, so the file's length follows wall-clock
    // time.
    channel->Render(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    if (channel->fileError == 0) {
      if (std::fwrite(buffer.data(), 1, buffer.size(), channel->file) == buffer.size()) {
        channel->fileBytes += buffer.size();
      } else {
        channel->fileError = errno ? errno : EIO;
      }
    }
    framesDone += kPeriodFrames;
    // Deadlines count from the start and the total frames, not from the last wake-up, so late
    // wake-ups do not add up; at 44100 Hz the first is 1024 * 1000000 / 44100 = 23219 µs after
    // start.
    const auto due =
        start + std::chrono::microseconds(framesDone * 1000000 / channel->format.nSamplesPerSec);
    std::unique_lock lock(channel->pacerMutex);
    // Waking early on stopPacer lets CloseFile end the thread without waiting out the period.
    channel->pacerWake.wait_until(lock, due, [channel] { return channel->stopPacer.load(); });
  }
}

// Writes PATH.partial and renames it to PATH when closed, so the name only ever holds a complete
// file; a failed write leaves neither.
bool OpenFile(WaveOutChannel& channel, const std::string& path) {
  struct stat status {};
  // A directory at the path is refused with EISDIR before anything is created.
  if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    lastFileError.store(EISDIR);
    return false;
  }
  channel.filePath = path;
  channel.temporaryPath = path + ".partial";
  channel.file = std::fopen(channel.temporaryPath.c_str(), "wb");
  if (!channel.file) {
    lastFileError.store(errno);
    return false;
  }
  // The header is written first with zero data bytes; CloseFile rewrites it with the final size.
  WriteWaveHeader(channel);
  channel.pacer = std::thread(RunPacer, &channel);
  return true;
}

void CloseFile(WaveOutChannel& channel) {
  {
    // Setting the flag under pacerMutex keeps the pacer from missing the notify between its
    // predicate check and its wait.
    std::lock_guard lock(channel.pacerMutex);
    channel.stopPacer.store(true);
  }
  channel.pacerWake.notify_all();
  channel.pacer.join();
  // After the join, fileBytes is final and no other thread touches the file.
  WriteWaveHeader(channel);
  int error = channel.fileError;
  // The first error wins: an earlier write failure is kept over a failing fclose.
  if (std::fclose(channel.file) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(channel.temporaryPath.c_str(), channel.filePath.c_str()) != 0) {
    error = errno;
  }
  // On any error the partial file is removed and the target name is left as it was.
  if (error != 0) {
    std::remove(channel.temporaryPath.c_str());
    lastFileError.store(error);
  }
}

// Accepts 8- or 16-bit mono or stereo PCM whose block align is channels * bytes per sample, e.g. 4
// for 16-bit stereo.
bool ValidPcm(const WAVEFORMATEX* f) {
  return f && f->wFormatTag == WAVE_FORMAT_PCM && (f->nChannels == 1 || f->nChannels == 2) &&
         (f->wBitsPerSample == 8 || f->wBitsPerSample == 16) && f->nSamplesPerSec > 0 &&
         f->nSamplesPerSec <= 384000 && f->nBlockAlign == f->nChannels * f->wBitsPerSample / 8;
}

}  // namespace

// ---- The waveOut functions ----

void SetWaveOutDriver(WaveOutDriver driver, const std::string& filePath) {
  // Affects only channels opened afterwards, and clears the last file error.
  std::lock_guard lock(driverMutex);
  currentDriver = driver;
  currentFilePath = filePath;
  lastFileError.store(0);
}

int WaveOutFileError() { return lastFileError.load(); }

MMRESULT waveOutOpen(HWAVEOUT* channel, std::uint32_t /*deviceId*/, const WAVEFORMATEX* format,
                     WaveOutCallback callback, std::uintptr_t instance, std::uint32_t flags) {
  if (!channel) return MMSYSERR_INVALPARAM;
  *channel = nullptr;
  // Only function callbacks are supported, and one must be given.
  if (flags != CALLBACK_FUNCTION || !callback) return MMSYSERR_INVALFLAG;
  if (!ValidPcm(format)) return WAVERR_BADFORMAT;
  auto* opened = new WaveOutChannel;
  opened->format = *format;
  opened->format.cbSize = 0;
  opened->callback = callback;
  opened->instance = instance;
  std::string path;
  {
    // Driver, volume and path are read together, so a concurrent SetWaveOutDriver cannot mix
    // settings.
    std::lock_guard lock(driverMutex);
    opened->driver = currentDriver;
    opened->volume = mapperVolume;
    path = currentFilePath;
  }
  bool ok = true;
  switch (opened->driver) {
    case WaveOutDriver::System:
      ok = OpenSdl(*opened);
      break;
    case WaveOutDriver::File:
      ok = OpenFile(*opened, path);
      break;
    case WaveOutDriver::Null: {
      std::lock_guard lock(driverMutex);
      lastNullChannel = opened;
      break;
    }
  }
  // Any driver failure reports MMSYSERR_NODRIVER; a file failure also leaves its errno in
  // lastFileError.
  if (!ok) {
    delete opened;
    return MMSYSERR_NODRIVER;
  }
  *channel = opened;
  // *channel is set before WOM_OPEN, so the handle is already valid when the callback runs.
  opened->Notify(WOM_OPEN, nullptr);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT channel) {
  if (!channel) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard lock(channel->queueMutex);
    // Queued headers block closing; the caller resets first so that every header comes back.
    if (!channel->queue.empty()) return WAVERR_STILLPLAYING;
  }
  // Closing the SDL device or joining the pacer stops Render before the channel is deleted.
  switch (channel->driver) {
    case WaveOutDriver::System:
      CloseSdl(*channel);
      break;
    case WaveOutDriver::File:
      CloseFile(*channel);
      break;
    case WaveOutDriver::Null: {
      std::lock_guard lock(driverMutex);
      if (lastNullChannel == channel) lastNullChannel = nullptr;
      break;
    }
  }
  channel->Notify(WOM_CLOSE, nullptr);
  delete channel;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT channel, WAVEHDR* header, std::uint32_t size) {
  if (!channel) return MMSYSERR_INVALHANDLE;
  if (!header || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  // Only sets the flag; nothing is locked or allocated.
  header->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT channel, WAVEHDR* header, std::uint32_t size) {
  if (!channel) return MMSYSERR_INVALHANDLE;
  if (!header || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  // Locked because Render clears WHDR_INQUEUE under queueMutex.
  std::lock_guard lock(channel->queueMutex);
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  header->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT channel, WAVEHDR* header, std::uint32_t size) {
  if (!channel) return MMSYSERR_INVALHANDLE;
  if (!header || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  std::lock_guard lock(channel->queueMutex);
  // A header that is already queued cannot be queued twice.
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
  // Whole frames only: a trailing partial frame would shift every later sample.
  header->dwBufferLength -= header->dwBufferLength % channel->BlockAlign();
  channel->queue.push_back(header);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT channel) {
  if (!channel) return MMSYSERR_INVALHANDLE;
  std::deque<WAVEHDR*> returned;
  {
    std::lock_guard lock(channel->queueMutex);
    // Swapping empties the queue under the lock; the headers are marked DONE there and reported
    // after the lock is released.
    returned.swap(channel->queue);
    channel->headOffset = 0;
    // The position restarts at 0.
    channel->framesPlayed = 0;
    for (WAVEHDR* header : returned) {
      header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    }
    // With keepsBuffers set, the headers are dropped without WOM_DONE.
    if (channel->keepsBuffers) returned.clear();
  }
  for (WAVEHDR* header : returned) channel->Notify(WOM_DONE, header);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutPause(HWAVEOUT channel) {
  if (!channel) return MMSYSERR_INVALHANDLE;
  std::lock_guard lock(channel->queueMutex);
  // Takes effect at the next Render call.
  channel->paused = true;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutRestart(HWAVEOUT channel) {
  if (!channel) return MMSYSERR_INVALHANDLE;
  std::lock_guard lock(channel->queueMutex);
  channel->paused = false;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetPosition(HWAVEOUT channel, MMTIME* time, std::uint32_t size) {
  if (!channel) return MMSYSERR_INVALHANDLE;
  if (!time || size < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
  std::lock_guard lock(channel->queueMutex);
  // Asked for anything else, Windows answers in the nearest format it supports: samples here.
  time->wType = TIME_SAMPLES;
  // framesPlayed is truncated to its low 32 bits.
  time->u.sample = static_cast<std::uint32_t>(channel->framesPlayed);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetVolume(HWAVEOUT channel, std::uint32_t* volume) {
  if (!volume) return MMSYSERR_INVALPARAM;
  // A null handle reads the mapper volume that new channels start with.
  if (!channel) {
    std::lock_guard lock(driverMutex);
    *volume = mapperVolume;
    return MMSYSERR_NOERROR;
  }
  std::lock_guard lock(channel->queueMutex);
  *volume = channel->volume;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutSetVolume(HWAVEOUT channel, std::uint32_t volume) {
  if (!channel) {
    std::lock_guard lock(driverMutex);
    // Applies only to channels opened later; open channels keep their own copy.
    mapperVolume = volume;
    return MMSYSERR_NOERROR;
  }
  std::lock_guard lock(channel->queueMutex);
  // Takes effect from the next rendered block.
  channel->volume = volume;
  return MMSYSERR_NOERROR;
}

HWAVEOUT NullWaveOutChannel() {
  std::lock_guard lock(driverMutex);
  return lastNullChannel;
}

std::uint32_t NullWaveOutRender(HWAVEOUT channel, void* out, std::uint32_t frameCount) {
  // Lets a caller pull audio from a null-driver channel: renders frameCount * BlockAlign bytes
  // into `out` and returns the frames taken from headers. Returns 0 for other drivers or a null
  // handle.
  if (!channel || channel->driver != WaveOutDriver::Null) return 0;
  return channel->Render(static_cast<std::uint8_t*>(out), frameCount * channel->BlockAlign());
}

void NullWaveOutKeepBuffers(HWAVEOUT channel, bool keep) {
  if (!channel) return;
  std::lock_guard lock(channel->queueMutex);
  // Decides whether waveOutReset returns headers through WOM_DONE or drops them.
  channel->keepsBuffers = keep;
}

std::uint32_t NullWaveOutQueuedCount(HWAVEOUT channel) {
  if (!channel) return 0;
  std::lock_guard lock(channel->queueMutex);
  // Headers written but not yet finished or reset.
  return static_cast<std::uint32_t>(channel->queue.size());
}

}  // namespace platform
