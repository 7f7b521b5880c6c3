#include "scheme_request.hpp"

#include <gtest/gtest.h>

namespace platform::linux_backend {
namespace {

TEST(RequestTarget, KeepsPathQueryAndFragment) {
  struct Case {
    const char* uri;
    const char* target;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"vessel://localhost/assets/a.js?v=1", "/assets/a.js?v=1"},
           {"vessel://localhost/index.html#top", "/index.html#top"},
           {"vessel://localhost", "/"},
           {"vessel://localhost/", "/"},
           {"vessel://localhost?x=1", "/?x=1"},
           {"vessel://localhost#f", "/#f"},
           {"vessel://localhost/a%20b/", "/a%20b/"},
       })
    EXPECT_EQ(request_target(c.uri), c.target) << c.uri;
}

TEST(IpcCommand, DecodesTheCommandKey) {
  struct Case {
    const char* uri;
    std::optional<std::string> command;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"ipc://localhost/plugin%3Astore%7Cload", "plugin:store|load"},
           {"ipc://localhost/plugin:event|listen", "plugin:event|listen"},
           {"ipc://localhost/plugin%3Afs%7Cwrite_file?x=1#y", "plugin:fs|write_file"},
           {"ipc://localhost/a%2Fb", "a/b"},
           {"ipc://localhost/%E5%AD%98", "\xE5\xAD\x98"},
           {"ipc://localhost/", std::nullopt},
           {"ipc://localhost", std::nullopt},
           {"ipc://localhost/?plugin:x|y", std::nullopt},
           {"ipc://localhost/a%2", std::nullopt},
           {"ipc://localhost/a%zz", std::nullopt},
           {"ipc://localhost/a%00b", std::nullopt},
       })
    EXPECT_EQ(ipc_command(c.uri), c.command) << c.uri;
}

TEST(UriOrigin, IsWhatTheEngineGivesTheDocument) {
  struct Case {
    const char* uri;
    const char* origin;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"vessel://localhost/index.html#/login", "vessel://localhost"},
           {"vessel://localhost", "vessel://localhost"},
           {"VESSEL://LocalHost/x", "vessel://localhost"},
           {"vessel://localhost.evil.test/", "vessel://localhost.evil.test"},
           {"vessel://localhost:8080/", "vessel://localhost:8080"},
           {"http://127.0.0.1:8123/remote.html", "http://127.0.0.1:8123"},
           {"http://example.test:80/a", "http://example.test"},
           {"https://example.test:443?q", "https://example.test"},
           {"https://example.test:8443#f", "https://example.test:8443"},
           {"http://user:pass@vessel.test/", "http://vessel.test"},
           {"http://[::1]:8080/", "http://[::1]:8080"},
           {"http://[::1]/", "http://[::1]"},
           {"blob:vessel://localhost/5c1e", "vessel://localhost"},
           {"blob:http://example.test/5c1e", "http://example.test"},
           {"about:blank", ""},
           {"data:text/html,<p>hi</p>", ""},
           {"javascript:alert(1)", ""},
           {"file:///etc/passwd", ""},
           {"no scheme", ""},
           {"", ""},
       })
    EXPECT_EQ(uri_origin(c.uri), c.origin) << c.uri;
}

TEST(PageOrigin, LocalOnlyForTheAppsOwnOrigin) {
  struct Case {
    std::optional<std::string_view> header;
    ExecutionContext context;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"vessel://localhost", ExecutionContext::local},
           {"vessel://localhost.evil.test", ExecutionContext::remote},
           {"vessel://localhost:8080", ExecutionContext::remote},
           {"vessel://localhost/", ExecutionContext::remote},
           {"vessel://other", ExecutionContext::remote},
           {"http://localhost", ExecutionContext::remote},
           {"http://127.0.0.1:5721", ExecutionContext::remote},
           {"null", ExecutionContext::remote},
           {"", ExecutionContext::remote},
           {std::nullopt, ExecutionContext::remote},
       }) {
    PageOrigin origin = page_origin(c.header);
    EXPECT_EQ(origin.context, c.context) << c.header.value_or("(none)");
    EXPECT_EQ(origin.url, std::string(c.header.value_or(""))) << "the origin is passed on as the engine gave it";
  }
}

}  // namespace
}  // namespace platform::linux_backend
