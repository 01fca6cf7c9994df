// The program's embedded resources as its views serve them for "res-kv:" addresses: the text
// after the colon names the resource, a last point its type ("res-kv:COMMON-STYLES.HTML" is the
// RT_HTML resource "COMMON-STYLES", "res-kv:xpframe.png" the PNG "xpframe").
//
// Header only: include it from the test and benchmark programs that need it (they link
// dorvex_resources).
#pragma once

#include <string>

#include "platform/win32/resource.h"

namespace testing_support {

inline HMODULE program_resource_module() {
    static HMODULE module = win32::make_resource_module(dorvex_embedded_resources());
    return module;
}

// The bytes of a resource by name and type ("HTML" or no type: RT_HTML); empty when missing.
inline std::string program_resource(const std::string& name, const std::string& type) {
    std::wstring wname(name.begin(), name.end());
    std::wstring wtype(type.begin(), type.end());
    bool html = type.empty() || (type.size() == 4 && (type[0] | 0x20) == 'h' && (type[1] | 0x20) == 't' &&
                                 (type[2] | 0x20) == 'm' && (type[3] | 0x20) == 'l');
    HMODULE module = program_resource_module();
    HRSRC found = FindResourceW(module, wname.c_str(), html ? RT_HTML : wtype.c_str());
    if (found == nullptr) return {};
    auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
    return std::string(bytes, SizeofResource(module, found));
}

// The bytes a "res-kv:" address stands for; empty for another address or a missing resource.
inline std::string program_resource_at(const std::string& address) {
    if (address.rfind("res-kv:", 0) != 0) return {};
    std::string rest = address.substr(7);
    std::size_t dot = rest.rfind('.');
    return program_resource(rest.substr(0, dot), dot == std::string::npos ? "" : rest.substr(dot + 1));
}

}  // namespace testing_support
