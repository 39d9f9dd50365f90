// orveld's dashboard, joined at build time from agent/web into one
// self-contained document (style sheet and script inline), with its icon and
// web-app manifest. All are NUL-terminated; the sizes leave the NUL out. The
// page is served under kPageCsp (common/page_policy.h).
#pragma once

#include <cstddef>

extern const char kDashboardPageHtml[];
extern const std::size_t kDashboardPageHtmlSize;
extern const char kDashboardIconSvg[];
extern const std::size_t kDashboardIconSvgSize;
extern const char kDashboardManifestJson[];
extern const std::size_t kDashboardManifestJsonSize;
