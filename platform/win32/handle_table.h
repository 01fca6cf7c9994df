// Objects behind opaque handles (regions, drops): handle values of their own range, found under
// the table's lock. The caller holds lock() around every *_locked call.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace win32 {

template <class T>
class HandleTable {
public:
    explicit HandleTable(std::uintptr_t first) : next_(first) {}
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    std::mutex& lock() { return lock_; }

    std::uintptr_t add_locked(T value) {
        const std::uintptr_t h = next_;
        next_ += 4;
        objects_.emplace(h, std::move(value));
        return h;
    }
    T* find_locked(const void* handle) {
        auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
        return it == objects_.end() ? nullptr : &it->second;
    }
    bool erase_locked(const void* handle) { return objects_.erase(reinterpret_cast<std::uintptr_t>(handle)) != 0; }
    template <class Pred>
    void erase_if_locked(Pred pred) {
        for (auto it = objects_.begin(); it != objects_.end();) it = pred(it->second) ? objects_.erase(it) : std::next(it);
    }
    std::size_t size_locked() const { return objects_.size(); }

private:
    std::mutex lock_;
    std::unordered_map<std::uintptr_t, T> objects_;
    std::uintptr_t next_;
};

}  // namespace win32
