#pragma once
// One list of count-pixel retry entries (URL text, remaining attempts) in list order. Each entry
// is one pixel and has an identifier of its own, so two entries holding the same URL and count
// (the same impression counted twice) stay two pixels: an entry is removed by its identifier,
// never together with the entries equal to it. The list also finds the first entry holding a URL
// without going through it: the pixel manager's lists may hold thousands of entries. Not
// thread-safe (the manager guards each list with its lock).

#include <cstdint>
#include <list>
#include <map>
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
    using Id = std::uint64_t;
    struct Item {
        Id id = 0;
        VLMRetryEntry entry;
        // In the in-progress list: the request is to be started once the list holding the entry
        // has been stored (and, after that, once the manager has a request slot for it).
        bool awaitingSend = false;
        // A write holding the entry has handed it to the manager's send queue (set by that write,
        // so that the writes after it do not hand it over again).
        bool queuedForSend = false;
    };

    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }

    // Appends an entry; `id` is not in the list.
    void push_back(Id id, VLMRetryEntry entry, bool awaitingSend = false) {
        auto position =
            items_.insert(items_.end(), Slot{Item{id, std::move(entry), awaitingSend, false}, sequence_});
        if (awaitingSend) ++awaitingSend_;
        byId_.emplace(id, position);
        byURL_[position->item.entry.URL].emplace(sequence_++, position);
    }
    // The last entry. Not empty.
    const Item& back() const { return items_.back().item; }

    // The first entry holding `url`, in list order, or null.
    const Item* find(const std::string& url) const {
        auto found = byURL_.find(url);
        return found == byURL_.end() ? nullptr : &found->second.begin()->second->item;
    }
    Item* findId(Id id) {
        auto found = byId_.find(id);
        return found == byId_.end() ? nullptr : &found->second->item;
    }

    // Removes the entry `id`; false when it is not in the list.
    bool erase(Id id) {
        auto found = byId_.find(id);
        if (found == byId_.end()) return false;
        const auto position = found->second;
        auto sameURL = byURL_.find(position->item.entry.URL);
        sameURL->second.erase(position->sequence);
        if (sameURL->second.empty()) byURL_.erase(sameURL);
        if (position->item.awaitingSend) --awaitingSend_;
        byId_.erase(found);
        items_.erase(position);
        return true;
    }

    // Entry `id` no longer awaits its send (its request starts). False when it is not in the list
    // or did not await it.
    bool markSent(Id id) {
        Item* item = findId(id);
        if (!item || !item->awaitingSend) return false;
        item->awaitingSend = false;
        --awaitingSend_;
        return true;
    }

    void clear() {
        awaitingSend_ = 0;
        items_.clear();
        byId_.clear();
        byURL_.clear();
    }

    // Calls `f(const Item&)` for each entry in list order.
    template <class F>
    void forEach(F&& f) const {
        for (const auto& slot : items_) f(slot.item);
    }

    // Whether any entry awaits its send.
    bool anyAwaitingSend() const { return awaitingSend_ > 0; }

    // Calls `f(Item&)` for each entry in list order; `f` may change `queuedForSend` only.
    template <class F>
    void forEachMutable(F&& f) {
        for (auto& slot : items_) f(slot.item);
    }

    // A copy of the entries, in list order.
    std::vector<VLMRetryEntry> entries() const {
        std::vector<VLMRetryEntry> out;
        out.reserve(items_.size());
        for (const auto& slot : items_) out.push_back(slot.item.entry);
        return out;
    }

  private:
    struct Slot {
        Item item;
        std::uint64_t sequence;  // order of insertion into this list
    };
    std::list<Slot> items_;
    std::unordered_map<Id, std::list<Slot>::iterator> byId_;
    // For each URL, its entries by order of insertion (which is list order: entries are only
    // appended).
    std::unordered_map<std::string, std::map<std::uint64_t, std::list<Slot>::iterator>> byURL_;
    std::uint64_t sequence_ = 0;
    std::size_t awaitingSend_ = 0;  // entries with `awaitingSend`
};
