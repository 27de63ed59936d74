// The package download over every source in two passes, each attempt watched by a
// progress window on the injectable clock.
#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/clock.hpp"
#include "core/updater.hpp"
#include "core/updater/internal.hpp"
#include "logging/log.hpp"

namespace core::updater {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

struct Attempt {
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<bool> stop{false};
    bool first = true;  // the job's thread only
};

// Whatever ends the wait (a result, a failed window, the caller dropping it) stops the
// transfer; the job notices at its next chunk or poll.
struct StopOnExit {
    std::shared_ptr<Attempt> attempt;
    ~StopOnExit() { attempt->stop = true; }
};

struct FetchJob {
    std::shared_ptr<Attempt> state;
    PackageFetcher* fetcher;
    UpdateRecord update;
    ProgressObserver observer;

    base::Result<std::string> operator()() {
        PackageFetcher::ChunkFn on_chunk = [this](std::size_t length,
                                                  std::optional<std::uint64_t> total) {
            state->bytes += length;
            // Nothing more is reported once the attempt was given up.
            if (observer && !state->stop) observer(length, total, state->first);
            state->first = false;
        };
        std::function<bool()> aborted = [s = state] { return s->stop.load(); };
        return fetcher->fetch(update, on_chunk, aborted);
    }
};

boost::asio::awaitable<base::Result<std::string>> attempt(base::Runtime& runtime,
                                                          PackageFetcher& fetcher,
                                                          UpdateRecord copy, std::uint64_t minimum,
                                                          ProgressObserver observer) {
    auto state = std::make_shared<Attempt>();
    StopOnExit guard{state};
    auto job = detail::start_detached(
        runtime, FetchJob{state, &fetcher, std::move(copy), std::move(observer)});
    std::uint64_t window_start = 0;
    auto deadline = base::steady_now() + kProgressWindow;
    for (;;) {
        const auto wait = deadline - base::steady_now();
        auto raced = co_await (job->done.cancelled() || base::sleep_for(wait));
        if (raced.index() == 0) co_return detail::take_result(*job);
        const std::uint64_t received = state->bytes.load() - window_start;
        if (received < minimum)
            co_return base::failf("only {} bytes in {}s", received, kProgressWindow.count());
        window_start = state->bytes.load();
        deadline = base::steady_now() + kProgressWindow;
    }
}

}  // namespace

boost::asio::awaitable<base::Result<std::string>> Updater::download_update_bytes(
    const UpdateRecord& update, ProgressObserver observer) {
    const UpdaterSettings s = settings();
    const std::vector<std::string_view> mirrors(s.mirror_prefixes.begin(), s.mirror_prefixes.end());
    const auto sources = download_sources(update.download_url, mirrors, s.code_host_prefix);
    std::optional<base::Error> last;
    for (const std::uint64_t minimum : kPassMinimum) {
        for (const auto& source : sources) {
            TLOG_INFO(System, "Downloading update v{} from {}", update.version, source);
            UpdateRecord copy = update;
            copy.download_url = source;
            auto got = co_await attempt(runtime_, fetcher_, std::move(copy), minimum, observer);
            if (got) co_return got;
            TLOG_WARN(System, "Update download from {} failed: {}", source, got.error().chained());
            last = std::move(got.error());
        }
    }
    if (!last) co_return base::fail("no update download source");
    co_return base::fail(std::move(*last));
}

}  // namespace core::updater
