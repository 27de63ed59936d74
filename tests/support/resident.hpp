#pragma once

namespace tw_test {

// The resident KiB of this executable's own file pages that nothing writes to: its code and
// read-only data, less pages the loader relocated.
long own_image_rss_kib();

}  // namespace tw_test
