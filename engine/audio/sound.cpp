/*
 * Turns WAV or Ogg Vorbis bytes into interleaved little-endian PCM, then wraps the result in
 * cached references that each own one OpenAL buffer. DecodeSound picks the decoder from the first
 * four bytes. The WAV reader walks RIFF chunks itself, while Ogg data is first checked page by
 * page and then decoded by libvorbisfile reading from memory. LoadSound resolves the path and
 * reuses a cached reference if one exists, otherwise loading one through the resource cache; every
 * call returns a fresh handle. A reference records the audio generation it was made in, and its
 * buffer is filled or deleted only while that generation is current.
 */
#include "engine/audio/sound.h"

#include <AL/al.h>
#include <ogg/ogg.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>

#include "engine/audio/audio.h"
#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"

namespace {

// ---------------------------------------------------------------- WAV

struct TWavReader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  bool bigEndian = false;
  // Written as n <= size - pos so the sum cannot overflow; this relies on pos never passing size.
  bool Has(size_t n) const { return n <= size - pos; }
  // No bounds check here: callers call Has first. Little-endian bytes 01 02 03 04 give 0x04030201.
  uint32_t U32() {
    const uint8_t* p = data + pos;
    pos += 4;
    return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                     : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
  uint16_t U16() {
    const uint8_t* p = data + pos;
    pos += 2;
    return bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
  }
};

// Requires "WAVE" at offset 8, then walks chunks from offset 12 until the data chunk; a format
// chunk must come before it.
bool DecodeWav(const uint8_t* data, size_t size, TSoundData& out, std::string& error) {
  TWavReader r{data, size};
  if (size < 12 || std::memcmp(data + 8, "WAVE", 4) != 0) {
    error = "not a WAV file";
    return false;
  }
  // A RIFX header switches both the header fields and the 16-bit samples to big-endian.
  r.bigEndian = std::memcmp(data, "RIFX", 4) == 0;
  r.pos = 12;
  bool haveFormat = false;
  int channels = 0, bits = 0, rate = 0, blockAlign = 0;
  while (true) {
    if (!r.Has(8)) {
      error = haveFormat ? "truncated WAV file: no sample data" : "truncated WAV file: no format chunk";
      return false;
    }
    char id[4];
    std::memcpy(id, data + r.pos, 4);
    r.pos += 4;
    const uint32_t length = r.U32();
    // The length is checked against the remaining bytes before the body is read, which also bounds
    // the skip further down.
    if (!r.Has(length)) {
      error = "truncated WAV file: a chunk runs past the end";
      return false;
    }
    const size_t body = r.pos;
    if (std::memcmp(id, "fmt ", 4) == 0) {
      // 16 bytes hold the six fields read next: tag, channels, rate, byte rate, block align and
      // bits.
      if (length < 16) {
        error = "garbled WAV file: short format chunk";
        return false;
      }
      int tag = r.U16();
      channels = r.U16();
      const uint32_t rate32 = r.U32();
      r.U32();  // bytes per second: derived, not trusted
      blockAlign = r.U16();
      bits = r.U16();
      // The extensible form names its real format in the sub-format GUID.
      if (tag == 0xFFFE && length >= 26) {
        // The tag of the extensible form is read 24 bytes into the chunk body.
        r.pos = body + 24;
        tag = r.U16();
      }
      if (tag != 1) {
        error = "unsupported WAV encoding (only PCM is read)";
        return false;
      }
      // Block align must match the other fields: stereo 16-bit needs 2 * 16 / 8 = 4.
      if (channels < 1 || channels > 2 || (bits != 8 && bits != 16) || rate32 < 1 || rate32 > 384000 ||
          blockAlign != channels * bits / 8) {
        error = "unsupported WAV format (" + std::to_string(channels) + " channels, " + std::to_string(bits) +
                " bits, " + std::to_string(rate32) + " Hz)";
        return false;
      }
      rate = int(rate32);
      haveFormat = true;
    } else if (std::memcmp(id, "data", 4) == 0) {
      if (!haveFormat) {
        error = "garbled WAV file: sample data before the format chunk";
        return false;
      }
      if (length > kMaxSoundSampleBytes) {
        error = "WAV sample data too large";
        return false;
      }
      // A trailing partial frame is dropped: a length of 1003 with block align 4 keeps 1000 bytes.
      const size_t whole = length - length % size_t(blockAlign);
      if (whole == 0) {
        error = "WAV file without samples";
        return false;
      }
      out.channels = channels;
      out.bits = bits;
      out.rate = rate;
      out.samples.assign(data + body, data + body + whole);
      // Byte pairs are swapped so the output is little-endian, as TSoundData promises.
      if (r.bigEndian && bits == 16)
        for (size_t i = 0; i + 1 < whole; i += 2) std::swap(out.samples[i], out.samples[i + 1]);
      return true;
    }
    // Skips by the declared length, so extra bytes in a format chunk and unknown chunks are passed
    // over.
    r.pos = body + length;
    if (length & 1) {
      if (!r.Has(1)) {
        error = "truncated WAV file";
        return false;
      }
      ++r.pos;  // chunks are padded to an even length
    }
  }
}

// ---------------------------------------------------------------- Ogg Vorbis

struct TMemoryFile {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

// Copies whole items only: with 10 bytes left and an item size of 4, it copies 2 items (8 bytes)
// and returns 2.
size_t MemRead(void* ptr, size_t size, size_t count, void* source) {
  auto* f = static_cast<TMemoryFile*>(source);
  if (size == 0) return 0;
  const size_t n = std::min(count, (f->size - f->pos) / size);
  std::memcpy(ptr, f->data + f->pos, n * size);
  f->pos += n * size;
  return n;
}

// A target outside 0..size is refused with -1 and leaves the position unchanged.
int MemSeek(void* source, ogg_int64_t offset, int whence) {
  auto* f = static_cast<TMemoryFile*>(source);
  ogg_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? ogg_int64_t(f->pos) : ogg_int64_t(f->size);
  ogg_int64_t to = base + offset;
  if (to < 0 || to > ogg_int64_t(f->size)) return -1;
  f->pos = size_t(to);
  return 0;
}

long MemTell(void* source) { return long(static_cast<TMemoryFile*>(source)->pos); }

enum class TOggPages { Complete, Truncated, Garbled };

// The decoder stops quietly where the data ends; a complete stream is whole
// pages with good checksums, the last one flagged as the end, nothing after.
TOggPages CheckOggPages(const uint8_t* data, size_t size) {
  // The whole input goes into the sync buffer at once; a negative pageout result (skipped bytes)
  // marks the data as garbled.
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, long(size));
  TOggPages result = buffer ? TOggPages::Complete : TOggPages::Garbled;
  bool lastWasEnd = false;
  if (buffer) {
    std::memcpy(buffer, data, size);
    ogg_sync_wrote(&sync, long(size));
    ogg_page page;
    int got;
    while ((got = ogg_sync_pageout(&sync, &page)) != 0) {
      if (got < 0) {
        result = TOggPages::Garbled;
        break;
      }
      lastWasEnd = ogg_page_eos(&page) != 0;
    }
    // returned != fill means bytes remain that do not form a full page, which counts as
    // truncation, as does a last page without the end flag.
    if (result == TOggPages::Complete && (!lastWasEnd || sync.returned != sync.fill)) result = TOggPages::Truncated;
  }
  ogg_sync_clear(&sync);
  return result;
}

bool DecodeOgg(const uint8_t* data, size_t size, TSoundData& out, std::string& error) {
  switch (CheckOggPages(data, size)) {
    case TOggPages::Truncated:
      error = "truncated Ogg Vorbis file";
      return false;
    case TOggPages::Garbled:
      error = "garbled Ogg Vorbis file: damaged pages";
      return false;
    case TOggPages::Complete:
      break;
  }
  TMemoryFile file{data, size, 0};
  // No close callback, because the caller still owns the bytes.
  const ov_callbacks callbacks{MemRead, MemSeek, nullptr, MemTell};
  OggVorbis_File vf;
  if (ov_open_callbacks(&file, &vf, nullptr, 0, callbacks) < 0) {
    error = "garbled Ogg Vorbis file: no Vorbis stream";
    return false;
  }
  bool ok = true;
  const vorbis_info* info = ov_info(&vf, -1);
  // The same channel and rate limits as for WAV.
  if (!info || info->channels < 1 || info->channels > 2 || info->rate < 1 || info->rate > 384000) {
    error = "unsupported Ogg Vorbis format";
    ok = false;
  }
  std::vector<uint8_t> pcm;
  if (ok) {
    out.channels = info->channels;
    out.rate = int(info->rate);
    out.bits = 16;
    char chunk[8192];
    int section = 0, lastSection = -1;
    while (true) {
      // Requests little-endian (0), 16-bit (2), signed (1) samples.
      const long n = ov_read(&vf, chunk, sizeof chunk, 0, 2, 1, &section);
      if (n == 0) break;
      if (n < 0) {
        error = "garbled Ogg Vorbis file: undecodable data";
        ok = false;
        break;
      }
      // The section changes on each stream of a chained file, so each new stream's format is
      // checked once.
      if (section != lastSection) {
        const vorbis_info* s = ov_info(&vf, section);
        // One buffer has one format: a chained file must not change it.
        if (!s || s->channels != out.channels || s->rate != out.rate) {
          error = "unsupported Ogg Vorbis file: its format changes between streams";
          ok = false;
          break;
        }
        lastSection = section;
      }
      // Checked before appending, so pcm never grows past the cap.
      if (pcm.size() + size_t(n) > kMaxSoundSampleBytes) {
        error = "Ogg Vorbis file too large once decoded";
        ok = false;
        break;
      }
      pcm.insert(pcm.end(), chunk, chunk + n);
    }
  }
  // Called on every path once the open has succeeded.
  ov_clear(&vf);
  if (ok && pcm.empty()) {
    error = "Ogg Vorbis file without samples";
    ok = false;
  }
  // On failure, out may still carry channels and rate but has no samples.
  if (ok) out.samples = std::move(pcm);
  return ok;
}

}  // namespace

bool DecodeSound(const uint8_t* data, size_t size, TSoundData& out, std::string& error) {
  // Reset first, so data from an earlier decode never survives a failure.
  out = TSoundData();
  if (size > kMaxSoundFileBytes) {
    error = "sound file too large";
    return false;
  }
  if (size >= 4 && (std::memcmp(data, "RIFF", 4) == 0 || std::memcmp(data, "RIFX", 4) == 0))
    return DecodeWav(data, size, out, error);
  if (size >= 4 && std::memcmp(data, "OggS", 4) == 0) return DecodeOgg(data, size, out, error);
  error = "unknown sound file format";
  return false;
}

// ---------------------------------------------------------------- references

const TResourceKind TSoundReference::kKind = {"sound", "sound", ".", false};

TSoundReference* FindSoundReference(const std::string& resolvedPath) {
  return FindResource<TSoundReference>(resolvedPath);
}

size_t SoundRegistrySize() { return size_t(CountCachedResources(TSoundReference::kKind)); }

void ClearSoundRegistry() { UncacheAll(TSoundReference::kKind); }

// Audio is opened before the generation is read, so the buffer and the generation match;
// GenAudioBuffer leaves Buffer at 0 when audio is off.
TSoundReference::TSoundReference() : TResource(kKind) {
  OpenAudio();
  generation = AudioGeneration();
  GenAudioBuffer(Buffer);
}

TSoundReference::~TSoundReference() {
  // Only a buffer of the current generation is deleted, because after StopOpenAL the same number
  // may name something else.
  if (BufferLive()) DeleteAudioBuffer(Buffer);
}

bool TSoundReference::BufferLive() const { return Buffer != 0 && AudioActive() && generation == AudioGeneration(); }

TSound* TSoundReference::Instance() { return NewHandle<TSound>(); }

TSoundReference* TSoundReference::Load(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(path, bytes)) {
    AppLog("Sound file " + Quote(path) + " cannot be read.", kLogWarning);
    return nullptr;
  }
  TSoundData data;
  std::string error;
  if (!DecodeSound(bytes.data(), bytes.size(), data, error)) {
    AppLog("Sound file " + Quote(path) + " refused: " + error + ".", kLogWarning);
    return nullptr;
  }
  // The reference and its metadata are created even when audio is off; only the upload is skipped.
  auto* ref = new TSoundReference();
  ref->channels = data.channels;
  ref->bits = data.bits;
  ref->rate = data.rate;
  ref->frames = data.Frames();
  if (ref->BufferLive()) {
    // The OpenAL format follows from channels (1 or 2) and bits (8 or 16).
    const ALenum format = data.channels == 1 ? (data.bits == 8 ? AL_FORMAT_MONO8 : AL_FORMAT_MONO16)
                                             : (data.bits == 8 ? AL_FORMAT_STEREO8 : AL_FORMAT_STEREO16);
    alBufferData(ref->Buffer, format, data.samples.data(), ALsizei(data.samples.size()), data.rate);
  }
  return ref;
}

TSound* LoadSound(const std::string& path) {
  const std::string resolved = AbstractPath(path);
  // An empty resolved path means the file was not found.
  if (resolved.empty()) {
    LogResourceLoading(TSoundReference::kKind, path);
    AppLog("Sound file " + Quote(path) + " not found.", kLogWarning);
    Print("Warning: Failed to load sound.");
    return nullptr;
  }
  // A cached reference only gets a new handle; the file is not decoded again.
  if (TSoundReference* existing = FindSoundReference(resolved)) return existing->Instance();
  // LoadResource caches what Load returns; a null from Load leaves nothing cached.
  TSoundReference* ref = LoadResource<TSoundReference>(resolved, [&] { return TSoundReference::Load(resolved); });
  if (!ref) {
    Print("Warning: Failed to load sound.");
    return nullptr;
  }
  return ref->Instance();
}
