// The page server over the fixture build, as the web view's requests reach it.
#include "platform/page_server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/asset_store.hpp"
#include "support/files.hpp"
#include "support/src/context/asset_hashes.hpp"
#include "veltar_fixture_assets.hpp"

namespace {

using vessel_test::csp_hash;
using vessel_test::text;
using veltar::context::AssetStore;

// The configured policy handed to every request unless a test passes its own. Its script-src holds
// only 'self', so any source the server appends shows up right after it. Its style-src keeps
// 'unsafe-inline', which the tests expect to survive with a nonce added after it.
const std::string kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc:";

// Numbered nonces, so that a response can be predicted.
platform::NonceSource counting_nonces() {
  // Each call makes a new counter starting at zero, so within one request the first nonce drawn is
  // "nonce1" and the second is "nonce2". The tests expect the script placeholder to take the first
  // and the style placeholder the second.
  return [n = 0]() mutable { return "nonce" + std::to_string(++n); };
}

// Returns the directive from its name up to, but not including, the next ';'. For the last
// directive the find gives npos, and substr clamps the length to the end of the string. For
// example, directive(kPolicy, "style-src") gives "style-src 'self' 'unsafe-inline'". A name that
// is absent gives "".
std::string directive(const std::string& policy, const std::string& name) {
  const std::size_t at = policy.find(name + " ");
  if (at == std::string::npos) return {};
  return policy.substr(at, policy.find(';', at) - at);
}

class PageServer : public ::testing::Test {
 protected:
  // The store is built from the fixture's tables, and the files are read from the fixture's dist
  // folder with keys such as "/help.html". Bodies served from the one are compared byte for byte
  // with the other.
  AssetStore store{veltar::fixture::asset_store()};
  std::map<std::string, std::string> files = vessel_test::files_under(FIXTURE_DIST);

  // Each call gets a fresh counter, so every response's nonces start again at nonce1.
  platform::PageResponse serve(std::string_view uri, const std::optional<std::string>& policy = kPolicy) {
    return platform::serve_page(store, uri, policy, counting_nonces());
  }
  // The /help body the server is expected to send: only the first occurrence of each placeholder
  // is replaced, script with nonce1 and style with nonce2.
  std::string help_with_nonces() const {
    std::string page = files.at("/help.html");
    page.replace(page.find(platform::kScriptNoncePlaceholder), platform::kScriptNoncePlaceholder.size(), "nonce1");
    page.replace(page.find(platform::kStyleNoncePlaceholder), platform::kStyleNoncePlaceholder.size(), "nonce2");
    return page;
  }
};

TEST_F(PageServer, AnswersEachRequest) {
  // A store with no assets, so every lookup fails. The 500 body names the path as looked up: no
  // leading slash, query or fragment, with escapes decoded ("/a%20b/" becomes "a b").
  const AssetStore empty(veltar::context::AssetStoreTables{});
  const std::string index = files.at("/index.html");
  const std::string css = files.at("/assets/index-Qw56cd78.css");
  const std::string entry = files.at("/assets/index-Fx12ab34.js");
  const std::string greet = files.at("/assets/vendor/greet-Zz90ef12.js");
  // The table's expectations: unknown paths and bare folders fall back to index.html; query,
  // fragment, scheme and host are dropped; %2D, %2F and lower-case %2f are decoded; a trailing
  // slash on a file is ignored; "/help" finds help.html and "/docs" finds docs/index.html;
  // upper-case names still match. Only HTML responses carry the policy header.
  const struct Case {
    const char* uri;
    const platform::AssetProvider* provider;
    int status;
    const char* content_type;
    bool policy_header;
    std::string body;
  } cases[] = {
      {"", &store, 200, "text/html", true, index},
      {"/", &store, 200, "text/html", true, index},
      {"/index.html", &store, 200, "text/html", true, index},
      {"/index.html?lang=en#/desktop-setup", &store, 200, "text/html", true, index},
      {"/#/desktop-setup", &store, 200, "text/html", true, index},
      {"/no/such/page", &store, 200, "text/html", true, index},
      {"/assets/", &store, 200, "text/html", true, index},
      {"/assets/index-Qw56cd78.css", &store, 200, "text/css", false, css},
      {"/assets/index-Qw56cd78.css?v=2", &store, 200, "text/css", false, css},
      {"/assets/index-Fx12ab34.js#top", &store, 200, "text/javascript", false, entry},
      {"/assets/vendor/greet%2DZz90ef12.js", &store, 200, "text/javascript", false, greet},
      {"/assets%2Fvendor%2fgreet-Zz90ef12.js", &store, 200, "text/javascript", false, greet},
      {"/assets/vendor/greet-Zz90ef12.js/", &store, 200, "text/javascript", false, greet},
      {"app://localhost/assets/index-Qw56cd78.css?v=2", &store, 200, "text/css", false, css},
      {"/help", &store, 200, "text/html", true, help_with_nonces()},
      {"/help.html", &store, 200, "text/html", true, help_with_nonces()},
      {"/docs", &store, 200, "text/html", true, files.at("/docs/index.html")},
      {"/docs/", &store, 200, "text/html", true, files.at("/docs/index.html")},
      {"/INDEX.HTML", &store, 200, "text/html", true, index},
      {"/", &empty, 500, "text/plain", false, "asset not found: index.html"},
      {"/assets/x.css?v=1", &empty, 500, "text/plain", false, "asset not found: assets/x.css"},
      {"/a%20b/", &empty, 500, "text/plain", false, "asset not found: a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    // Calls serve_page directly because the provider changes per case.
    const auto r = platform::serve_page(*c.provider, c.uri, kPolicy, counting_nonces());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.content_type, c.content_type);
    EXPECT_EQ(r.header("Content-Security-Policy") != nullptr, c.policy_header);
    EXPECT_EQ(text(r.body), c.body);
  }
}

TEST_F(PageServer, AddsTheScriptHashesToScriptSrcAndLeavesTheRestAsConfigured) {
  const auto r = serve("/");
  // Asked in lower case here and in canonical case on the next line, so the lookup is expected to
  // ignore case.
  ASSERT_NE(r.header("content-security-policy"), nullptr);
  const std::string& policy = *r.header("Content-Security-Policy");
  std::string expected = "script-src 'self'";
  // Expected order: 'self' first, then each hash the store lists for /index.html, in its order,
  // each after one space.
  for (const auto& h : store.policy_hashes("/index.html")) expected += " " + std::string(h.text);
  EXPECT_EQ(directive(policy, "script-src"), expected);
  EXPECT_EQ(directive(policy, "style-src"), "style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(directive(policy, "default-src"), "default-src 'self'");
  EXPECT_EQ(directive(policy, "connect-src"), "connect-src 'self' ipc:");
}

TEST_F(PageServer, APageWithInlineScriptsAndPlaceholdersGetsItsHashesAndFreshNonces) {
  const auto r = serve("/help");
  const std::string& policy = *r.header("Content-Security-Policy");
  const std::string scripts = directive(policy, "script-src");
  // rfind(x, 0) == 0 is a starts-with test: the nonce comes before the first hash.
  EXPECT_EQ(scripts.rfind("script-src 'self' 'nonce-nonce1' 'sha256-", 0), 0u) << scripts;
  // The hash covers the inline script's exact text, including the newlines around it.
  EXPECT_NE(scripts.find(csp_hash("\nwindow.help = 1;\n")), std::string::npos);
  // A script that carries a nonce is still expected to be hashed as well.
  EXPECT_NE(scripts.find(csp_hash("window.nonced = true;")), std::string::npos);
  EXPECT_EQ(directive(policy, "style-src"), "style-src 'self' 'unsafe-inline' 'nonce-nonce2'");

  // A second request gets nonces of its own.
  const auto again = platform::serve_page(store, "/help", kPolicy, platform::random_nonces());
  const std::string body = text(again.body);
  EXPECT_EQ(body.find(platform::kScriptNoncePlaceholder), std::string::npos);
  EXPECT_EQ(body.find(platform::kStyleNoncePlaceholder), std::string::npos);
  // Two responses with random nonces must differ. With the placeholders gone, the nonces are what
  // differ.
  const std::string other = text(platform::serve_page(store, "/help", kPolicy, platform::random_nonces()).body);
  EXPECT_NE(body, other);
}

// Three cases. 'self' is inserted after configured sources and before the hashes. An existing
// 'SELF' counts as present and is kept as written. A missing script-src is created holding 'self'.
TEST_F(PageServer, AddsSelfBeforeTheHashesWhereTheDirectiveLacksIt) {
  const struct {
    std::string configured;
    std::string script_src_prefix;
  } cases[] = {
      {"default-src 'self'; script-src https://cdn.example", "script-src https://cdn.example 'self' 'sha256-"},
      {"default-src 'self'; script-src 'SELF'", "script-src 'SELF' 'sha256-"},
      {"default-src 'self'", "script-src 'self' 'sha256-"},
  };
  for (const auto& c : cases) {
    // The configured string converts to the optional policy parameter.
    const auto r = serve("/", c.configured);
    EXPECT_EQ(directive(*r.header("Content-Security-Policy"), "script-src").rfind(c.script_src_prefix, 0), 0u)
        << c.configured;
  }
}

TEST_F(PageServer, WithoutAConfiguredPolicyNoHeaderAndNoNonces) {
  const auto r = serve("/help", std::nullopt);
  EXPECT_EQ(r.header("Content-Security-Policy"), nullptr);
  // With no policy the placeholders are left in place, so the body equals the file unchanged.
  EXPECT_EQ(text(r.body), files.at("/help.html"));
}

}  // namespace
