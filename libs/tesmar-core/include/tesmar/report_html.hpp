#pragma once
// The HTML evidence report: one self-contained page (no scripts, nothing loaded from elsewhere)
// that a person can keep as evidence. The callers write the page to a file themselves.

#include <string>
#include <string_view>

#include "tesmar/report.hpp"

namespace tesmar {

// `label` follows "generated on " in the header and is inserted as it is: the date of a desktop
// export, or "via MCP". Every text that comes from the recording is escaped. Cannot fail.
std::string render_report_html(const Report& report, std::string_view label);

// Escapes &, <, > and the double quote (in that order, so no ampersand is escaped twice); the
// apostrophe stays as it is.
std::string html_escape(std::string_view text);

// Every occurrence of `from` replaced by `to`.
std::string replace_char(std::string_view text, char from, std::string_view to);

}  // namespace tesmar
