#pragma once
// One list of count-pixel retry entries (URL text, remaining attempts) in list order, which finds
// the entries holding a URL without going through the list: the pixel manager looks an entry up
// for every answer, and its lists may hold thousands of entries. Not thread-safe (the manager
// guards each list with its lock).

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct VLMRetryEntry {
    std::string URL;  // the pixel URL's absolute text
    std::int64_t remainingRetries = 0;
    bool operator==(const VLMRetryEntry&) const = default;
};

class VLMRetryList {
  public:
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }

    void push_back(VLMRetryEntry entry) {
        auto position = entries_.insert(entries_.end(), std::move(entry));
        byURL_[position->URL].push_back(position);
    }
    // The last entry. Not empty.
    const VLMRetryEntry& back() const { return entries_.back(); }

    // The first entry holding `url`, in list order, or null.
    const VLMRetryEntry* find(const std::string& url) const {
        auto found = byURL_.find(url);
        return found == byURL_.end() ? nullptr : &*found->second.front();
    }

    // Removes every entry equal to the first one holding `url` (same URL and same count).
    void removeFirstAndEqual(const std::string& url) {
        auto found = byURL_.find(url);
        if (found == byURL_.end()) return;
        auto& positions = found->second;
        const std::int64_t count = positions.front()->remainingRetries;
        std::size_t kept = 0;
        for (auto position : positions) {
            if (position->remainingRetries == count)
                entries_.erase(position);
            else
                positions[kept++] = position;
        }
        positions.resize(kept);
        if (positions.empty()) byURL_.erase(found);
    }

    void clear() {
        entries_.clear();
        byURL_.clear();
    }

    // A copy, in list order.
    std::vector<VLMRetryEntry> entries() const { return {entries_.begin(), entries_.end()}; }

  private:
    std::list<VLMRetryEntry> entries_;
    // For each URL, its entries' positions in list order.
    std::unordered_map<std::string, std::vector<std::list<VLMRetryEntry>::iterator>> byURL_;
};
