#include "memory_release.hpp"

#include <glib.h>
#include <malloc.h>

#include <atomic>

namespace platform::linux_backend {
namespace {

// GLib before 2.76 takes the small blocks of a parsed D-Bus message (one per array element)
// from its slice allocator, which keeps the blocks it handed out for the life of the process:
// one message of 200,000 elements left 170 MB behind. Told to, it takes them from malloc
// instead, which can give them back (and later GLib always does). It must be told before its
// first block, and its own initialisers take blocks before main: so from the executable's
// preinit array, which runs before any library's initialisers. G_SLICE=debug-blocks from the
// user still applies.
void prefer_malloc_for_glib(int, char**, char**) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  g_slice_set_config(G_SLICE_CONFIG_ALWAYS_MALLOC, TRUE);
#pragma GCC diagnostic pop
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const preinit_prefer_malloc)(int, char**, char**) =
    &prefer_malloc_for_glib;

std::atomic<bool> g_release_pending{false};

// A moment after the message came: by then it has been answered and freed.
constexpr guint kReleaseDelayMs = 500;

}  // namespace

void release_freed_memory_soon() {
  if (g_release_pending.exchange(true)) return;
  g_timeout_add(kReleaseDelayMs, [](gpointer) -> gboolean {
    g_release_pending = false;
    // The parse ran on GDBus's thread, in an arena of its own; freed, its pages are spread
    // between live blocks, where only a trim finds them.
    malloc_trim(0);
    return G_SOURCE_REMOVE;
  }, nullptr);
}

}  // namespace platform::linux_backend
