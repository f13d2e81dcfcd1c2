#pragma once
// The HTML report's page template (report_template.html, embedded by the build). Its {{name}}
// placeholders are filled by render_report_html.

#include <string_view>

namespace tesmar::detail {

extern const std::string_view report_template;
// The web address printed in the footer: the REPORT_FOOTER_ADDRESS build setting.
extern const std::string_view report_footer_address;

}  // namespace tesmar::detail
