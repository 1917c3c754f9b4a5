#pragma once
// The run-time class registry: what "a class of that name exists in the running process" means
// here. A host registers classes by name, each with a factory; the library looks them up by name
// (for example the other ad networks' libraries and their adapters). Any thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vlm::platform {

// Base of every object a registered factory makes, so the caller can cast to what it expects.
class RuntimeObject {
  public:
    virtual ~RuntimeObject() = default;
};

using ClassFactory = std::function<std::shared_ptr<RuntimeObject>()>;

class ClassRegistry {
  public:
    static ClassRegistry& shared();

    // Registers (or replaces) the class `name`. A class may be registered without a factory when
    // only its presence matters.
    void registerClass(const std::string& name, ClassFactory factory = {});
    void unregisterClass(const std::string& name);
    bool isRegistered(const std::string& name) const;
    // A new instance, or null when the class is not registered or has no factory.
    std::shared_ptr<RuntimeObject> create(const std::string& name) const;
    // The registered names in sorted order.
    std::vector<std::string> registeredNames() const;
};

}  // namespace vlm::platform
