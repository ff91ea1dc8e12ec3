// Whole-grid edits, height and alpha files, texture layers and hidden tiles.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

#include "engine/assets/texture.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/scene/services.h"
#include "engine/terrain/terrain.h"
#include "engine/terrain/terrain_files.h"

namespace {

// Lower-cased so that "Map.RAW" matches "raw"; the cast to unsigned char keeps tolower defined for
// bytes above 127.
std::string LowerExt(const std::string& path) {
  std::string ext = ExtractExt(path);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Channel of a layer in the alpha map's RGBA texel: 1 red ... 4 alpha.
int ChannelOf(int layer) { return layer >= 1 && layer <= 4 ? layer - 1 : -1; }

}  // namespace

// ------------------------------------------------------------------ heights

namespace {

// The log line gives the path; the message box, shown only when that service exists, gives the
// actual size and then the expected one.
void ReportRawSize(const std::string& path, uintmax_t actual, size_t size) {
  const std::string text =
      "Raw data stream size does not match requested size.\n" + std::to_string(actual) + ", " + std::to_string(size);
  AppLog("Raw height file \"" + path + "\" has " + std::to_string(actual) + " bytes, " + std::to_string(size) +
             " expected; it is not loaded.",
         kLogWarning);
  if (TMessageBoxService* box = MessageBoxService()) box->ShowSerious("Error", text.c_str());
}

// The size of a plain file behind a path (or "abstract::" name) without
// reading it; false for archive entries, embedded files and anything missing.
bool PlainFileSize(const std::string& path, uintmax_t* out) {
  // Only a path that resolves to a plain file is measured; anything else returns false and is
  // checked after reading instead.
  const std::string resolved = ResolveFilePath(AbstractPath(path));
  if (resolved.empty() || FileType(resolved) != TFileType::File) return false;
  std::error_code error;
  const uintmax_t n = std::filesystem::file_size(resolved, error);
  if (error) return false;
  *out = n;
  return true;
}

}  // namespace

// Returns 1 only when exactly size bytes were copied into buffer; on any failure buffer is left as
// it was. The size is checked twice: first on disk without reading, when the file can be measured,
// then after reading, for sources that cannot be.
int TTerrain::LoadRaw(const std::string& path, void* buffer, size_t size) {
  // A file far too large is refused by its size, before anything is read.
  uintmax_t onDisk = 0;
  if (PlainFileSize(path, &onDisk) && onDisk != size) {
    ReportRawSize(path, onDisk, size);
    return 0;
  }
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(path, bytes, std::max<size_t>(size + 1, 1 << 20))) return 0;
  // A stream of the wrong length is refused here even when it could not be measured beforehand.
  if (bytes.size() != size) {
    ReportRawSize(path, bytes.size(), size);
    return 0;
  }
  if (size) std::memcpy(buffer, bytes.data(), size);
  return 1;
}

int TTerrain::SaveRaw(const std::string& path, const void* buffer, size_t size) {
  return WriteFileBytes(path, buffer, size) ? 1 : 0;
}

// Only a whole-grid request (x == -1 with a positive size) is served; y is never read, and
// anything else gives an empty string. The samples come out little-endian: 0x1234 becomes the
// bytes 0x34 and 0x12.
std::string TTerrain::GetHeightmap(int x, int, int w, int h) const {
  if (x != -1 || w <= 0 || h <= 0) return {};
  std::string bytes(heights.size() * 2, '\0');
  for (size_t i = 0; i < heights.size(); ++i) {
    bytes[2 * i] = char(heights[i] & 0xff);
    bytes[2 * i + 1] = char(heights[i] >> 8);
  }
  return bytes;
}

// A copy of the raw RGBA bytes, four per texel, in row order.
std::string TTerrain::GetAlphamap() const { return std::string(alphamap.begin(), alphamap.end()); }

// data must hold heights.size() samples. Null data or an empty grid changes nothing; otherwise the
// height texture, the normals and the sector boxes are all brought up to date.
void TTerrain::SetHeightData(const uint16_t* data) {
  if (!data || heights.empty()) return;
  std::memcpy(heights.data(), data, heights.size() * 2);
  UpdateHeightmap(-1, -1, 1, 1);
  UpdateNormals(-1, -1, 1, 1);
  UpdateSectorAABBs();
}

// The extension chooses the reader, in any letter case: raw and r16 go through the 16-bit reader,
// and anything else is read as an image and resampled by SetHeightmap. Returns 1 once the heights
// are replaced.
int TTerrain::LoadHeightmap(const std::string& path) {
  if (heights.empty()) return 0;
  const std::string ext = LowerExt(path);
  if (ext == "raw" || ext == "r16") {
    AppLog("Loading heightmap...");
    // Read into a scratch grid first: a refused file leaves the heights as they were.
    std::vector<uint8_t> bytes(heights.size() * 2);
    if (!LoadRaw(path, bytes.data(), bytes.size())) return 0;
    std::vector<uint16_t> grid(heights.size());
    if (!TerrainHeightsFromRaw(bytes.data(), bytes.size(), resolution, grid.data())) return 0;
    SetHeightData(grid.data());
    return 1;
  }
  TPixmap pixmap;
  if (!LoadPixmap(path, pixmap)) return 0;
  SetHeightmap(pixmap);
  return 1;
}

// Only the raw extension is written (r16 is refused), and the second argument is unused. The byte
// order is the little-endian one that LoadHeightmap reads back.
int TTerrain::SaveHeightmap(const std::string& path, int) {
  if (LowerExt(path) != "raw" || heights.empty()) return 0;
  std::vector<uint8_t> bytes(heights.size() * 2);
  for (size_t i = 0; i < heights.size(); ++i) {
    bytes[2 * i] = uint8_t(heights[i] & 0xff);
    bytes[2 * i + 1] = uint8_t(heights[i] >> 8);
  }
  return SaveRaw(path, bytes.data(), bytes.size());
}

// Resamples an image of any size onto the grid by taking the nearest pixel, and uses the first
// byte of each RGBA texel scaled to 0..1. A resolution above 1 is required because the step
// divides by resolution - 1. For a resolution of 257 and an image 513 pixels wide, grid x 1 gives
// fx = 1 / 256 * 512 = 2, so pixel 2 is read.
void TTerrain::SetHeightmap(const TPixmap& source) {
  if (resolution <= 1 || source.width <= 0 || source.height <= 0) return;
  // Converted so that every texel is four bytes with the read channel first.
  const TPixmap pm = source.format == TPixmap::kRGBA8888 ? source : source.Convert(TPixmap::kRGBA8888);
  if (pm.width <= 0 || pm.height <= 0) return;
  for (int y = 0; y < resolution; ++y)
    for (int x = 0; x < resolution; ++x) {
      const float fx = float(x) / (resolution - 1) * (pm.width - 1);
      const float fy = float(y) / (resolution - 1) * (pm.height - 1);
      const int px = std::clamp(int(std::floor(fx + 0.5f)), 0, pm.width - 1);
      const int qy = std::clamp(int(std::floor(fy + 0.5f)), 0, pm.height - 1);
      // The image's bottom row is grid row 0.
      SetHeight(x, y, pm.Row(pm.height - 1 - qy)[px * 4] / 255.0f, 0);
    }
  UpdateHeightmap(-1, -1, 1, 1);
  UpdateNormals(-1, -1, 1, 1);
  UpdateSectorAABBs();
}

// Unlike SetHeightmap, no Update call follows the change here.
void TTerrain::Scalet(float f) {
  for (int y = 0; y < resolution; ++y)
    for (int x = 0; x < resolution; ++x) SetHeight(x, y, GetHeight(x, y) * f, 0);
}

void TTerrain::Translatet(float f) {
  for (int y = 0; y < resolution; ++y)
    for (int x = 0; x < resolution; ++x) SetHeight(x, y, GetHeight(x, y) + f, 0);
}

void TTerrain::AddNoise(float strength, float range) {
  std::mt19937 rng(std::random_device{}());
  std::uniform_real_distribution<float> r(0, range > 0 ? range : 0);
  for (int y = 0; y < resolution; ++y)
    for (int x = 0; x < resolution; ++x)
      SetHeight(x, y, strength * (range > 0 ? r(rng) : 0) + (1 - strength) * GetHeight(x, y), 0);
}

// Each sample becomes the mean of its two to four in-grid neighbours, itself excluded. Samples are
// replaced in place, so later samples in a pass already see smoothed values.
void TTerrain::Smooth(int passes, void (*progress)(float)) {
  int lastPercent = -1;
  const long total = long(std::max(passes, 0)) * resolution;
  long done = 0;
  for (int p = 0; p < passes; ++p)
    for (int y = 0; y < resolution; ++y, ++done) {
      for (int x = 0; x < resolution; ++x) {
        float sum = 0;
        int n = 0;
        const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
        for (int k = 0; k < 4; ++k)
          if (nx[k] >= 0 && ny[k] >= 0 && nx[k] < resolution && ny[k] < resolution) {
            sum += GetHeight(nx[k], ny[k]);
            ++n;
          }
        if (n) SetHeight(x, y, sum / n, VertexIsSeam(x, y) ? 0 : 1);
      }
      // Progress counts rows over all passes, and the callback runs only when the whole percent
      // rises. With 2 passes of 100 rows, finishing row 49 of the first pass gives 100 * 50 / 200
      // = 25. No passes at all report 100.
      const int percent = total ? int(100 * (done + 1) / total) : 100;
      if (progress && percent > lastPercent) {
        lastPercent = percent;
        progress(percent / 100.0f);
      }
    }
}

// -------------------------------------------------------------------- alpha

int TTerrain::SetAlpha(int x, int y, float value, int layerIndex) {
  // Layer 0 changes nothing and returns 0. The value is clamped and then truncated, so 0.5 becomes
  // 127.
  if (layerIndex == 0 || alphamap.empty()) return 0;
  const int v = int(std::clamp(value, 0.0f, 1.0f) * 255);
  const int channel = ChannelOf(layerIndex);  // any other number writes all four
  auto put = [&](size_t texel) {
    uint8_t* p = &alphamap[texel * 4];
    if (channel >= 0)
      p[channel] = uint8_t(v);
    else
      p[0] = p[1] = p[2] = p[3] = uint8_t(v);
  };
  if (x == -1) {
    // x == -1 fills every texel, whatever y is.
    for (size_t i = 0; i < alphamap.size() / 4; ++i) put(i);
    if (gpu) gpu->AlphaChanged(this, -1, -1, resolution, resolution);
    return 1;
  }
  // An out-of-grid texel returns 0 without a write.
  if (x < 0 || y < 0 || x >= resolution || y >= resolution) return 0;
  // Texel (x, y): column x, row y, as the shader samples it.
  put(size_t(x) + size_t(y) * resolution);
  if (gpu) gpu->AlphaChanged(this, x, y, 1, 1);
  return 1;
}

// data must hold alphamap.size() bytes, that is resolution² x 4.
void TTerrain::SetAlphaData(const uint8_t* data) {
  if (!data || alphamap.empty()) return;
  std::memcpy(alphamap.data(), data, alphamap.size());
  if (gpu) gpu->AlphaChanged(this, -1, -1, resolution, resolution);
}

// buffer receives one byte per texel, alphamap.size() / 4 in all, taken from the layer's channel;
// layers outside 1..4 are refused with a warning.
bool TTerrain::GetLayerAlphaData(int layerIndex, uint8_t* buffer) const {
  const int c = ChannelOf(layerIndex);
  if (c < 0) {
    AppLog("Invalid terrain layer index.", kLogWarning);
    return false;
  }
  for (size_t i = 0; i < alphamap.size() / 4; ++i) buffer[i] = alphamap[i * 4 + c];
  return true;
}

bool TTerrain::SetLayerAlphaData(int layerIndex, const uint8_t* buffer) {
  const int c = ChannelOf(layerIndex);
  if (c < 0) {
    AppLog("Invalid terrain layer index.", kLogWarning);
    return false;
  }
  for (size_t i = 0; i < alphamap.size() / 4; ++i) alphamap[i * 4 + c] = buffer[i];
  if (gpu) gpu->AlphaChanged(this, -1, -1, resolution, resolution);
  return true;
}

// Removes a layer's weights by moving the higher channels down one place. For layer 2, the texel
// (10, 20, 30, 40) becomes (10, 30, 40, 40). Layers 0 and 1 both start at the first channel, and
// layer 4 or any other number changes nothing and uploads nothing.
void TTerrain::ShiftAlphaChannelsLeft(int layerIndex) {
  int from;  // first channel that takes the next one's value
  if (layerIndex == 0 || layerIndex == 1)
    from = 0;
  else if (layerIndex == 2)
    from = 1;
  else if (layerIndex == 3)
    from = 2;
  else
    return;
  // The alpha channel keeps its value.
  for (size_t i = 0; i < alphamap.size(); i += 4)
    for (int c = from; c < 3; ++c) alphamap[i + c] = alphamap[i + c + 1];
  if (gpu) gpu->AlphaChanged(this, -1, -1, resolution, resolution);
}

// Rows are copied one by one, so the pixmap's row padding never mixes with the texels. An
// extension not listed here returns 0 without writing anything.
int TTerrain::SaveAlphaMap(const std::string& path) const {
  if (alphamap.empty()) return 0;
  TPixmap pm = TPixmap::Create(resolution, resolution, TPixmap::kRGBA8888, 4);
  for (int y = 0; y < resolution; ++y)
    std::memcpy(pm.Row(y), alphamap.data() + size_t(y) * resolution * 4, size_t(resolution) * 4);
  const std::string ext = LowerExt(path);
  if (ext == "png") return SavePixmap(pm, path) ? 1 : 0;
  if (ext == "jpg") return SavePixmap(pm, path, 75) ? 1 : 0;
  if (ext == "dds") return WriteDDS(pm, path, 0, 0) ? 1 : 0;
  std::vector<uint8_t> bytes;
  if (ext == "tga")
    bytes = EncodeTGA(pm);  // 32-bit: the fourth layer's weights are kept
  else if (ext == "bmp")
    bytes = EncodeBMP(pm);
  else
    return 0;
  return WriteFileBytes(path, bytes.data(), bytes.size()) ? 1 : 0;
}

// The map is replaced only when the file decodes to exactly resolution x resolution pixels;
// otherwise it keeps its contents and 0 is returned. A terrain without an alpha map loads nothing.
int TTerrain::LoadAlphaMap(const std::string& path) {
  TPixmap pm;
  if (alphamap.empty() || !LoadTerrainAlphaPixmap(path, &pm)) return 0;
  std::vector<uint8_t> texels;
  if (!TerrainAlphaFromPixmap(pm, resolution, &texels)) return 0;
  alphamap = std::move(texels);
  if (gpu) gpu->AlphaChanged(this, -1, -1, resolution, resolution);
  return 1;
}

// ------------------------------------------------------------- hidden tiles

void TTerrain::SetTileVisibility(int x, int y, int visible, int update) {
  if (x < 0 || y < 0 || x >= resolution || y >= resolution) return;
  uint8_t& a = attributes[size_t(x) + size_t(y) * resolution];
  const uint8_t want = visible ? 255 : 0;
  // Setting the state a tile already has returns at once, so the counters change only once for
  // each real change.
  if (a == want) return;
  a = want;
  // Tiles of the last partial sector belong to no sector.
  TSector* s = Sector(x / kTerrainSectorTiles, y / kTerrainSectorTiles);
  const int step = visible ? -1 : 1;
  counthiddentiles += step;
  if (s) s->counthiddentiles += step;
  if (!gpu) return;
  // The visibility texture appears with the first hidden tile and goes with the last.
  if (counthiddentiles == 0 || (counthiddentiles == 1 && !visible))
    gpu->VisibilityChanged(this, -1, -1, resolution, resolution, counthiddentiles);
  else if (update)
    UpdateVisibilityTexture(x, y, 1, 1);
}

// Coordinates outside the grid are clamped to the nearest edge tile; a terrain with no grid
// reports every tile as visible.
int TTerrain::GetTileVisibility(int x, int y) const {
  if (resolution <= 0) return 1;
  x = std::clamp(x, 0, resolution - 1);
  y = std::clamp(y, 0, resolution - 1);
  return attributes[size_t(x) + size_t(y) * resolution] == 255 ? 1 : 0;
}

int TTerrain::GetVisibilityAtPoint(float wx, float wz) const {
  // The tile containing the point: tile (x, y) spans grid x .. x + 1.
  float gx, gz;
  TerrainGridOf(*this, wx, wz, &gx, &gz);
  // A point that does not map to finite grid coordinates counts as visible.
  if (!std::isfinite(gx) || !std::isfinite(gz)) return 1;
  return GetTileVisibility(int(std::floor(gx)), int(std::floor(gz)));
}

// No texture exists while nothing is hidden, so there is nothing to update then. Both x and y
// equal to -1 means the whole grid; otherwise the corner is clamped and the size cut at the far
// edge, as in the GPU side's Clip.
void TTerrain::UpdateVisibilityTexture(int x, int y, int w, int h) {
  if (!gpu || counthiddentiles == 0) return;
  if (x == -1 && y == -1) {
    gpu->VisibilityChanged(this, -1, -1, resolution, resolution, counthiddentiles);
    return;
  }
  if (w < 1 || h < 1) return;
  x = std::clamp(x, 0, resolution - 1);
  y = std::clamp(y, 0, resolution - 1);
  gpu->VisibilityChanged(this, x, y, std::min(w, resolution - x), std::min(h, resolution - y), counthiddentiles);
}
