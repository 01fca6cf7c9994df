// Style sheet text as the page engine prepares it for the layout mirror: @import replaced by the
// imported text (fetched through the view's load-data path), @media blocks kept when they apply to
// the view's media type ("screen", "composition-supported", ...), other at-rules dropped, url()
// made absolute against the sheet that holds it. Also the declarations of style attributes and
// the runtime overrides.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace page_engine {

// `url` against `base`. Addresses with a scheme ("res-kv:STYLES", "file:///x") stand as they
// are; "a.png" against "res-kv:COMMON-STYLES.HTML" is "res-kv:a.png".
std::string resolve_url(std::string_view base, std::string_view url);

// Whether a media list ("screen, print", "all", "not print", "") applies to `media_type`.
// Media features in parentheses are not looked at.
bool media_list_applies(std::string_view list, std::string_view media_type);

// The text of an address, or nullopt when it cannot be had.
using StyleFetch = std::function<std::optional<std::string>(const std::string& url)>;

// `text` (from `base_url`) flattened for `media_type`. Imports nest up to 8 deep; an import of a
// sheet that is being imported is skipped.
std::string flatten_style_sheet(std::string_view text, std::string_view base_url, std::string_view media_type,
                                const StyleFetch& fetch);

using Declarations = std::vector<std::pair<std::string, std::string>>;

// "a: b; c: d" into its declarations (names lower-case, values trimmed), later ones kept after
// earlier ones of the same name.
Declarations parse_declarations(std::string_view text);

// A value as the page engine stores it for a property: a plain number for a length property
// (width, top, margin-left, ...) is taken as pixels ("72" becomes "72px"); other values stand.
std::string normalize_style_value(std::string_view property, std::string_view value);

// Declarations joined into a style attribute's text.
std::string join_declarations(const Declarations& declarations);

}  // namespace page_engine
