// The dashboard compiled into orveld: the manifest and icon as browsers and
// phones read them, and a page that stands alone under kPageCsp.
#include "agent/service/dashboard_assets.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "tests/support/test_support.h"

namespace {

TEST(DashboardAssets, ManifestIsTheFixedText) {
  const std::string manifest(kDashboardManifestJson);
  // Building the string from the char pointer stops at the first NUL, so an equal size shows the
  // text has none inside.
  ASSERT_EQ(manifest.size(), kDashboardManifestJsonSize);
  EXPECT_EQ(manifest,
            "{\"name\":\"Orvel Monitor\",\"short_name\":\"Orvel\",\"start_url\":\"/\",\"display\":\"standalone\","
            "\"background_color\":\"#0a0d13\",\"theme_color\":\"#0a0d13\",\"icons\":[{\"src\":\"/icon.svg\","
            "\"sizes\":\"any\",\"type\":\"image/svg+xml\"}]}");
}

TEST(DashboardAssets, IconIsTheZigzagOnItsTile) {
  const std::string icon(kDashboardIconSvg);
  ASSERT_EQ(icon.size(), kDashboardIconSvgSize);
  EXPECT_EQ(icon.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\">", 0), 0u);
  for (const char* part : {"<linearGradient id=\"g\" x1=\"0\" x2=\"1\" y1=\"0\" y2=\"1\">",
                           "<stop offset=\"0\" stop-color=\"#38bdf8\"/>", "<stop offset=\"1\" stop-color=\"#a78bfa\"/>",
                           "<rect width=\"32\" height=\"32\" rx=\"8\" fill=\"#151b28\"/>",
                           "d=\"M5 17h5l3-7 4 13 3-8 2 2h5\" fill=\"none\" stroke=\"url(#g)\" stroke-width=\"2.4\" "
                           "stroke-linecap=\"round\" stroke-linejoin=\"round\""}) {
    EXPECT_NE(icon.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(icon.find("<script"), std::string::npos);
}

TEST(DashboardAssets, PageStandsAloneUnderThePolicy) {
  const std::string page(kDashboardPageHtml);
  ASSERT_EQ(page.size(), kDashboardPageHtmlSize) << "NUL inside the page";
  EXPECT_EQ(page.rfind("<!doctype html>\n<html lang=\"ro\">", 0), 0u);
  const size_t s = page.find("<script>"), e = page.find("</script>");
  ASSERT_NE(s, std::string::npos);
  ASSERT_NE(e, std::string::npos);
  // No second "<script" follows the first, so the page has exactly one script element.
  EXPECT_EQ(page.find("<script", s + 1), std::string::npos) << "one script";
  EXPECT_EQ(page.find("<link rel=\"stylesheet\""), std::string::npos) << "the style sheet is inline";
  // The markup is the page with the script's body cut out; the closing tag stays in the second
  // part.
  const std::string markup = page.substr(0, s) + page.substr(e);

  // Addresses in the markup: only the page's own icon, manifest and routes.
  const std::set<std::string> allowed = {"/icon.svg", "/manifest.json", "#/"};
  int seen = 0;
  // The leading space matches only whole attribute names, so "data-src" does not hit " src=". The
  // value runs to the next quote and must be one of the allowed addresses.
  for (const char* attr : {" src=\"", " href=\"", " action=\"", " formaction=\"", " data=\"", " srcset=\""}) {
    for (size_t at = markup.find(attr); at != std::string::npos; at = markup.find(attr, at + 1)) {
      const size_t v = at + std::string(attr).size();
      const std::string value = markup.substr(v, markup.find('"', v) - v);
      EXPECT_TRUE(allowed.count(value)) << attr << value;
      ++seen;
    }
  }
  // At least four addresses must be seen, so the check cannot pass on a page with none.
  EXPECT_GE(seen, 4);
  // Handlers are attached by the script, never written into the markup.
  for (size_t at = markup.find(" on"); at != std::string::npos; at = markup.find(" on", at + 1)) {
    // k skips the letters after " on": " onclick=" fails, while words such as " one" or " on "
    // have no '=' straight after the letters.
    size_t k = at + 3;
    while (k < markup.size() && std::isalpha(static_cast<unsigned char>(markup[k]))) ++k;
    EXPECT_FALSE(k > at + 3 && k < markup.size() && markup[k] == '=') << markup.substr(at, 20);
  }
  // Every text from an agent goes in as text.
  const std::string script = page.substr(s, e - s);
  // "outerHTML =" includes the space, so only assignments to outerHTML are refused, not reads.
  for (const char* sink : {"innerHTML", "outerHTML =", "insertAdjacentHTML", "document.write", "eval("}) {
    EXPECT_EQ(script.find(sink), std::string::npos) << sink;
  }
}

TEST(DashboardAssets, ScriptParses) {
  const std::string page(kDashboardPageHtml);
  // 8 is the length of "<script>", so only the script's body is written out.
  const size_t s = page.find("<script>") + 8, e = page.find("</script>");
  TempDir dir;
  write_file(dir.file("page.js"), page.substr(s, e - s));
  ProgramResult r = run_program({"/usr/bin/env", "node", "--check", dir.file("page.js")});
  // env exits with 127 when node cannot be found, so the test is skipped instead of failed.
  if (r.exit_code == 127) GTEST_SKIP() << "node is not installed";
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

}  // namespace
