/*
 * Checks open_url against the opener scope. An admitted address answers "null" and is passed to
 * the backend exactly once, and a refused one answers with the scope error and never reaches the
 * backend. Bad arguments and backend failures come back to the page as error text.
 */
#include <gtest/gtest.h>

#include "support/platform/plugins/plugins_app.hpp"

namespace {
using namespace vessel_test;

struct UrlCase {
  const char* url;
  bool opens;
};

// Parameterised over UrlCase, so each address runs in a fresh PluginsApp.
class OpenerTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(OpenerTest, OpensOnlyWhatTheScopeAdmits) {
  PluginsApp app;
  const UrlCase& c = GetParam();
  const std::string answer = app.call("plugin:opener|open_url", {{"url", c.url}});
  if (c.opens) {
    EXPECT_EQ(answer, "null");
    // Exactly one address was handed over, unchanged.
    EXPECT_EQ(app.backend().opened_uris(), std::vector<std::string>{c.url});
  } else {
    EXPECT_EQ(answer, std::string("error: Not allowed to open url ") + c.url);
    EXPECT_TRUE(app.backend().opened_uris().empty()) << "the backend was asked to open " << c.url;
  }
  // Whether the call opens or refuses, any backend call must have come from the main thread.
  EXPECT_TRUE(app.backend().off_main_calls().empty());
}

// Only plain lower-case http and https addresses pass. Changing the case of the scheme or adding a
// leading space is enough to be refused.
INSTANTIATE_TEST_SUITE_P(Addresses, OpenerTest,
                         ::testing::Values(UrlCase{"https://example.com/invoice.pdf?id=7", true},
                                           UrlCase{"http://example.com/", true},
                                           UrlCase{"mailto:someone@example.com", false},
                                           UrlCase{"tel:+15550100", false},
                                           UrlCase{"file:///etc/passwd", false},
                                           UrlCase{"javascript:alert(1)", false},
                                           UrlCase{"HTTPS://example.com/", false},  // the scope's patterns are exact text
                                           UrlCase{" https://example.com/", false}));

TEST(OpenerTest, AnAddressThatIsNoTextIsAnErrorAndOpensNothing) {
  PluginsApp app;
  EXPECT_EQ(app.call("plugin:opener|open_url", {{"url", 5}}), "error: invalid args `url`: expected a string");
  // A missing url gives the same error as a url that is not a string.
  EXPECT_EQ(app.call("plugin:opener|open_url"), "error: invalid args `url`: expected a string");
  EXPECT_TRUE(app.backend().opened_uris().empty());
}

TEST(OpenerTest, ABackendFailureReachesThePage) {
  PluginsApp app;
  // The backend's failure text is passed through after "error: " without changes.
  app.backend().fail("open_uri", "no handler for the address");
  EXPECT_EQ(app.call("plugin:opener|open_url", {{"url", "https://example.com/"}}),
            "error: no handler for the address");
}

}  // namespace
