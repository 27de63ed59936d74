// The C heap of a long-lived process that is idle most of its life: bursts of work (start-up,
// a profile switch, a page's calls) free what they built, and the heap keeps the freed
// pages unless told to give them back.
#pragma once

#include <cstddef>

namespace platform::heap {

// Caps the heap's per-thread arenas at a few, shared by all threads. Each arena keeps its
// own freed pages, so many arenas hold many partly used ones while idle. Takes effect for
// threads that first allocate after it: call it before starting any.
void share_arenas();

// Keeps the blocks of a few MiB that a page's calls build and free (a reply, its records,
// the answer's text) in the heap for the next call, instead of mapping fresh zeroed pages
// for each one and unmapping them after. What they leave free goes back with `trim` once
// no page is open. Call it before starting any thread.
void keep_large_blocks();

// Asks that a block past the size `keep_large_blocks` keeps be faulted in as huge pages: the
// heap maps such a block afresh for each call that builds it (a large core's answer text),
// and faulting in tens of MiB a small page at a time costs more than writing them. Smaller
// blocks, which the heap keeps for the next call, are left as they are.
void prefer_huge_pages(void* block, std::size_t bytes);

// The bytes the heap holds free in its arenas: what a burst of work freed and the heap kept.
std::size_t free_bytes();

// Gives the heap's free pages back to the system, those of the threads' own arenas too;
// what is still in use stays where it is. Safe at any moment on any thread; it starts a few
// short threads and waits for them (a few milliseconds at most), so call it once a burst of
// work is over. Large blocks are kept again afterwards, as `keep_large_blocks` sets. True
// when some pages of the heap's free blocks went back.
bool trim();

// A trim once no one has asked for one for a second, on a thread of its own: a burst of work
// that frees much in its middle (a script run inside an enhancement) would only fault the
// pages in again for its next steps if they went back at once. Requests in that second
// put the trim off and count as one.
void trim_when_quiet();

// The trim trim_when_quiet left waiting, run now (one under way is waited for): what a
// caller that must see the pages back uses instead of waiting the second. False when none
// was waiting or under way.
bool run_pending_trim();

}  // namespace platform::heap
