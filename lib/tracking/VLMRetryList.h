#pragma once
// One list of count-pixel retry entries (URL text, remaining attempts) in list order. Each entry
// is one pixel and has an identifier of its own, so two entries holding the same URL and count
// (the same impression counted twice) stay two pixels: an entry is removed by its identifier,
// never together with the entries equal to it. The list also finds the first entry holding a URL
// without going through it (after the first such lookup, which indexes it): the pixel manager's
// lists may hold thousands of entries. Not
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
        if (indexed_) index(position);
        ++sequence_;
    }
    // The last entry. Not empty.
    const Item& back() const { return items_.back().item; }

    // The first entry holding `url`, in list order, or null.
    const Item* find(const std::string& url) const {
        if (!indexed_) {
            for (auto position = items_.begin(); position != items_.end(); ++position) index(position);
            indexed_ = true;
        }
        auto found = byURL_.find(url);
        return found == byURL_.end() ? nullptr : &found->second.begin()->second->item;
    }
    Item* findId(Id id) {
        auto found = byId_.find(id);
        return found == byId_.end() ? nullptr : &found->second->item;
    }

    // Removes the entry `id`; false when it is not in the list.
    bool erase(Id id) { return take(id, nullptr); }

    // Removes the entry `id` and moves it into `*out` (when not null); false when it is not in the
    // list.
    bool take(Id id, Item* out) {
        auto found = byId_.find(id);
        if (found == byId_.end()) return false;
        const auto position = found->second;
        if (indexed_) {
            auto sameURL = byURL_.find(position->item.entry.URL);
            sameURL->second.erase(position->sequence);
            if (sameURL->second.empty()) byURL_.erase(sameURL);
        }
        if (position->item.awaitingSend) --awaitingSend_;
        byId_.erase(found);
        if (out) *out = std::move(position->item);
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
        indexed_ = false;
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
    using Position = std::list<Slot>::iterator;
    using ConstPosition = std::list<Slot>::const_iterator;
    void index(ConstPosition position) const {
        byURL_[position->item.entry.URL].emplace(position->sequence, position);
    }

    std::list<Slot> items_;
    std::unordered_map<Id, Position> byId_;
    // For each URL, its entries by order of insertion (which is list order: entries are only
    // appended). Built by the first find() and kept from then on: only tools look entries up by
    // URL, and a list of thousands that pixels go through would otherwise pay a hashed URL copy
    // and two allocations for each entry it holds.
    mutable std::unordered_map<std::string, std::map<std::uint64_t, ConstPosition>> byURL_;
    mutable bool indexed_ = false;
    std::uint64_t sequence_ = 0;
    std::size_t awaitingSend_ = 0;  // entries with `awaitingSend`
};
