/*
 * Runs a text search in the background and delivers its hits in batches. fs_search_files checks
 * the request, registers a cancel flag under the batch id, detaches search_thread and returns the
 * id at once. search_thread filters the file list and detaches scan_files, whose workers send hits
 * through a Channel; it gathers them into batches and ends with an empty batch marked done. The
 * cancel flag is shared by the map, the search thread and the workers, and is set by
 * fs_search_cancel or by reaching the hit limit.
 */
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/events/emit_safe.hpp"
#include "search/search.hpp"
#include "support/encoding.hpp"
#include "support/utf8.hpp"

namespace search {

void to_json(nlohmann::ordered_json& j, const SearchBatchPayload& p) {
    j = nlohmann::ordered_json{{"batchId", p.batchId}, {"matches", p.matches}, {"done", p.done}};
}

namespace {

using Clock = std::chrono::steady_clock;
using Hits = std::vector<search_scan::SearchMatch>;

std::mutex& cancel_mutex() {
    static std::mutex m;
    return m;
}
// The flags are shared pointers, so erasing an entry here does not take the flag away from threads
// still using it.
std::map<std::string, CancelFlag>& cancel_flags() {  // guarded by cancel_mutex()
    static std::map<std::string, CancelFlag> flags;
    return flags;
}

// Each file's hits travel as one message from the pool threads to the search thread.
class Channel {
public:
    enum class Got : unsigned char { Message, Timeout, Closed };

    void send(Hits hits) {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(hits));
        }
        // Notified after the lock is released, so the woken receiver does not run straight into a
        // held mutex. One wake-up is enough, as only the search thread receives.
        m_ready.notify_one();
    }
    void close() {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_one();
    }
    Got receive(Hits& out, std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        if (!m_ready.wait_for(lock, timeout, [&] { return !m_queue.empty() || m_closed; })) return Got::Timeout;
        // Closed is reported only once the queue is empty, so hits sent before close are still
        // delivered.
        if (m_queue.empty()) return Got::Closed;
        out = std::move(m_queue.front());
        m_queue.pop_front();
        return Got::Message;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Hits> m_queue;
    bool m_closed = false;
};

struct Run {
    app::AppHandle app;
    std::string batch_id;
    CancelFlag cancel;
    std::string root;
    PathFilter filter;
    search_scan::RegexRef regex;
    std::size_t context_lines = 0;
};

// Runs on a detached thread and takes shared ownership of its arguments, so neither a replaced
// index nor a finished search thread pulls them away.
void scan_files(search_walk::FileList files, std::shared_ptr<Channel> channel, CancelFlag cancel,
                search_scan::RegexRef regex, std::size_t context_lines) {
    unsigned threads = std::thread::hardware_concurrency();
    if (threads == 0) threads = 1;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        std::string buffer;
        for (;;) {
            // Gives each index to exactly one worker. Relaxed order is enough because the list
            // itself does not change; files finish in no fixed order, and so do their hits.
            std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= files->size()) return;
            // After a cancel the remaining indices are counted off without opening the files.
            if (cancel->load(std::memory_order_relaxed)) continue;
            const std::string& path = (*files)[i];
            // Also false for a file with a NUL byte in its first 8192 bytes. The buffer is reused
            // from file to file to save allocations.
            if (!search_scan::read_bytes_into(path, READ_LIMIT, buffer)) continue;
            // A file without the literal has no hit, text or not: skip the UTF-8 check for it.
            const std::string& literal = regex->required_literal();
            if (!literal.empty() && search_scan::find_literal(buffer, 0, literal) == std::string_view::npos) continue;
            if (!utf8::valid(buffer)) continue;
            Hits hits = search_scan::scan_file(path, buffer, *regex, *cancel, context_lines);
            if (!hits.empty()) channel->send(std::move(hits));
        }
    };
    {
        std::vector<std::jthread> pool;
        // Starts at 1 because this thread works too: with 8 hardware threads and 3 files, 2
        // threads are started and 3 work.
        for (unsigned i = 1; i < threads && i < files->size(); ++i) pool.emplace_back(work);
        work();
    }
    // The pool's jthreads have joined at the end of the block above, so no hits can be sent after
    // the close.
    channel->close();
}

// A batch becomes JSON here, on the search thread, and the main thread only hands the text on: a
// run's 5,000 records serialised on the main thread held it, and so the page's frames and commands,
// for a noticeable part of every run.
void emit(const Run& run, Hits matches, bool done) {
    std::string payload = json::text(SearchBatchPayload{run.batch_id, std::move(matches), done});
    (void)emit_safe::on_main_app(run.app, [payload = std::move(payload)](app::AppHandle app) {
        (void)app.shell->emit_all("search-results-batch", payload);
    });
}

void search_thread(Run run) {
    // A run cancelled before it began gets an empty list: the tree is not walked, yet the done
    // batch still goes out.
    search_walk::FileList files =
        run.cancel->load() ? std::make_shared<const std::vector<std::string>>() : filtered_files(run.root, run.filter);
    // Shared, because workers may still be sending after this thread has left the loop.
    auto channel = std::make_shared<Channel>();
    bool started = false;
    try {
        std::thread(scan_files, files, channel, run.cancel, run.regex, run.context_lines).detach();
        started = true;
    } catch (const std::system_error&) {
        // No worker: the run ends at once with its done batch.
    }

    Hits pending;
    pending.reserve(BATCH_HITS);
    std::size_t sent = 0;
    auto last = Clock::now();
    // Without a worker nobody would close the channel, so the loop must not wait on it.
    bool finished = !started;
    while (true) {
        if (!finished) {
            Hits message;
            switch (channel->receive(message, std::chrono::milliseconds(RECEIVE_MS))) {
                case Channel::Got::Message: {
                    // Cannot wrap below zero, since the loop ends once the total reaches the
                    // limit. With a limit of 5,000, 4,900 sent and 60 pending, room is 40, and a
                    // message of 100 hits gives only its first 40.
                    std::size_t room = MAX_RUN_HITS - sent - pending.size();
                    std::size_t take = std::min(room, message.size());
                    std::move(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(take),
                              std::back_inserter(pending));
                    break;
                }
                case Channel::Got::Closed: finished = true; break;
                case Channel::Got::Timeout: break;
            }
        }
        std::size_t total = sent + pending.size();
        // A batch leaves when it is full, the limit is reached, the scan has ended or BATCH_MS has
        // passed. The receive timeout brings the loop back here, so a few early hits do not wait
        // for a slow scan. Flushing moves hits from pending to sent, so total stays right below.
        if (!pending.empty() && (pending.size() >= BATCH_HITS || total >= MAX_RUN_HITS || finished ||
                                 Clock::now() - last >= std::chrono::milliseconds(BATCH_MS))) {
            sent += pending.size();
            emit(run, std::move(pending), false);
            pending = Hits();
            pending.reserve(BATCH_HITS);
            last = Clock::now();
        }
        if (total >= MAX_RUN_HITS) {
            // Tells the workers to stop, as their further hits would be thrown away.
            run.cancel->store(true);
            break;
        }
        // After a cancel, hits still pending are dropped; only the done batch follows.
        if (finished || run.cancel->load()) break;
    }
    emit(run, {}, true);
    std::lock_guard lock(cancel_mutex());
    cancel_flags().erase(run.batch_id);
}

}  // namespace

// Without filters the shared list is returned uncopied. Otherwise globs see the path below the
// root, so folder names above it cannot match, and a path that both filters match is left out.
search_walk::FileList filtered_files(const std::string& root, const PathFilter& filter) {
    search_walk::FileList all = search_walk::files_for(root);
    if (!filter.include && !filter.exclude) return all;
    auto kept = std::make_shared<std::vector<std::string>>();
    for (const std::string& path : *all) {
        std::string_view relative = search_walk::below_root(path, root);
        if (filter.exclude && (*filter.exclude)->matches(relative)) continue;
        if (filter.include && !(*filter.include)->matches(relative)) continue;
        kept->push_back(path);
    }
    return kept;
}

Result<std::string> fs_search_files(app::AppHandle app, std::string root, std::string query, bool case_sensitive,
                                    bool whole_word, bool use_regex, std::optional<std::string> include_pattern,
                                    std::optional<std::string> exclude_pattern,
                                    std::optional<std::uint64_t> context_lines, std::optional<std::string> batch_id) {
    // Everything that can be refused is checked before the flag is registered, so a refused
    // request leaves no entry behind.
    if (query.empty()) return fail("Empty query");
    search_scan::RegexRef regex = TRY(search_scan::build_regex(query, case_sensitive, whole_word, use_regex));
    PathFilter filter;
    filter.include = TRY(search_filter::glob_set(include_pattern.value_or("")));
    filter.exclude = TRY(search_filter::glob_set(exclude_pattern.value_or("")));
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("Not a directory: " + root);
    std::string id = batch_id ? std::move(*batch_id) : uuid::v4();

    CancelFlag flag;
    {
        std::lock_guard lock(cancel_mutex());
        auto& slot = cancel_flags()[id];
        // An entry may already exist because the cancel overtook the start; its set flag is kept,
        // and the run then ends without scanning.
        if (!slot) slot = std::make_shared<std::atomic<bool>>(false);
        flag = slot;
    }
    Run run{app,
            id,
            flag,
            std::move(root),
            std::move(filter),
            std::move(regex),
            static_cast<std::size_t>(std::min(context_lines.value_or(0), MAX_CONTEXT_LINES))};
    try {
        std::thread(search_thread, std::move(run)).detach();
    } catch (const std::system_error&) {
        std::lock_guard lock(cancel_mutex());
        // Uses id rather than run.batch_id, since run may already have been moved from. No search
        // thread exists to remove the entry, so it is done here.
        cancel_flags().erase(id);
        return fail("Could not start the search: the system refused a new thread.");
    }
    return id;
}

void fs_search_cancel(std::string batch_id) {
    std::lock_guard lock(cancel_mutex());
    auto& flags = cancel_flags();
    // A cancel for an id that never starts would stay in the map for good, so set flags are
    // cleared out when it grows. A run already going keeps its own pointer and still sees the
    // cancel. Done before the new entry is added, which therefore survives.
    if (flags.size() > CANCEL_PRUNE_ABOVE) std::erase_if(flags, [](const auto& entry) { return entry.second->load(); });
    auto& slot = flags[batch_id];
    if (!slot) slot = std::make_shared<std::atomic<bool>>(false);
    slot->store(true);
}

Result<std::uint64_t> fs_refresh_search_index(std::string root) { return refresh_index(root); }

// Counts runs in progress as well as cancels recorded for ids that have not started.
std::size_t cancel_entries() {
    std::lock_guard lock(cancel_mutex());
    return cancel_flags().size();
}

}  // namespace search
