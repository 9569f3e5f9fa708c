/*
 * Holds JPEG frames in one process-wide cache that the first store creates, and answers image
 * requests from it. Cache does the checking, replacing and evicting without any locking of its
 * own, so the free functions take g_lock before they touch it. The three ways in, a copied store,
 * a shared store and a snapshot, end in the same Cache::store and so obey the same limits.
 */
#include "testing/frames.hpp"

#include <mutex>

#include "support/encoding.hpp"
#include "support/url.hpp"

namespace test_browser::frames {
namespace {

// The view is valid only while owner is held. It points into the owner's buffer, not into the
// Frame, so frames may move within the vector.
struct Frame {
    std::string id;
    std::string session;
    std::string page;
    std::shared_ptr<const void> owner;  // the buffer that holds the JPEG (a request body, say)
    std::string_view bytes;             // the JPEG inside it
};

using Owned = std::pair<std::shared_ptr<const void>, std::string_view>;

// The view is taken from the string inside the shared object, which stays put however the pointer
// is moved, even when the text is short enough to lie within the string itself.
Owned own(std::string_view bytes) {
    auto owner = std::make_shared<const std::string>(bytes);
    return {owner, std::string_view(*owner)};
}

class Cache {
public:
    std::optional<std::string> store(const std::string& session, const std::string& page, Owned jpeg) {
        std::string_view bytes = jpeg.second;
        // The size test must come first, because size() - 2 would wrap for shorter input. A
        // rejected image leaves the page's earlier frame and id as they were.
        if (bytes.size() < 2 || bytes.size() > MAX_JPEG_BYTES) return std::nullopt;
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
        if (byte(0) != 0xFF || byte(1) != 0xD8 || byte(bytes.size() - 2) != 0xFF || byte(bytes.size() - 1) != 0xD9)
            return std::nullopt;
        std::string id;
        for (std::size_t i = 0; i < m_frames.size(); ++i)
            if (m_frames[i].session == session && m_frames[i].page == page) {
                // The id is copied before remove destroys the frame that holds it.
                id = m_frames[i].id;
                remove(i);
                break;
            }
        if (id.empty()) id = uuid::v4();
        m_total += bytes.size();
        // The new frame goes to the back and eviction takes from the front. One image is far below
        // the total limit, so the loop stops before reaching it: with images of 1,350,000 bytes,
        // the 25th makes 33,750,000 and only the oldest goes.
        m_frames.push_back(Frame{id, session, page, std::move(jpeg.first), bytes});
        while (m_frames.size() > MAX_FRAMES || m_total > MAX_TOTAL_BYTES) remove(0);
        return id;
    }

    // The pointer leads into m_frames, so it must be used under the same lock and before the next
    // store.
    const Frame* find(std::string_view id) const {
        for (const Frame& f : m_frames)
            if (f.id == id) return &f;
        return nullptr;
    }

    std::pair<std::size_t, std::size_t> usage() const { return {m_frames.size(), m_total}; }

private:
    void remove(std::size_t index) {
        // The size is subtracted first, since after the erase this index names another frame or
        // none.
        m_total -= m_frames[index].bytes.size();
        m_frames.erase(m_frames.begin() + std::ptrdiff_t(index));
    }

    std::vector<Frame> m_frames;  // oldest first
    std::size_t m_total = 0;
};

std::mutex g_lock;
std::unique_ptr<Cache> g_cache;  // created on the first store; guarded by g_lock

std::string request_path(std::string_view address) {
    auto parsed = url::parse(address);
    if (!parsed) return {};
    std::string path;
    if (parsed->opaque_path)
        path = parsed->opaque;
    else
        for (const std::string& segment : parsed->path) path += "/" + segment;
    return path;
}

}  // namespace

std::optional<std::string> store(const std::string& session, const std::string& page, std::string_view jpeg) {
    std::lock_guard lock(g_lock);
    if (!g_cache) g_cache = std::make_unique<Cache>();
    return g_cache->store(session, page, own(jpeg));
}

// The buffer must stay unchanged after this call, because response reads it without g_lock.
std::optional<std::string> store_shared(const std::string& session, const std::string& page,
                                        std::shared_ptr<const void> owner, std::string_view jpeg) {
    std::lock_guard lock(g_lock);
    if (!g_cache) g_cache = std::make_unique<Cache>();
    return g_cache->store(session, page, {std::move(owner), jpeg});
}

std::optional<std::string> snapshot(const std::string& image_id) {
    std::lock_guard lock(g_lock);
    if (!g_cache) return std::nullopt;
    const Frame* frame = g_cache->find(image_id);
    if (!frame) return std::nullopt;
    // Session and bytes are both copied before store changes m_frames, so the copy survives even
    // if storing it evicts the original.
    std::string session = frame->session;
    return g_cache->store(session, "snapshot-" + uuid::v4(), own(frame->bytes));
}

Response response(std::string_view method, std::string_view address) {
    Response out;
    out.headers = {
        {"Content-Type", "image/jpeg"}, {"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
    std::string id = request_path(address);
    // Drops all leading slashes: "//abc" becomes "abc", while a path of slashes alone becomes
    // empty.
    id.erase(0, id.find_first_not_of('/') == std::string::npos ? id.size() : id.find_first_not_of('/'));
    if (method != "GET" || !uuid::is_valid(id)) return out;
    std::shared_ptr<const void> owner;
    std::string_view bytes;
    {
        std::lock_guard lock(g_lock);
        if (!g_cache) return out;
        // Holding the owner keeps the bytes alive if the frame is replaced or evicted after
        // unlocking.
        if (const Frame* frame = g_cache->find(id)) owner = frame->owner, bytes = frame->bytes;
    }
    if (!owner) return out;
    out.status = 200;
    out.body = std::string(bytes);
    return out;
}

std::pair<std::size_t, std::size_t> usage() {
    std::lock_guard lock(g_lock);
    return g_cache ? g_cache->usage() : std::pair<std::size_t, std::size_t>{0, 0};
}

Result<std::string> test_browser_freeze(std::string image_id) {
    auto copy = snapshot(image_id);
    if (!copy) return fail("Browser frame is no longer available");
    return *copy;
}

}  // namespace test_browser::frames
