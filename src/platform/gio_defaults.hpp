// GIO's process-wide defaults (the virtual file system and the settings store), made once
// on the main thread before any other thread can ask for them.
#pragma once

namespace platform::gio {

// GLib 2.74 deadlocks when two threads make these two for the first time at once: the
// settings store's constructor waits for the file system while holding the lock the file
// system's own set-up needs. The window's colour-scheme question and the system-proxy writes
// ask for them on threads of their own, the web view on the main thread. Call it before
// starting any thread.
void make_defaults();

}  // namespace platform::gio
