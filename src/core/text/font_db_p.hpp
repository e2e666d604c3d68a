// Internal to text/: the host font database: the faces fontconfig lists for the host's configuration, plus faces
// registered from memory, looked up by exact family name and matched by the CSS font-matching
// rules on weight, stretch and style.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "scene/scene.hpp"

namespace corvaxel::text {

enum class Slant : std::uint8_t { Normal, Italic, Oblique };

struct DbFace {
    std::vector<std::string> families;  // as the font names them; the first is the main one
    std::string postscript_name;
    std::string path;     // a face in a file ...
    SharedBytes memory;   // ... or in memory
    std::uint32_t index = 0;  // face index within the file
    float weight = 400;   // CSS weight, 1 to 1000
    float stretch = 100;  // width in percent of normal
    Slant slant = Slant::Normal;
};

struct FontDb {
    std::vector<DbFace> faces;
    std::unordered_map<std::string, std::vector<std::size_t>> by_family;  // face numbers in database order
};

void add_face(FontDb& db, DbFace face);

// Adds the faces of the host's fontconfig configuration; when none can be read, the faces found
// in the usual font directories.
void add_host_faces(FontDb& db);

// The best face of the family with exactly this name (case-sensitive), normal stretch.
const DbFace* query_face(const FontDb& db, std::string_view family, float weight, Slant slant);

// The face's data: a face in memory shares its bytes; a file is read whole (nothing stays open)
// and shared with earlier reads of the same file still in use. Nothing when the file cannot be
// read or its data is not a usable face.
std::optional<scene::FontData> load_face(const DbFace& face);

}  // namespace corvaxel::text
