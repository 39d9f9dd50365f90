// The web app's page and icon, joined at build time from tester/web into one
// self-contained document (style sheet and script inline). Both are
// NUL-terminated; the sizes leave the NUL out. The generated code defines
// them at global scope.
#pragma once

#include <cstddef>

extern const char kTesterPageHtml[];
extern const std::size_t kTesterPageHtmlSize;
extern const char kTesterIconSvg[];
extern const std::size_t kTesterIconSvgSize;
