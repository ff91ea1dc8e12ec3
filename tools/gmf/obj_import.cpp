/*
 * Reads OBJ lines into shared position, texcoord and normal tables. It routes each face to the
 * builder of the material chosen by the last usemtl, creating builders in order of first use, and
 * fan-triangulates polygons. Builders are turned into surfaces only after the whole text parses,
 * so a parse error leaves *mesh as it was.
 */
#include "tools/gmf/obj_import.h"

#include <array>
#include <cstdlib>
#include <map>
#include <sstream>
#include <tuple>

namespace vt::gmf {

namespace {

struct Builder {
  Surface surface;
  // The key is the corner's three indices with -1 for absent parts; a corner repeated within one
  // material reuses the vertex stored here.
  std::map<std::tuple<long, long, long>, uint32_t> lookup;
  bool missingNormals = false;
};

// Parses "v", "v/t", "v//n" or "v/t/n"; resolves negative (relative) indices.
bool ParseCorner(const std::string& tok, size_t nv, size_t nt, size_t nn, long out[3], std::string* why) {
  long vals[3] = {0, 0, 0};
  size_t limits[3] = {nv, nt, nn};
  size_t start = 0;
  for (int part = 0; part < 3; ++part) {
    size_t slash = tok.find('/', start);
    std::string field = tok.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!field.empty()) {
      char* end = nullptr;
      long v = std::strtol(field.c_str(), &end, 10);
      if (*end != '\0' || v == 0) {
        *why = "bad index \"" + field + "\"";
        return false;
      }
      // 1-based indices become 0-based, and negative ones count back from the table's current
      // size: with 5 positions, "5" and "-1" both give 4, while "0" was refused above.
      long resolved = v > 0 ? v - 1 : static_cast<long>(limits[part]) + v;
      if (resolved < 0 || resolved >= static_cast<long>(limits[part])) {
        *why = "index " + field + " out of range";
        return false;
      }
      vals[part] = resolved + 1;  // 0 keeps meaning "absent"
    } else if (part == 0) {
      *why = "corner without a position index";
      return false;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  for (int i = 0; i < 3; ++i) out[i] = vals[i] - 1;  // -1 = absent
  return true;
}

}  // namespace

bool ImportObj(const std::string& text, const ObjOptions& options, Node* mesh, std::string* error) {
  std::vector<std::array<float, 3>> pos, nrm;
  std::vector<std::array<float, 2>> tex;
  std::vector<Builder> builders;
  std::map<std::string, size_t> byMaterial;
  // SIZE_MAX means no usemtl has been seen yet; a face then goes to a surface with no material.
  size_t current = SIZE_MAX;
  const float zs = options.convertHandedness ? -1.0f : 1.0f;

  auto fail = [&](size_t line, const std::string& why) {
    if (error) *error = "line " + std::to_string(line) + ": " + why;
    return false;
  };
  auto select = [&](const std::string& material) {
    auto it = byMaterial.find(material);
    if (it == byMaterial.end()) {
      builders.emplace_back();
      builders.back().surface.material = material;
      it = byMaterial.emplace(material, builders.size() - 1).first;
    }
    current = it->second;
  };

  std::istringstream in(text);
  std::string raw;
  size_t lineNo = 0;
  while (std::getline(in, raw)) {
    ++lineNo;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    // Everything after '#' is dropped, a '#' inside a material name included.
    size_t hash = raw.find('#');
    if (hash != std::string::npos) raw.resize(hash);
    std::istringstream ls(raw);
    std::string key;
    if (!(ls >> key)) continue;
    if (key == "v" || key == "vn") {
      std::array<float, 3> p{};
      if (!(ls >> p[0] >> p[1] >> p[2])) return fail(lineNo, "expected three numbers");
      // Both positions and normals are mirrored in Z, so the normals still point out of the
      // mirrored shape.
      p[2] *= zs;
      (key == "v" ? pos : nrm).push_back(p);
    } else if (key == "vt") {
      std::array<float, 2> t{};
      if (!(ls >> t[0] >> t[1])) return fail(lineNo, "expected two numbers");
      // With conversion, v = 0.25 becomes 0.75.
      if (options.convertHandedness) t[1] = 1.0f - t[1];
      tex.push_back(t);
    } else if (key == "usemtl") {
      std::string name;
      std::getline(ls >> std::ws, name);
      // Validate rejects NUL, CR and LF in property lines. CR and LF cannot reach this point after
      // getline and the strip above, so NUL is the only one left to check here.
      if (name.find('\0') != std::string::npos) return fail(lineNo, "NUL in material name");
      select(name);
    } else if (key == "f") {
      if (current == SIZE_MAX) select("");
      Builder& b = builders[current];
      std::vector<uint32_t> corners;
      std::string tok;
      while (ls >> tok) {
        long idx[3];
        std::string why;
        if (!ParseCorner(tok, pos.size(), tex.size(), nrm.size(), idx, &why)) return fail(lineNo, why);
        auto k = std::make_tuple(idx[0], idx[1], idx[2]);
        auto it = b.lookup.find(k);
        if (it == b.lookup.end()) {
          const auto& p = pos[idx[0]];
          // A missing normal or texcoord index gives zeros, and a missing normal also marks the
          // surface for computed normals.
          std::array<float, 3> n = idx[2] >= 0 ? nrm[idx[2]] : std::array<float, 3>{0, 0, 0};
          std::array<float, 2> t = idx[1] >= 0 ? tex[idx[1]] : std::array<float, 2>{0, 0};
          if (idx[2] < 0) b.missingNormals = true;
          uint32_t v = b.surface.AddVertex(p[0], p[1], p[2], n[0], n[1], n[2], t[0], t[1]);
          it = b.lookup.emplace(k, v).first;
        }
        corners.push_back(it->second);
      }
      if (corners.size() < 3) return fail(lineNo, "face with fewer than 3 corners");
      // Fans from corner 0: a quad 0,1,2,3 gives (0,1,2),(0,2,3), or (0,2,1),(0,3,2) when
      // converting. That reversal undoes the winding flip caused by the Z mirror.
      for (size_t i = 1; i + 1 < corners.size(); ++i) {
        if (options.convertHandedness)
          b.surface.AddTriangle(corners[0], corners[i + 1], corners[i]);
        else
          b.surface.AddTriangle(corners[0], corners[i], corners[i + 1]);
      }
    }
    // Other statements (o, g, s, mtllib, l, p) carry nothing the file format keeps.
  }

  *mesh = Node{};
  mesh->kind = Node::Kind::Mesh;
  if (!options.name.empty()) mesh->properties.emplace_back("name", options.name);
  for (Builder& b : builders) {
    // A material chosen by usemtl but given no face leaves an empty builder, which writes no
    // surface.
    if (b.surface.indices.empty()) continue;
    if (b.missingNormals) ComputeNormals(b.surface);
    if (options.tangents) ComputeTangents(b.surface);
    mesh->surfaces.push_back(std::move(b.surface));
  }
  // *mesh has already been reset here, so the caller gets an empty node along with the error.
  if (mesh->surfaces.empty()) {
    if (error) *error = "no faces";
    return false;
  }
  return true;
}

}  // namespace vt::gmf
