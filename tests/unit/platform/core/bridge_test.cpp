// The page's calls through the core: admission, the core's own areas, plugins, and events
// from the shell to the page.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/plugin.hpp"
#include "support/app.hpp"

namespace {

using platform::Json;
using vessel_test::TestApp;

// Answers `echo` with what it received; knows nothing else.
class ProbePlugin : public platform::Plugin {
 public:
  // The returned name is the plugin's key, so commands reach this plugin as
  // "plugin:probe|<operation>".
  std::string_view name() const override { return "probe"; }
  // Returning std::nullopt means the plugin does not know the operation; the core then answers
  // "Command <operation> not found", as the table in AnswersAsTheTransportExpects expects for
  // "missing".
  std::optional<platform::Result<Json>> invoke(platform::AppHandle& app, const platform::InvokeRequest& r) override {
    (void)app;
    // With the body "{}", args.at("absent") throws. The table expects a failed reply from this,
    // without checking its text.
    if (r.operation == "throws") return platform::Result<Json>(Json(r.args.at("absent").get<int>()));
    if (r.operation != "echo") return std::nullopt;
    // Echoes each request field, so the test sees exactly what the core filled in for an admitted
    // call.
    return platform::Result<Json>(Json{{"args", r.args},
                                       {"command", r.command},
                                       {"window", r.window_label},
                                       {"webview", r.webview_label},
                                       {"local", r.origin.context == platform::ExecutionContext::local}});
  }
};

// Assemble callback that registers one ProbePlugin on the builder before the app starts.
TestApp::Assemble with_probe() {
  return [](platform::Builder& b) { b.plugin(std::make_unique<ProbePlugin>()); };
}

// TestApp::invoke calls from the main window and webview of a local page, so all three of those
// fields are expected in the echo. The body's JSON text arrives parsed as "args".
TEST(Bridge, PluginGetsTheAdmittedCall) {
  TestApp app(with_probe());
  auto reply = app.invoke("plugin:probe|echo", R"({"text":"hi","n":[1,2]})");
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(Json::parse(reply.body), (Json{{"args", {{"text", "hi"}, {"n", {1, 2}}}},
                                           {"command", "plugin:probe|echo"},
                                           {"window", "main"},
                                           {"webview", "main"},
                                           {"local", true}}));
}

// Goes through backend().invoke directly, so each case can choose its own window and page origin.
TEST(Bridge, AnswersAsTheTransportExpects) {
  struct Case {
    const char* what;
    std::string window;
    platform::PageOrigin origin;
    std::string command;
    std::string body;
    bool ok;
    std::string answer;  // the reply body, exact
  };
  const platform::PageOrigin local = vessel_test::local_page();
  const platform::PageOrigin remote{platform::ExecutionContext::remote, "http://127.0.0.1:8000/"};
  // Refusals share one message whether the command names a plugin or a core area such as app.
  // Unknown operations, unknown plugins and bad JSON each have their own text.
  const std::vector<Case> cases = {
      {"refused from a remote page", "main", remote, "plugin:probe|echo", "{}", false,
       "Command plugin:probe|echo not allowed by ACL"},
      {"refused from another window", "other", local, "plugin:probe|echo", "{}", false,
       "Command plugin:probe|echo not allowed by ACL"},
      {"refused when not on the list", "main", local, "plugin:probe|secret", "{}", false,
       "Command plugin:probe|secret not allowed by ACL"},
      {"a core area refused like a plugin", "main", remote, "plugin:app|version", "{}", false,
       "Command plugin:app|version not allowed by ACL"},
      {"an operation the plugin lacks", "main", local, "plugin:probe|missing", "{}", false,
       "Command missing not found"},
      {"a key no plugin has", "main", local, "plugin:nobody|call", "{}", false, "plugin nobody not found"},
      {"arguments that are not JSON", "main", local, "plugin:probe|echo", "{oops", false,
       "invalid arguments: not JSON"},
      {"a plugin that throws on bad arguments", "main", local, "plugin:probe|throws", "{}", false, ""},
      {"an empty body is no arguments", "main", local, "plugin:app|version", "", true, "\"2.4.6\""},
      {"the application's name", "main", local, "plugin:app|name", "{}", true, "\"probe\""},
      {"a core operation not built", "main", local, "plugin:window|bogus", "{}", false,
       "Command plugin:window|bogus not implemented"},
      {"the calling window's title", "main", local, "plugin:window|title", "{}", true, "\"\""},
      {"a path operation", "main", local, "plugin:path|join", R"({"paths":["/a/b","../c","d/"]})", true,
       "\"/a/c/d/\""},
  };
  // One app serves every case, so no refusal may leave state behind that changes a later case.
  TestApp app(with_probe());
  for (const auto& c : cases) {
    // The same label serves as both window and webview. get() blocks until the reply future is
    // ready.
    auto reply = app.backend().invoke(c.window, c.window, c.origin, c.command, c.body).get();
    EXPECT_EQ(reply.ok, c.ok) << c.what << ": " << reply.body;
    // An empty expected answer leaves the body unchecked, as for the throwing plugin, whose
    // message is not fixed here.
    if (!c.answer.empty()) {
      EXPECT_EQ(reply.body, c.answer) << c.what;
    }
  }
}

// A single clear call must reach the backend exactly once.
TEST(Bridge, ClearBrowsingDataReachesTheBackend) {
  TestApp app;
  ASSERT_TRUE(app.invoke("plugin:webview|clear_all_browsing_data").ok);
  EXPECT_EQ(app.backend().cleared_browsing_data(), 1);
}

// The provider holds only /index.html, so the 200 for "/" shows the root is served as /index.html.
// A Content-Security-Policy header appears once the configuration sets a policy.
TEST(Bridge, AssetsComeFromThePageServer) {
  class OnePage : public platform::AssetProvider {
   public:
    std::optional<platform::AssetBytes> read(std::string_view path) const override {
      if (path != "/index.html") return std::nullopt;
      const std::string_view html = "<!doctype html><p>hi</p>";
      return platform::AssetBytes(html.begin(), html.end());
    }
    // Nothing to list and no policy hashes; the test needs only read().
    void iterate(const std::function<void(std::string_view, std::string_view)>&) const override {}
    std::vector<platform::PolicyHash> policy_hashes(std::string_view) const override { return {}; }
  };
  auto context = vessel_test::probe_context();
  context.assets = std::make_unique<OnePage>();
  context.configuration.content_security_policy = "default-src 'self'";
  TestApp app({}, {}, std::move(context));
  auto page = app.backend().request_asset("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(std::string(page.body.begin(), page.body.end()), "<!doctype html><p>hi</p>");
  ASSERT_NE(page.header("Content-Security-Policy"), nullptr);
}

// The page's listeners by name: the shell's emits reach only registered handlers of that
// name in the target webview, as one dispatch call each, until the page navigates.
TEST(ShellToPage, DispatchesToRegisteredPageListeners) {
  // Adds a second window, "side", so the test can check that emits reach only their target
  // webview.
  auto context = vessel_test::probe_context();
  platform::WindowSpec second;
  second.label = "side";
  context.configuration.windows.push_back(second);
  TestApp app({}, {}, std::move(context));
  auto& backend = app.backend();
  // Registers page handler number `handler` for `event` through the page's own listen command,
  // with an Any target.
  const auto listen = [&](const char* event, int handler) {
    return app.invoke("plugin:event|listen", Json{{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler}}.dump());
  };
  // Two handlers share update:ready, so one emit must yield one dispatch per handler.
  ASSERT_TRUE(listen("update:ready", 11).ok);
  ASSERT_TRUE(listen("update:ready", 12).ok);
  ASSERT_TRUE(listen("update:none", 13).ok);

  ASSERT_TRUE(app.app().emit_to("main", "update:ready", Json{{"force", false}, {"notes", ""}, {"version", "1.1"}}).ok());
  ASSERT_TRUE(app.app().emit_to("side", "update:ready", Json(1)).ok());      // nobody listens there
  ASSERT_TRUE(app.app().emit_to("main", "menu:goto-setup", Json()).ok());   // no listener of that name
  // The handler receives the payload's JSON text, keys sorted, wrapped once more as a JSON string
  // literal.
  const auto payload = R"("{\"force\":false,\"notes\":\"\",\"version\":\"1.1\"}")";
  // Only main's two update:ready handlers ran, in registration order. update:none and
  // menu:goto-setup produced no script.
  EXPECT_EQ(backend.evaluated_scripts("main"),
            (std::vector<std::string>{
                std::string("window.__VESSEL__&&window.__VESSEL__.__dispatch(\"update:ready\",11,") + payload + ")",
                std::string("window.__VESSEL__&&window.__VESSEL__.__dispatch(\"update:ready\",12,") + payload + ")",
            }));
  EXPECT_TRUE(backend.evaluated_scripts("side").empty());

  // Unlisten removes one handler; a new document removes them all.
  ASSERT_TRUE(app.invoke("plugin:event|unlisten", R"({"event":"update:ready","eventId":11})").ok);
  // emit reaches every webview. Handler 11 is gone, so main gains exactly one script, making 3.
  ASSERT_TRUE(app.app().emit("update:ready", Json(2)).ok());
  EXPECT_EQ(backend.evaluated_scripts("main").size(), 3u);
  // Json(2) arrives as the string literal "2", handled by 12.
  EXPECT_NE(backend.evaluated_scripts("main").back().find(",12,\"2\")"), std::string::npos);
  // Loading a new page drops all of main's listeners, so the next two emits add nothing and the
  // count stays at 3.
  ASSERT_TRUE(backend.load_page("main"));
  ASSERT_TRUE(app.app().emit("update:ready", Json(3)).ok());
  ASSERT_TRUE(app.app().emit("update:none", Json()).ok());
  EXPECT_EQ(backend.evaluated_scripts("main").size(), 3u);
}

// Whatever the payload holds, the script only ever carries it as one string literal.
TEST(ShellToPage, PayloadTextCannotBreakOutOfItsLiteral) {
  TestApp app;
  ASSERT_TRUE(app.invoke("plugin:event|listen", R"({"event":"app:x","handler":5})").ok);
  // Holds a quote, a closing parenthesis, a closing script tag, U+2028 and U+2029 (in UTF-8), an
  // apostrophe and a backslash.
  const std::string hostile = "\")</script>\u2028\u2029'\\";
  ASSERT_TRUE(app.app().emit_to("main", "app:x", Json(hostile)).ok());
  const auto scripts = app.backend().evaluated_scripts("main");
  ASSERT_EQ(scripts.size(), 1u);
  const std::string& script = scripts[0];
  const std::string head = "window.__VESSEL__&&window.__VESSEL__.__dispatch(\"app:x\",5,";
  // rfind with position 0 matches only at the start, so this is a prefix test.
  ASSERT_EQ(script.rfind(head, 0), 0u);
  ASSERT_EQ(script.back(), ')');
  // The rest is exactly one JSON string literal, in ASCII, that decodes to the payload's text.
  const std::string literal = script.substr(head.size(), script.size() - head.size() - 1);
  // Every byte below 0x80 shows that the non-ASCII separators were escaped rather than written
  // raw.
  for (unsigned char c : literal) EXPECT_LT(c, 0x80);
  const Json decoded = Json::parse(literal);
  ASSERT_TRUE(decoded.is_string());
  // Two decodes: the literal holds the payload's JSON text, and parsing that text gives back the
  // hostile string.
  EXPECT_EQ(Json::parse(decoded.get<std::string>()), Json(hostile));
}

// A page's emit also reaches the page listeners of its target.
TEST(PageToPage, EmitReachesPageListenersToo) {
  TestApp app;
  // Handler 9 listens on main; the payload is sent as the text "[1]" and should reach the script
  // unchanged.
  ASSERT_TRUE(app.invoke("plugin:event|listen", R"({"event":"app:echo","handler":9})").ok);
  ASSERT_TRUE(app.invoke("plugin:event|emit_to", R"({"target":"main","event":"app:echo","payload":"[1]"})").ok);
  // Dispatched after the reply, from a worker: wait for it through the loop.
  for (int i = 0; i < 1000 && app.backend().evaluated_scripts("main").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(app.backend().evaluated_scripts("main"),
            (std::vector<std::string>{R"(window.__VESSEL__&&window.__VESSEL__.__dispatch("app:echo",9,"[1]"))"}));
}

}  // namespace
