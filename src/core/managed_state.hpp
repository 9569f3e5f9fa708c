#pragma once
// Values that start-up registers once with the running application, one per type; commands receive
// them as the supplied value `State<T>`. A registered value is never replaced or removed, so a
// reference to it stays valid for the life of the shell.

#include <memory>
#include <mutex>
#include <typeindex>
#include <utility>
#include <vector>

namespace app {

class ManagedState {
public:
    // Registers `value` unless a value of this type is already there (then the first one stays).
    template <typename T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(m_mutex);
        if (find(typeid(T))) return false;
        m_values.emplace_back(typeid(T), std::move(value));
        return true;
    }

    // The registered value, or null before registration.
    template <typename T>
    T* get() const {
        std::lock_guard lock(m_mutex);
        return static_cast<T*>(find(typeid(T)));
    }

private:
    void* find(std::type_index type) const {
        for (const auto& [key, value] : m_values)
            if (key == type) return value.get();
        return nullptr;
    }

    mutable std::mutex m_mutex;
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> m_values;
};

}  // namespace app
