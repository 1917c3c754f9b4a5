/*
 * Keeps a button's images, titles and title colours in maps keyed by control state. Setters put a
 * value in or take the entry out through store(), and getters read through lookUp(), which falls
 * back to the normal state. A state without its own entry therefore shows the normal one.
 */
#include "vlm/platform/ui/Button.h"

namespace vlm::platform {
namespace {

// The state is matched as one whole key: highlighted plus selected needs its own entry, or the
// normal one answers, never the highlighted one alone.
template <class Map>
auto lookUp(const Map& map, unsigned state) -> std::optional<typename Map::mapped_type> {
    if (auto it = map.find(state); it != map.end()) return it->second;
    if (auto it = map.find(ControlStateNormal); it != map.end()) return it->second;
    return std::nullopt;
}

template <class Map, class Value>
void store(Map& map, unsigned state, std::optional<Value> value) {
    if (value)
        map[state] = std::move(*value);
    else
        map.erase(state);
}

}  // namespace

std::shared_ptr<Button> Button::create(int type, VLMRect frame) {
    return std::make_shared<Button>(type, frame);
}

Button::Button(int type, VLMRect frame) : Control(frame), type_(type) {
    setIsAccessibilityElement(true);
}

void Button::setImage(std::shared_ptr<const Image> image, unsigned state) {
    // A null image becomes nullopt, so it erases the entry instead of storing a null that would
    // block the fallback.
    store(images_, state, image ? std::optional(std::move(image)) : std::nullopt);
}

void Button::setBackgroundImage(std::shared_ptr<const Image> image, unsigned state) {
    store(backgroundImages_, state, image ? std::optional(std::move(image)) : std::nullopt);
}

void Button::setTitle(std::optional<std::string> title, unsigned state) {
    store(titles_, state, std::move(title));
}

void Button::setTitleColor(std::optional<VLMColor> color, unsigned state) {
    store(titleColors_, state, color);
}

std::shared_ptr<const Image> Button::image(unsigned state) const {
    return lookUp(images_, state).value_or(nullptr);
}

std::shared_ptr<const Image> Button::backgroundImage(unsigned state) const {
    return lookUp(backgroundImages_, state).value_or(nullptr);
}

std::optional<std::string> Button::title(unsigned state) const {
    return lookUp(titles_, state);
}

std::optional<VLMColor> Button::titleColor(unsigned state) const {
    return lookUp(titleColors_, state);
}

void Button::setSymbol(ButtonSymbol symbol) {
    symbol_ = symbol;
    noteTreeChanged();
}

VLMSize Button::sizeThatFits(VLMSize size) const {
    // The background wins over the image, and the offered size is ignored when either exists.
    if (auto background = currentBackgroundImage()) return background->size();
    if (auto image = currentImage()) return image->size();
    return View::sizeThatFits(size);
}

}  // namespace vlm::platform
