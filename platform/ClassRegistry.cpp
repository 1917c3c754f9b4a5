/*
 * Maps class names to factories in one process-wide table under one mutex; ClassRegistry objects
 * hold no data, so they all see the same classes. Each operation locks only for its map access. To
 * create an object, the factory is picked up under the lock and called after release.
 */
#include "platform/ClassRegistry.h"

#include <map>
#include <mutex>

namespace vlm::platform {
namespace {

struct Registry {
    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<const ClassFactory>> classes;
};

Registry& registry() {
    // Never deleted, so code running during static destruction can still use the mutex and map.
    static auto* r = new Registry;
    return *r;
}

}  // namespace

ClassRegistry& ClassRegistry::shared() {
    static auto* instance = new ClassRegistry;
    return *instance;
}

void ClassRegistry::registerClass(const std::string& name, ClassFactory factory) {
    // An empty factory still gets a non-null entry: the name counts as registered, but create
    // returns null.
    auto entry = std::make_shared<const ClassFactory>(std::move(factory));
    std::lock_guard lock(registry().mutex);
    registry().classes[name] = std::move(entry);
}

void ClassRegistry::unregisterClass(const std::string& name) {
    // Must stay declared before the lock, since locals are destroyed in reverse order.
    std::shared_ptr<const ClassFactory> removed;  // destroyed after the lock is released
    std::lock_guard lock(registry().mutex);
    auto it = registry().classes.find(name);
    if (it == registry().classes.end()) return;
    removed = std::move(it->second);
    registry().classes.erase(it);
}

bool ClassRegistry::isRegistered(const std::string& name) const {
    std::lock_guard lock(registry().mutex);
    return registry().classes.count(name) != 0;
}

std::shared_ptr<RuntimeObject> ClassRegistry::create(const std::string& name) const {
    std::shared_ptr<const ClassFactory> factory;
    {
        std::lock_guard lock(registry().mutex);
        auto it = registry().classes.find(name);
        if (it == registry().classes.end()) return nullptr;
        // Shared ownership keeps the factory alive if another thread unregisters the name before
        // the call.
        factory = it->second;
    }
    // Run outside the lock: a factory may itself look classes up.
    if (!factory || !*factory) return nullptr;
    return (*factory)();
}

std::vector<std::string> ClassRegistry::registeredNames() const {
    std::lock_guard lock(registry().mutex);
    std::vector<std::string> names;
    names.reserve(registry().classes.size());
    for (const auto& [name, factory] : registry().classes) names.push_back(name);
    return names;
}

}  // namespace vlm::platform
