// The files of the page (page/index.html, app.js, style.css), built into the tool so that it
// serves them from the build tree and after installation alike.
#pragma once

#include <string_view>

namespace quorvctl::web {

// The content of a page file by name; empty for a name that is not one.
std::string_view Asset(std::string_view name);

}  // namespace quorvctl::web
