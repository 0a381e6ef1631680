/*
 * Carries one source from its data blocks to output frames staged per output block. EByteQueue is
 * a FIFO on the library heap: it appends at its end, consumes from its front, and moves its bytes
 * back to the front only when it must make room. The entry keeps three of these queues: one for
 * saved output frames (queue), one for the decoder's input and one for its output. Stage serves a
 * request first from queue, then either converts PCM straight from the current block or, for
 * compressed data, runs DecodeChunk until acmOutput holds enough and converts from there; both
 * routes go through ConvertSome. When a block's bytes run out, FinishCurrentBlock files it in
 * finished with its end position and takes the next block, from pending first and otherwise from
 * the client. Initialize must succeed before Stage, since it sets clientFormat, the decoder and
 * the staging buffers.
 */
#include "sound/wave_mixing_entry.h"

#include <algorithm>
#include <cstring>

#include "library/core/heap.h"
#include "sound/sound_texts.h"
#include "sound/wave_mixing_arithmetic.h"
#include "sound/wave_mixing_server.h"
#include "sound/wave_stream_buffer.h"

using platform::WAVEFORMATEX;

// ---- Byte queue ----

EByteQueue::~EByteQueue() {
  if (buffer_) eslHeapFree(nullptr, buffer_);
}

bool EByteQueue::Reserve(std::uint32_t bytes) {
  // The live bytes slide to the front only when the tail lacks room, so most appends move nothing.
  if (begin_ > 0 && end_ + bytes > capacity_) {
    std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ + bytes <= capacity_) return true;
  // The buffer grows to at least half again its size. Example: with capacity 4096, 4000 bytes in
  // use and 200 asked, max(4200, 6144) gives 6144.
  const std::uint64_t wanted =
      std::max<std::uint64_t>(std::uint64_t{end_} + bytes, std::uint64_t{capacity_} * 3 / 2);
  // Beyond this size, Reserve fails and so does the caller's append or prepend.
  if (wanted > 0x0FFFFFF0u) return false;
  auto* grown = static_cast<std::uint8_t*>(
      eslHeapReallocate(nullptr, buffer_, static_cast<std::size_t>(wanted), 0));
  // On failure, buffer_ and its contents are left as they were.
  if (!grown) return false;
  buffer_ = grown;
  capacity_ = static_cast<std::uint32_t>(wanted);
  return true;
}

bool EByteQueue::Append(const std::uint8_t* data, std::uint32_t bytes) {
  if (bytes == 0) return true;
  if (!Reserve(bytes)) return false;
  std::memcpy(buffer_ + end_, data, bytes);
  end_ += bytes;
  return true;
}

bool EByteQueue::Prepend(const std::uint8_t* data, std::uint32_t bytes) {
  if (bytes == 0) return true;
  // Room left in front by earlier consumes is written in place.
  if (bytes <= begin_) {
    begin_ -= bytes;
    std::memcpy(buffer_ + begin_, data, bytes);
    return true;
  }
  // The size is measured before Reserve. Compaction keeps the size, and Reserve leaves end_ +
  // bytes ≤ capacity_, so the move upward by `bytes` fits.
  const std::uint32_t size = Size();
  if (!Reserve(bytes)) return false;
  std::memmove(buffer_ + begin_ + bytes, buffer_ + begin_, size);
  std::memcpy(buffer_ + begin_, data, bytes);
  end_ += bytes;
  return true;
}

void EByteQueue::Consume(std::uint32_t bytes) {
  begin_ += std::min(bytes, Size());
  // Once empty, the queue starts again from the front of its buffer.
  if (begin_ == end_) begin_ = end_ = 0;
}

// ---- Entry ----

namespace {

// A compressed chunk handed to the decoder at a time: about 16 blocks, so a block's played
// notice comes at most one chunk early.
constexpr std::uint32_t kChunkBlocks = 16;
// Every chunk is at least this many bytes, even for formats with a small block alignment.
constexpr std::uint32_t kMinChunkBytes = 4096;
// Empty data blocks in a row after which a staging pass gives up (a looping empty sound would
// otherwise hand out empty blocks forever under the server lock).
constexpr int kEmptyBlockLimit = 16;

}  // namespace

EWaveMixingEntry::EWaveMixingEntry(EWaveMixingServer* owner, EWaveStreamBuffer* source)
    : server(owner), client(source) {}

EWaveMixingEntry::~EWaveMixingEntry() {
  for (std::uint8_t* buffer : staging) {
    if (buffer) eslHeapFree(nullptr, buffer);
  }
  if (acm) (void)platform::acmStreamClose(acm, 0);
}

EslResult EWaveMixingEntry::Initialize() {
  const WAVEFORMATEX* own = client ? client->GetFormat() : nullptr;
  if (!own) return EslResult::FromMessage(esl::texts::kInvalidStreamBuffer);
  if (own->wFormatTag == platform::WAVE_FORMAT_PCM) {
    std::memcpy(&clientFormat, own, sizeof clientFormat);
    clientFormat.cbSize = 0;
    // Anything the converter cannot take would stall the source forever: refuse it here.
    if ((own->nChannels != 1 && own->nChannels != 2) ||
        (own->wBitsPerSample != 8 && own->wBitsPerSample != 16) || own->nSamplesPerSec == 0) {
      return EslInvalidParameter;
    }
    // The block alignment is recomputed from channels and bits instead of being taken from the
    // client.
    clientFormat.nBlockAlign = static_cast<std::uint16_t>(own->nChannels * own->wBitsPerSample / 8);
  } else {
    // Compressed data is decoded to 16-bit PCM with the client's channel count and rate.
    clientFormat.wFormatTag = platform::WAVE_FORMAT_PCM;
    clientFormat.nChannels = own->nChannels;
    clientFormat.nSamplesPerSec = own->nSamplesPerSec;
    clientFormat.wBitsPerSample = 16;
    clientFormat.nBlockAlign = static_cast<std::uint16_t>(own->nChannels * 2);
    clientFormat.nAvgBytesPerSec = own->nSamplesPerSec * clientFormat.nBlockAlign;
    clientFormat.cbSize = 0;
    if (platform::acmStreamOpen(&acm, nullptr, own, &clientFormat, nullptr, 0, 0,
                                platform::ACM_STREAMOPENF_NONREALTIME) != 0) {
      // Cleared so that the destructor does not close a stream that never opened.
      acm = nullptr;
      return EslResult::FromMessage(esl::texts::kAcmOpenFailed);
    }
    // This keeps a pointer to the client's format, not a copy.
    compressedFormat = own;
  }
  paused = client->paused;
  // Each staging buffer holds one output block and starts out as the output's silence.
  const std::size_t blockBytes = std::size_t{server->blockLength} * server->format->nBlockAlign;
  const std::uint8_t silence = server->format->wBitsPerSample == 8 ? 0x80 : 0x00;
  for (std::uint8_t*& buffer : staging) {
    buffer = static_cast<std::uint8_t*>(eslHeapAllocate(nullptr, blockBytes, 0));
    if (!buffer) return EslGeneralError;
    std::memset(buffer, silence, blockBytes);
  }
  return EslSuccess;
}

std::uint32_t EWaveMixingEntry::ConvertSome(const std::uint8_t* input, std::uint32_t inputBytes,
                                            std::uint8_t* out, std::uint32_t count,
                                            std::uint32_t* inputUsed) {
  const WAVEFORMATEX& outFormat = *server->format;
  const std::uint32_t inAlign = clientFormat.nBlockAlign;
  // Only whole frames count; a trailing partial frame is left out.
  const std::uint32_t available = inputBytes / inAlign;
  const std::uint32_t needed =
      esl::sound::InputFramesFor(count, clientFormat.nSamplesPerSec, outFormat.nSamplesPerSec);
  // With enough input, exactly the frames needed for `count` outputs are used, and the rest stays
  // for later.
  if (available >= needed) {
    *inputUsed = needed * inAlign;
    (void)esl::sound::ConvertFrames(clientFormat, input, needed, outFormat, out, count);
    return count;
  }
  *inputUsed = inputBytes;  // the last frames (and a trailing partial frame) are taken
  if (available == 0) return 0;
  // This is the floor of OutputFramesFor, less one whenever it differs from the input count.
  // Example: 3 frames from 22050 Hz to 44100 Hz give 6, then 5; 2 frames from 44100 Hz to 11025 Hz
  // give 1, then 0, so the input is used up and nothing is written.
  std::uint32_t given =
      esl::sound::OutputFramesFor(available, clientFormat.nSamplesPerSec, outFormat.nSamplesPerSec);
  if (given != available) given -= 1;
  // The result is never more than was asked.
  given = std::min(given, count);
  (void)esl::sound::ConvertFrames(clientFormat, input, available, outFormat, out, given);
  return given;
}

void EWaveMixingEntry::FinishCurrentBlock(std::uint32_t stagedSoFar) {
  // The output frames so far, including those staged in this pass but not yet counted in
  // delivered, rescaled to the client's rate as GetPosition does. Example: 44100 delivered plus
  // 1000 staged, with a client at 22050 Hz and output at 44100 Hz, give 22550.
  current->endPosition =
      (delivered + stagedSoFar) * clientFormat.nSamplesPerSec / server->format->nSamplesPerSec;
  // The mixing loop sets played once the source's position reaches endPosition.
  current->played = 0;
  if (!finished.Add(current)) {
    // Out of memory: hand the block back at once rather than lose it.
    server->HandBack(client, current);
  }
  current = nullptr;
  consumed = 0;
  // Blocks that arrived while this one was current are taken first, in order.
  if (pending.GetSize() > 0) {
    current = static_cast<EWaveDataBlock*>(pending.GetAt(0));
    pending.RemoveAt(0);
  } else if (platform::WAVEHDR* next = client->GetNextBuffer(server)) {
    // The block is tagged with its client, as AddBlock does.
    next->dwUser = reinterpret_cast<std::uintptr_t>(client);
    current = reinterpret_cast<EWaveDataBlock*>(next);
  }
}

bool EWaveMixingEntry::DecodeChunk() {
  // With no block data left, END alone is sent, to flush what the decoder still holds.
  std::uint32_t flags = platform::ACM_STREAMCONVERTF_END;
  if (current && consumed < current->header.dwBufferLength) {
    const std::uint32_t align = std::max<std::uint32_t>(compressedFormat->nBlockAlign, 1);
    // Example: a block alignment of 1024 gives chunks of 16384 bytes; an alignment of 0 is taken
    // as 1, which gives the 4096-byte minimum.
    const std::uint32_t chunk = std::min(current->header.dwBufferLength - consumed,
                                         std::max(align * kChunkBlocks, kMinChunkBytes));
    const bool reachesEnd = consumed + chunk == current->header.dwBufferLength;
    flags = reachesEnd      ? platform::ACM_STREAMCONVERTF_START | platform::ACM_STREAMCONVERTF_END
            : consumed == 0 ? platform::ACM_STREAMCONVERTF_START
                            : platform::ACM_STREAMCONVERTF_BLOCKALIGN;
    // The chunk goes behind any input the decoder left untaken on earlier calls.
    if (!acmInput.Append(reinterpret_cast<const std::uint8_t*>(current->header.lpData) + consumed,
                         chunk)) {
      return false;
    }
    consumed += chunk;
  } else if (acmInput.Size() == 0) {
    return false;
  }
  std::uint32_t asked = acmInput.Size();
  std::uint32_t outputBytes = 0;
  while (true) {
    // While the decoder reports 0 output bytes, the asked size doubles, up to 0x08000000.
    if (platform::acmStreamSize(acm, asked, &outputBytes, platform::ACM_STREAMSIZEF_SOURCE) != 0) {
      return false;
    }
    if (outputBytes != 0) break;
    if (asked >= 0x08000000u) return false;
    asked *= 2;
  }
  auto* output = static_cast<std::uint8_t*>(eslHeapAllocate(nullptr, outputBytes, 0));
  if (!output) return false;
  platform::ACMSTREAMHEADER header{};
  header.cbStruct = sizeof header;
  header.pbSrc = const_cast<std::uint8_t*>(acmInput.Data());
  header.cbSrcLength = acmInput.Size();
  header.pbDst = output;
  header.cbDstLength = outputBytes;
  bool progressed = false;
  if (platform::acmStreamPrepareHeader(acm, &header, 0) == 0) {
    if (platform::acmStreamConvert(acm, &header, flags) == 0) {
      // Progress means that input was taken or output was made.
      progressed = header.cbSrcLengthUsed > 0 || header.cbDstLengthUsed > 0;
      if (!acmOutput.Append(output, header.cbDstLengthUsed)) progressed = false;
      // Input the decoder used leaves the queue; the rest waits for the next chunk.
      acmInput.Consume(header.cbSrcLengthUsed);
    }
    (void)platform::acmStreamUnprepareHeader(acm, &header, 0);
  }
  eslHeapFree(nullptr, output);
  if (!progressed && !(current && consumed < current->header.dwBufferLength)) {
    // Clearing also ends Stage's decode loop, which keeps running while input remains.
    acmInput.Clear();  // what the decoder will not take at the end is dropped
  }
  // The result is true even when the call produced nothing; the caller goes by acmOutput.
  return true;
}

std::uint32_t EWaveMixingEntry::Stage(int block, std::uint32_t offset, std::uint32_t count) {
  const std::uint32_t outAlign = server->format->nBlockAlign;
  std::uint8_t* out = staging[block];
  const std::uint8_t silence = server->format->wBitsPerSample == 8 ? 0x80 : 0x00;
  // The first staging in this block since its turnover records where the staged frames begin.
  if (staged[block] == 0) {
    stagedFrom[block] = offset;
  } else if (staged[block] < offset) {
    // The gap is filled with silence, so the frames from stagedFrom up to staged stay contiguous
    // for Reweigh.
    std::memset(out + std::size_t{staged[block]} * outAlign, silence,
                std::size_t{offset - staged[block]} * outAlign);
  } else {
    stagedFrom[block] = std::min(stagedFrom[block], offset);
  }
  out += std::size_t{offset} * outAlign;
  std::uint32_t done = 0;
  // Frames saved by PauseSource are already in the output format and are served first.
  const std::uint32_t queued = std::min(queue.Size() / outAlign, count);
  if (queued > 0) {
    std::memcpy(out, queue.Data(), std::size_t{queued} * outAlign);
    queue.Consume(queued * outAlign);
    done = queued;
  }
  int emptyBlocks = 0;
  while (done < count) {
    const std::uint32_t remaining = count - done;
    std::uint32_t used = 0;
    if (!acm) {
      // With no block, the supply is out for this pass.
      if (!current) break;
      const std::uint32_t length = current->header.dwBufferLength;
      const std::uint32_t got =
          consumed < length
              ? ConvertSome(
                    reinterpret_cast<const std::uint8_t*>(current->header.lpData) + consumed,
                    length - consumed, out + std::size_t{done} * outAlign, remaining, &used)
              : 0;
      consumed += used;
      done += got;
      if (consumed >= length) {
        // A drained block that gave no frames counts as empty; after 16 of these in a row, the
        // pass ends.
        if (got == 0 && ++emptyBlocks > kEmptyBlockLimit) break;
        FinishCurrentBlock(done);
      }
      continue;
    }
    // Compressed: decode until the request can be served or the supply is out.
    const std::uint32_t needed = esl::sound::InputFramesFor(remaining, clientFormat.nSamplesPerSec,
                                                            server->format->nSamplesPerSec);
    bool stalled = false;
    while (acmOutput.Size() / clientFormat.nBlockAlign < needed &&
           (current || acmInput.Size() > 0)) {
      // A block already drained when the loop looks at it counts towards the empty limit.
      if (current && consumed >= current->header.dwBufferLength) {
        if (++emptyBlocks > kEmptyBlockLimit) {
          stalled = true;
          break;
        }
        FinishCurrentBlock(done);
        continue;
      }
      if (!DecodeChunk()) {
        stalled = true;  // a failing decoder ends this pass; the source goes on next time
        break;
      }
      // A block drained by this chunk is finished at once, so that the next block is fetched.
      if (current && consumed >= current->header.dwBufferLength) FinishCurrentBlock(done);
    }
    // With less than one decoded frame there is nothing to convert.
    if (acmOutput.Size() < clientFormat.nBlockAlign) break;
    const std::uint32_t got = ConvertSome(acmOutput.Data(), acmOutput.Size(),
                                          out + std::size_t{done} * outAlign, remaining, &used);
    acmOutput.Consume(used);
    done += got;
    if (stalled || (got == 0 && used == 0)) break;
  }
  staged[block] = offset + done;
  // Frames served from queue are counted here as well.
  delivered += done;
  return done;
}
