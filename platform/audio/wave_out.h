// Wave output in the manner of the Win32 waveOut service, over SDL2 audio (or a WAVE file, or a
// null device that tests step by hand).
//
// A channel plays queued buffer headers in order. The caller owns each header and its data; a
// header must be prepared before it is written and stays owned by the channel until it comes back
// as done (WOM_DONE to the callback). Reset returns every queued header as done at once. Position
// is the number of sample frames actually played (silence while starved or paused is not
// counted); Reset sets it back to 0.
//
// The callback runs on the audio thread for WOM_DONE (and on the caller's thread for WOM_OPEN,
// WOM_CLOSE and the returns of Reset). It must not block: post a message and return. The audio
// thread only takes from the channel's own queue; it never touches library locks.
//
// Drivers, chosen process-wide before a channel opens:
//   System — SDL2's audio driver (SDL_AUDIODRIVER picks it: "disk" with SDL_DISKAUDIOFILE writes
//            what was played, "dummy" paces without a sound card). With no usable device,
//            waveOutOpen fails with MMSYSERR_NODRIVER and nothing waits.
//   File   — a pacing thread plays in real time into a 16-bit WAVE file of the channel's format,
//            written as NAME.partial and renamed to NAME when the channel closes (removed
//            instead when a write failed).
//   Null   — nothing plays until the test calls NullWaveOutRender.
// The device volume (left in the low 16 bits, right in the high) is applied in software.
// Any thread may call these functions; a channel is closed by one thread once.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

using MMRESULT = std::uint32_t;
inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;

inline constexpr std::uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr std::uint32_t WAVE_MAPPER = 0xFFFFFFFF;
inline constexpr std::uint32_t CALLBACK_FUNCTION = 0x30000;
inline constexpr std::uint32_t WOM_OPEN = 0x3BB;
inline constexpr std::uint32_t WOM_CLOSE = 0x3BC;
inline constexpr std::uint32_t WOM_DONE = 0x3BD;
inline constexpr std::uint32_t TIME_SAMPLES = 2;

inline constexpr std::uint32_t WHDR_DONE = 0x01;
inline constexpr std::uint32_t WHDR_PREPARED = 0x02;
inline constexpr std::uint32_t WHDR_INQUEUE = 0x10;

#pragma pack(push, 1)
// The stored audio format record (18 bytes); cbSize extra bytes follow it for compressed formats.
struct WAVEFORMATEX {
  std::uint16_t wFormatTag;
  std::uint16_t nChannels;
  std::uint32_t nSamplesPerSec;
  std::uint32_t nAvgBytesPerSec;
  std::uint16_t nBlockAlign;
  std::uint16_t wBitsPerSample;
  std::uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

// A buffer header: the Win32 field order with pointer-sized pointer and user fields.
struct WAVEHDR {
  char* lpData;
  std::uint32_t dwBufferLength;
  std::uint32_t dwBytesRecorded;
  std::uintptr_t dwUser;
  std::uint32_t dwFlags;
  std::uint32_t dwLoops;
  WAVEHDR* lpNext;
  std::uintptr_t reserved;
};

struct MMTIME {
  std::uint32_t wType;
  union {
    std::uint32_t ms;
    std::uint32_t sample;
    std::uint32_t cb;
  } u;
};

struct WaveOutChannel;
using HWAVEOUT = WaveOutChannel*;
using WaveOutCallback = void (*)(HWAVEOUT channel, std::uint32_t message, std::uintptr_t instance,
                                 std::uintptr_t param1, std::uintptr_t param2);

enum class WaveOutDriver { System, File, Null };
// Chooses the driver for channels opened from now on; `filePath` (UTF-8) names the WAVE file of
// the File driver. Channels already open keep theirs.
void SetWaveOutDriver(WaveOutDriver driver, const std::string& filePath = {});
// File driver: the system's error (an errno value) of the last file that could not be created,
// written, closed or renamed since SetWaveOutDriver; 0 when none.
[[nodiscard]] int WaveOutFileError();

// Opens a channel for a PCM format (8/16 bits, 1/2 channels, any rate). `flags` must hold
// CALLBACK_FUNCTION and `callback` is then required. WAVERR_BADFORMAT for other formats,
// MMSYSERR_NODRIVER when no output could be opened.
[[nodiscard]] MMRESULT waveOutOpen(HWAVEOUT* channel, std::uint32_t deviceId,
                                   const WAVEFORMATEX* format, WaveOutCallback callback,
                                   std::uintptr_t instance, std::uint32_t flags);
// WAVERR_STILLPLAYING while headers are queued (Reset first).
[[nodiscard]] MMRESULT waveOutClose(HWAVEOUT channel);
[[nodiscard]] MMRESULT waveOutPrepareHeader(HWAVEOUT channel, WAVEHDR* header, std::uint32_t size);
[[nodiscard]] MMRESULT waveOutUnprepareHeader(HWAVEOUT channel, WAVEHDR* header,
                                              std::uint32_t size);
[[nodiscard]] MMRESULT waveOutWrite(HWAVEOUT channel, WAVEHDR* header, std::uint32_t size);
[[nodiscard]] MMRESULT waveOutReset(HWAVEOUT channel);
[[nodiscard]] MMRESULT waveOutPause(HWAVEOUT channel);
[[nodiscard]] MMRESULT waveOutRestart(HWAVEOUT channel);
[[nodiscard]] MMRESULT waveOutGetPosition(HWAVEOUT channel, MMTIME* time, std::uint32_t size);
// Null channel: a volume is kept per process for the next channel, as a mapper would.
[[nodiscard]] MMRESULT waveOutGetVolume(HWAVEOUT channel, std::uint32_t* volume);
[[nodiscard]] MMRESULT waveOutSetVolume(HWAVEOUT channel, std::uint32_t volume);

// Null driver: the channel opened last (null when none is open).
HWAVEOUT NullWaveOutChannel();
// Null driver: plays `frameCount` frames into `out` (frame count × block align bytes), exactly
// as a sound card would take them, and reports finished headers to the callback on this thread.
// Returns the frames taken from queued headers (the rest is silence).
std::uint32_t NullWaveOutRender(HWAVEOUT channel, void* out, std::uint32_t frameCount);
// Null driver: with `keep`, Reset takes the queued headers off but never reports them done, as
// a broken driver would (tests of what waits for them).
void NullWaveOutKeepBuffers(HWAVEOUT channel, bool keep);
// Null driver: headers queued and not yet done.
std::uint32_t NullWaveOutQueuedCount(HWAVEOUT channel);

}  // namespace platform
