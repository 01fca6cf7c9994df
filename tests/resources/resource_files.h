// The program's resources as files under resources/: found by name and type without regard to
// case, the way the program looks them up ("Default" of type HTML is Default.html, "res-kv:"
// addresses name a resource and its type).
//
// Header only: include it from this folder's tests.
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace resource_files {

inline std::filesystem::path folder() { return std::filesystem::path(DORVEX_SOURCE_DIR) / "resources"; }

inline std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The file holding resource `name` of `type` ("HTML" for pages and style sheets, "PNG" for images).
inline std::optional<std::filesystem::path> find(const std::string& name, const std::string& type) {
    for (const auto& entry : std::filesystem::directory_iterator(folder())) {
        const auto& p = entry.path();
        if (lower(p.stem().string()) == lower(name) && lower(p.extension().string()) == "." + lower(type))
            return p;
    }
    return std::nullopt;
}

// The resource an address names: "res-kv:COMMON-STYLES.HTML" is COMMON-STYLES of type HTML,
// "res-kv:meter_back.png" meter_back of type png, a name without a point is an HTML resource.
inline std::optional<std::filesystem::path> find_address(const std::string& address) {
    auto colon = address.find(':');
    if (colon == std::string::npos || lower(address.substr(0, colon)) != "res-kv") return std::nullopt;
    std::string name = address.substr(colon + 1), type = "html";
    if (auto point = name.rfind('.'); point != std::string::npos) {
        type = name.substr(point + 1);
        name = name.substr(0, point);
    }
    return find(name, type);
}

inline std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file of the folder with the extension (".html", ".png").
inline std::vector<std::filesystem::path> all(const std::string& extension) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder()))
        if (lower(entry.path().extension().string()) == extension) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace resource_files
