#pragma once

#include "vlm/VLMExport.h"

// A control (UIControl): a view with enabled/selected/highlighted states that sends actions for
// control events. Actions are std::function slots added with addAction (the platform's
// addTarget:action:forControlEvents:); sendActions calls, in the order they were added, every
// action registered for any of the given events. An action may add or remove actions while it
// runs: the set called is the one at the start of sendActions, less those removed meanwhile.
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vlm/platform/ui/View.h"

namespace vlm::platform {

// The platform's control states (UIControlState).
enum ControlState : unsigned {
    ControlStateNormal = 0,
    ControlStateHighlighted = 1 << 0,
    ControlStateDisabled = 1 << 1,
    ControlStateSelected = 1 << 2,
};

// The platform's control events (UIControlEvents).
enum ControlEvents : unsigned {
    ControlEventTouchDown = 1 << 0,
    ControlEventTouchDownRepeat = 1 << 1,
    ControlEventTouchDragInside = 1 << 2,
    ControlEventTouchDragOutside = 1 << 3,
    ControlEventTouchDragEnter = 1 << 4,
    ControlEventTouchDragExit = 1 << 5,
    ControlEventTouchUpInside = 1 << 6,
    ControlEventTouchUpOutside = 1 << 7,
    ControlEventTouchCancel = 1 << 8,
    ControlEventValueChanged = 1 << 12,
    ControlEventAllTouchEvents = 0x00000FFF,
    ControlEventAllEvents = 0xFFFFFFFF,
};

class VLM_EXPORT Control : public View {
  public:
    // The sender is the control (kept alive during the call).
    using Action = std::function<void(Control& sender)>;
    using ActionId = std::uint64_t;

    using View::View;
    std::string className() const override { return "UIControl"; }

    bool isEnabled() const { return enabled_; }
    // A disabled control is drawn dimmed: the platform's window redraws.
    void setEnabled(bool enabled) {
        if (enabled_ == enabled) return;
        enabled_ = enabled;
        noteTreeChanged();
    }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected) { selected_ = selected; }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted) { highlighted_ = highlighted; }
    // The current ControlState bits (disabled, highlighted, selected).
    unsigned state() const;

    // Registers `action` for the ControlEvents bits in `events`; the id removes it.
    ActionId addAction(unsigned events, Action action);
    void removeAction(ActionId id);
    // Removes every action for any of `events` (ControlEventAllEvents: all of them).
    void removeActions(unsigned events);
    // The ControlEvents bits that have at least one action.
    unsigned allControlEvents() const;
    // Calls the actions for `events` now (whatever the state, as the platform does).
    void sendActions(unsigned events);

    // A user's tap: when the control can take it (enabled, and it and every ancestor neither
    // hidden nor below alpha 0.01 nor refusing user interaction) sends TouchDown, highlighted,
    // then TouchUpInside, and answers true; otherwise sends nothing and answers false.
    bool tap();
    // Whether tap() would deliver now.
    bool canBeTapped() const;

  private:
    struct Entry {
        ActionId id;
        unsigned events;
        std::shared_ptr<Action> action;
    };
    bool enabled_ = true;
    bool selected_ = false;
    bool highlighted_ = false;
    ActionId nextId_ = 1;
    std::vector<Entry> actions_;
};

}  // namespace vlm::platform
