// The embedded page must stand alone under the web app's Content-Security-
// Policy: style sheet and script inline, nothing loaded but /icon.svg, and
// the same POST header value as the server.
#include "tester/web_assets.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "common/api_header.h"
#include "tests/test_support.h"

namespace {

// The page with the content of every <script> and <style> element cut out,
// and those contents collected.
struct PageParts {
  std::string markup;
  std::vector<std::string> scripts;
  std::vector<std::string> styles;
};

PageParts split_page(const std::string& page) {
  PageParts p;
  size_t pos = 0;
  while (pos < page.size()) {
    size_t s = page.find("<script", pos), c = page.find("<style", pos);
    size_t open = std::min(s, c);
    if (open == std::string::npos) {
      p.markup += page.substr(pos);
      break;
    }
    const bool is_script = open == s;
    const std::string close = is_script ? "</script>" : "</style>";
    size_t body = page.find('>', open);
    size_t end = page.find(close, body);
    if (body == std::string::npos || end == std::string::npos) {
      ADD_FAILURE() << "unterminated element at " << open;
      break;
    }
    p.markup += page.substr(pos, body + 1 - pos);
    (is_script ? p.scripts : p.styles).push_back(page.substr(body + 1, end - body - 1));
    p.markup += close;
    pos = end + close.size();
  }
  return p;
}

TEST(WebAssets, PageIsSelfContained) {
  const std::string page(kTesterPageHtml);
  ASSERT_EQ(page.size(), kTesterPageHtmlSize) << "NUL inside the page";
  const PageParts p = split_page(page);
  ASSERT_EQ(p.scripts.size(), 1u);
  ASSERT_EQ(p.styles.size(), 1u);
  EXPECT_FALSE(p.scripts[0].empty());
  EXPECT_FALSE(p.styles[0].empty());

  // Every address in the markup is the icon; no element loads anything else.
  std::regex addr(R"re(\s(src|href|action|data|poster|srcset)\s*=\s*("[^"]*"|'[^']*'|[^\s>]+))re", std::regex::icase);
  int icons = 0;
  for (auto it = std::sregex_iterator(p.markup.begin(), p.markup.end(), addr); it != std::sregex_iterator(); ++it) {
    EXPECT_EQ((*it)[2].str(), "\"/icon.svg\"") << (*it)[0].str();
    ++icons;
  }
  EXPECT_GE(icons, 1);
  EXPECT_EQ(p.markup.find("<script "), std::string::npos);
  EXPECT_EQ(p.markup.find("<iframe"), std::string::npos);
  EXPECT_EQ(p.markup.find("<object"), std::string::npos);

  // Handlers are attached by the script, not written into the markup.
  std::regex handler(R"(<[^>]*\son[a-z]+\s*=)", std::regex::icase);
  EXPECT_FALSE(std::regex_search(p.markup, handler));

  // No absolute address anywhere: the policy allows the page's own origin only.
  for (const char* scheme : {"http:", "https:", "ws:", "wss:", "@import"}) {
    EXPECT_EQ(page.find(scheme), std::string::npos) << scheme;
  }
}

TEST(WebAssets, PageSendsTheServersPostHeader) {
  const std::string page(kTesterPageHtml);
  EXPECT_EQ(page.find("@ORVEL_"), std::string::npos) << "placeholder left in the page";
  EXPECT_NE(page.find("const API_HEADER_VALUE = '" + std::string(kApiHeaderValue) + "';"), std::string::npos);
  EXPECT_NE(page.find("'" + std::string(kApiHeaderName) + "'"), std::string::npos);
}

TEST(WebAssets, ScriptParses) {
  const PageParts p = split_page(kTesterPageHtml);
  ASSERT_EQ(p.scripts.size(), 1u);
  TempDir dir;
  write_file(dir.file("page.js"), p.scripts[0]);
  ProgramResult r = run_program({"/usr/bin/env", "node", "--check", dir.file("page.js")});
  if (r.exit_code == 127) GTEST_SKIP() << "node is not installed";
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(WebAssets, IconIsAPlainSvg) {
  const std::string icon(kTesterIconSvg);
  ASSERT_EQ(icon.size(), kTesterIconSvgSize);
  EXPECT_EQ(icon.rfind("<svg", 0), 0u);
  EXPECT_NE(icon.find("viewBox=\"0 0 64 64\""), std::string::npos);
  // Served as the favicon and notification icon: nothing active, nothing external.
  EXPECT_EQ(icon.find("<script"), std::string::npos);
  EXPECT_EQ(icon.find("href"), std::string::npos);
  EXPECT_EQ(icon.find(" on"), std::string::npos);
}

}  // namespace
