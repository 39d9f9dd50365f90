// The embedded page must stand alone under the web app's Content-Security-
// Policy: style sheet and script inline, nothing loaded but /icon.svg, and
// the same POST header value as the server.
#include "tester/http/web_assets.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "common/api_header.h"
#include "tests/support/test_support.h"

namespace orvel::tester {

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

struct Tag {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;  // names lower-cased
};

// The start tags of the markup with their attributes (enough HTML for a check).
std::vector<Tag> start_tags(const std::string& m) {
  std::vector<Tag> tags;
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  size_t i = 0;
  while ((i = m.find('<', i)) != std::string::npos) {
    ++i;
    if (i >= m.size() || !std::isalpha(static_cast<unsigned char>(m[i]))) continue;
    Tag t;
    while (i < m.size() && !space(m[i]) && m[i] != '>' && m[i] != '/') t.name += m[i++];
    t.name = lower(t.name);
    while (i < m.size() && m[i] != '>') {
      if (space(m[i]) || m[i] == '/') { ++i; continue; }
      std::string name, value;
      while (i < m.size() && !space(m[i]) && m[i] != '=' && m[i] != '>') name += m[i++];
      while (i < m.size() && space(m[i])) ++i;
      if (i < m.size() && m[i] == '=') {
        ++i;
        while (i < m.size() && space(m[i])) ++i;
        if (i < m.size() && (m[i] == '"' || m[i] == '\'')) {
          const char q = m[i++];
          const size_t end = m.find(q, i);
          value = m.substr(i, end - i);
          i = end == std::string::npos ? m.size() : end + 1;
        } else {
          while (i < m.size() && !space(m[i]) && m[i] != '>') value += m[i++];
        }
      }
      t.attrs.emplace_back(lower(name), value);
    }
    tags.push_back(std::move(t));
  }
  return tags;
}

TEST(WebAssets, PageIsSelfContained) {
  const std::string page(kTesterPageHtml);
  ASSERT_EQ(page.size(), kTesterPageHtmlSize) << "NUL inside the page";
  const PageParts p = split_page(page);
  ASSERT_EQ(p.scripts.size(), 1u);
  ASSERT_EQ(p.styles.size(), 1u);
  EXPECT_FALSE(p.scripts[0].empty());
  EXPECT_FALSE(p.styles[0].empty());

  // Every address in the markup is the icon; no element loads anything else,
  // and handlers are attached by the script, not written into the markup.
  int icons = 0;
  for (const Tag& t : start_tags(p.markup)) {
    EXPECT_NE(t.name, "iframe");
    EXPECT_NE(t.name, "object");
    EXPECT_NE(t.name, "embed");
    for (const auto& [name, value] : t.attrs) {
      if (name == "src" || name == "href" || name == "action" || name == "data" || name == "poster" ||
          name == "srcset" || name == "formaction") {
        EXPECT_EQ(value, "/icon.svg") << "<" << t.name << " " << name << ">";
        ++icons;
      }
      EXPECT_NE(name.rfind("on", 0), 0u) << "<" << t.name << " " << name << ">";
    }
  }
  EXPECT_GE(icons, 2);  // the favicon and the header's picture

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

}  // namespace orvel::tester
