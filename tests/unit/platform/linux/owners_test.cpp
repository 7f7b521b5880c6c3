// The owners of GLib resources and of file descriptors: each gives its resource back exactly
// once, moves leave nothing behind, and floating variants are sunk, not leaked or freed early.
// (Run under ASan: a leak or a double free fails the binary.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "glib_owners.hpp"
#include "platform/unique_fd.hpp"

namespace {

using namespace platform::linux_backend;
using platform::UniqueFd;

bool fd_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesOnceWhicheverWayItEnds) {
  struct Case {
    const char* what;
    void (*end)(UniqueFd&);
  };
  const Case cases[] = {
      {"destroyed", [](UniqueFd&) {}},
      {"reset", [](UniqueFd& fd) { fd.reset(); }},
      {"closed", [](UniqueFd& fd) { EXPECT_EQ(fd.close(), 0); }},
      {"moved into another that is destroyed", [](UniqueFd& fd) { UniqueFd other(std::move(fd)); }},
      {"assigned over", [](UniqueFd& fd) { fd = UniqueFd(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int raw = -1;
    {
      int pipe_fds[2];
      ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
      UniqueFd keep(pipe_fds[1]);
      UniqueFd fd(pipe_fds[0]);
      raw = fd.get();
      c.end(fd);
    }
    EXPECT_FALSE(fd_open(raw));
  }
}

TEST(UniqueFd, ReleaseHandsTheDescriptorOverAndCloseReportsItsError) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  UniqueFd write_end(pipe_fds[1]);
  int raw = -1;
  {
    UniqueFd fd(pipe_fds[0]);
    raw = fd.release();
    EXPECT_FALSE(fd);
  }
  EXPECT_TRUE(fd_open(raw));
  ::close(raw);
  UniqueFd stale(raw);  // closed behind its back
  EXPECT_EQ(stale.close(), EBADF);
  EXPECT_FALSE(stale);
  EXPECT_EQ(stale.close(), 0);  // nothing left to close
}

TEST(GVariantPtr, SinksFloatingValuesAndSharesOthers) {
  GVariantPtr floating = GVariantPtr::sink(g_variant_new_string("a"));
  EXPECT_FALSE(g_variant_is_floating(floating.get()));
  GVariantPtr copy = floating;
  EXPECT_EQ(copy.get(), floating.get());
  // A container takes a reference of its own to a sunk value: the value outlives the owner.
  GVariantPtr tuple = GVariantPtr::sink(g_variant_new("(@s)", copy.get()));
  copy = {};
  floating = {};
  GVariantPtr child = GVariantPtr::adopt(g_variant_get_child_value(tuple.get(), 0));
  EXPECT_STREQ(g_variant_get_string(child.get(), nullptr), "a");
}

TEST(VariantBuilder, EndedOrNotNothingLeaks) {
  {
    VariantBuilder unused(G_VARIANT_TYPE("as"));
    g_variant_builder_add(unused.get(), "s", "dropped");
  }
  VariantBuilder b(G_VARIANT_TYPE("as"));
  g_variant_builder_add(b.get(), "s", "kept");
  GVariantPtr list = b.end();
  EXPECT_FALSE(g_variant_is_floating(list.get()));
  EXPECT_EQ(g_variant_n_children(list.get()), 1u);
}

TEST(GErrorSlot, KeepsTheLastErrorAndFreesEveryOne) {
  GErrorSlot error;
  gchar* contents = nullptr;
  EXPECT_FALSE(g_file_get_contents("/nonexistent/one", &contents, nullptr, error.out()));
  EXPECT_EQ(contents, nullptr);
  EXPECT_TRUE(error.matches(G_FILE_ERROR, G_FILE_ERROR_NOENT));
  g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_CANCELLED, "second");  // the first is freed
  EXPECT_EQ(error.message(), "second");
  EXPECT_EQ(GErrorSlot().message("none"), "none");
}

TEST(SourceId, RemovesTheSourceOnceAndForgetsOneThatEnded) {
  GMainContext* context = g_main_context_default();
  guint raw = 0;
  {
    SourceId id(g_timeout_add_seconds(3600, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr));
    raw = id.get();
    EXPECT_NE(g_main_context_find_source_by_id(context, raw), nullptr);
  }
  EXPECT_EQ(g_main_context_find_source_by_id(context, raw), nullptr);

  struct State {
    SourceId id;
    bool ran = false;
  } state;
  state.id = SourceId(g_idle_add(
      [](gpointer data) -> gboolean {
        auto* s = static_cast<State*>(data);
        s->ran = true;
        s->id.forget();  // GLib drops it on G_SOURCE_REMOVE
        return G_SOURCE_REMOVE;
      },
      &state));
  for (int i = 0; i < 100 && !state.ran; ++i) g_main_context_iteration(context, FALSE);
  EXPECT_TRUE(state.ran);
  EXPECT_FALSE(state.id);  // destroying it now removes nothing twice
}

TEST(GlibMemory, StringsAndArraysAreFreedWithTheRightCall) {
  EXPECT_EQ(take_gstring(g_strdup("text")), "text");
  EXPECT_EQ(take_gstring(nullptr), "");
  GStrvPtr parts(g_strsplit("a,b,c", ",", -1));
  EXPECT_EQ(g_strv_length(parts.get()), 3u);
  GBytesPtr bytes(g_bytes_new("xyz", 3));
  EXPECT_EQ(g_bytes_get_size(bytes.get()), 3u);
  GKeyFilePtr file(g_key_file_new());
  EXPECT_TRUE(g_key_file_load_from_data(file.get(), "[a]\nb=c\n", 8, G_KEY_FILE_NONE, nullptr));
}

}  // namespace
