/*
 * Keeps a control's actions, each with an id and an event mask, and runs the ones whose mask meets
 * the events sent. Actions may add or remove actions, or drop the control, while they run, so
 * sending works from a list of ids. A simulated tap goes through the same path.
 */
#include "vlm/platform/ui/Control.h"

#include <algorithm>

#include "vlm/platform/RunLoop.h"

namespace vlm::platform {

unsigned Control::state() const {
    unsigned s = ControlStateNormal;
    if (highlighted_) s |= ControlStateHighlighted;
    if (!enabled_) s |= ControlStateDisabled;
    if (selected_) s |= ControlStateSelected;
    return s;
}

Control::ActionId Control::addAction(unsigned events, Action action) {
    assertMainThread(__PRETTY_FUNCTION__);
    const ActionId id = nextId_++;
    // An empty action is not stored, though its id is still used up. The shared pointer lets a
    // running action outlive its entry.
    if (action) actions_.push_back({id, events, std::make_shared<Action>(std::move(action))});
    return id;
}

void Control::removeAction(ActionId id) {
    std::erase_if(actions_, [id](const Entry& e) { return e.id == id; });
}

void Control::removeActions(unsigned events) {
    // An entry loses only the given events and goes once none are left.
    for (auto& entry : actions_) entry.events &= ~events;
    std::erase_if(actions_, [](const Entry& e) { return e.events == 0; });
}

unsigned Control::allControlEvents() const {
    unsigned all = 0;
    for (const auto& entry : actions_) all |= entry.events;
    return all;
}

void Control::sendActions(unsigned events) {
    assertMainThread(__PRETTY_FUNCTION__);
    auto protectedThis = weak_from_this().lock();
    // Actions added during the send are not in this list and wait for the next one.
    std::vector<ActionId> ids;
    for (const auto& entry : actions_)
        if (entry.events & events) ids.push_back(entry.id);
    for (ActionId id : ids) {
        // Looked up again: an earlier action may have removed this one.
        auto it = std::find_if(actions_.begin(), actions_.end(), [id](const Entry& e) { return e.id == id; });
        if (it == actions_.end() || !(it->events & events)) continue;
        auto action = it->action;  // keeps the slot alive if it removes itself
        (*action)(*this);
    }
}

bool Control::canBeTapped() const {
    if (!enabled_) return false;
    // Each alpha is tested alone, not multiplied along the chain.
    for (const View* v = this; v; v = v->superviewPointer())
        if (v->isHidden() || v->alpha() < 0.01f || !v->isUserInteractionEnabled()) return false;
    return true;
}

bool Control::tap() {
    assertMainThread(__PRETTY_FUNCTION__);
    if (!canBeTapped()) return false;
    auto protectedThis = weak_from_this().lock();
    // Touch-down actions see the highlighted state, touch-up actions no longer do.
    setHighlighted(true);
    sendActions(ControlEventTouchDown);
    setHighlighted(false);
    sendActions(ControlEventTouchUpInside);
    return true;
}

}  // namespace vlm::platform
