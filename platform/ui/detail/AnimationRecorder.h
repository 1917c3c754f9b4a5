#pragma once
// Between the views and the animation model: a view reports each animatable change so that an
// animation whose block is running can collect it. Main thread only. Not installed.

namespace vlm::platform {
class View;
}

namespace vlm::platform::detail {

// Called by every animatable setter of View, whether the value changed or not (the platform
// animates a value set to what it was as well).
void noteAnimatableChange(View& view);

}  // namespace vlm::platform::detail
