/*
 * Builds sound input in memory for the audio tests. Tone and Level produce interleaved float
 * samples, Wav and Ogg serialise them into complete file images, and WriteFile puts an image on
 * disk. Samples are frame-major, with channel c of frame i at index i*channels+c. Wav and Ogg take
 * the channel count separately, so it must match the count the samples were made with.
 */
#pragma once
// Sound material made on the spot: tones, WAV bytes and Ogg Vorbis bytes
// (encoded with libvorbisenc), and a file writer.
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace soundfix {

// A sine of `frames` frames on `channels` channels (all channels alike).
inline std::vector<float> Tone(size_t frames, int rate, float hz, float amplitude, int channels = 1) {
  std::vector<float> out(frames * size_t(channels));
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      out[i * size_t(channels) + size_t(c)] = amplitude * std::sin(6.2831853f * hz * float(i) / float(rate));
  return out;
}

// A constant level: its RMS after mixing is the gain applied to it.
inline std::vector<float> Level(size_t frames, float value, int channels = 1) {
  return std::vector<float>(frames * size_t(channels), value);
}

// Writes the high byte first when big, so 0x1234 becomes 12 34 for RIFX and 34 12 for RIFF; Put32
// splits a value into two such halves, high half first only when big.
inline void Put16(std::vector<uint8_t>& b, uint16_t v, bool big) {
  if (big) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
  } else {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v, bool big) {
  if (big) {
    Put16(b, uint16_t(v >> 16), true);
    Put16(b, uint16_t(v), true);
  } else {
    Put16(b, uint16_t(v), false);
    Put16(b, uint16_t(v >> 16), false);
  }
}

// PCM WAV of interleaved samples in [-1, 1]; RIFX (big-endian) when `big`.
inline std::vector<uint8_t> Wav(const std::vector<float>& samples, int channels, int bits, int rate, bool big = false) {
  std::vector<uint8_t> data;
  for (float s : samples) {
    if (bits == 8)
      data.push_back(uint8_t(std::lround(128.0f + 127.0f * s)));
    else
      Put16(data, uint16_t(int16_t(std::lround(32767.0f * s))), big);
  }
  // The header is 44 bytes: id at 0, RIFF size at 4, WAVE at 8, fmt id and size at 12 and 16,
  // format tag 20, channels 22, rate 24, byte rate 28, block align 32, bits 34, data id 36, data
  // size 40; the RIFF size 36 + data counts every byte after offset 8.
  std::vector<uint8_t> b;
  for (char c : std::string(big ? "RIFX" : "RIFF")) b.push_back(uint8_t(c));
  Put32(b, uint32_t(36 + data.size()), big);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(b, 16, big);
  Put16(b, 1, big);
  Put16(b, uint16_t(channels), big);
  Put32(b, uint32_t(rate), big);
  Put32(b, uint32_t(rate * channels * bits / 8), big);
  Put16(b, uint16_t(channels * bits / 8), big);
  Put16(b, uint16_t(bits), big);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  Put32(b, uint32_t(data.size()), big);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Ogg Vorbis of interleaved samples, variable bit rate at the given quality.
inline std::vector<uint8_t> Ogg(const std::vector<float>& samples, int channels, int rate, float quality = 0.4f) {
  std::vector<uint8_t> out;
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, channels, rate, quality) != 0) std::abort();
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block vb;
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 1);
  ogg_packet header, comments, codebooks;
  vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
  // The three header packets go in first and are flushed onto their own pages before any audio
  // packet.
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comments);
  ogg_stream_packetin(&os, &codebooks);
  ogg_page page;
  auto emit = [&](const ogg_page& p) {
    out.insert(out.end(), p.header, p.header + p.header_len);
    out.insert(out.end(), p.body, p.body + p.body_len);
  };
  while (ogg_stream_flush(&os, &page)) emit(page);
  const size_t frames = samples.size() / size_t(channels);
  const size_t chunk = 1024;
  // Feeds at most 1024 frames per pass, de-interleaving them into the encoder's per-channel
  // buffers; after the last frames, one more pass writes 0 frames to end the stream and drains the
  // remaining blocks and pages before breaking.
  for (size_t at = 0;; at += chunk) {
    const size_t n = at < frames ? std::min(chunk, frames - at) : 0;
    if (n) {
      float** buffer = vorbis_analysis_buffer(&vd, int(n));
      for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) buffer[c][i] = samples[(at + i) * size_t(channels) + size_t(c)];
    }
    vorbis_analysis_wrote(&vd, int(n));  // 0 marks the end
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd, &packet)) {
        ogg_stream_packetin(&os, &packet);
        while (ogg_stream_pageout(&os, &page)) emit(page);
      }
    }
    if (n == 0) break;
  }
  while (ogg_stream_flush(&os, &page)) emit(page);
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace soundfix
