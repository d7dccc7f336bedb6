/*
 * A layer-backed view that forwards its style and adaptive appearance to a class looked up by name
 * in the object runtime, and keeps its own copies to read back. The class and selector are looked
 * up again for each call, so support follows what the runtime holds at that moment. Corner radius
 * and tint stay in the view and only ask for a redisplay.
 */
#include "Platform/Views/GlassEffectView.hpp"

#include <any>
#include <cmath>
#include <string>

#include "Platform/Objects/Exception.hpp"
#include "Platform/Objects/ObjectBridging.hpp"
#include "Platform/Runtime/ObjectRuntime.hpp"

namespace platform {

namespace {

std::shared_ptr<ObjectClass> glassRuntimeClass() {
  return ObjectRuntime::shared()->classNamed(GlassEffectView::runtimeClassName);
}

}  // namespace

GlassEffectView::GlassEffectView(CGRect frame) : View(frame) { setWantsLayer(true); }

// False as well when the runtime has no such class.
bool GlassEffectView::instancesRespondToSelector(std::string_view selector) {
  auto type = glassRuntimeClass();
  return type && type->instancesRespondToSelector(selector);
}

void GlassEffectView::send(std::string_view selector, std::int64_t argument) {
  auto type = glassRuntimeClass();
  if (!type || !type->instancesRespondToSelector(selector)) {
    Exception::raise(std::string(NSInvalidArgumentException),
                     "-[NSGlassEffectView " + std::string(selector) + "]: unrecognized selector sent to instance");
  }
  MessageReceiver receiver{type, std::any(sharedSelf<GlassEffectView>())};
  receiver.perform(selector, {std::any(argument)});
}

void GlassEffectView::setStyle(Style style) {
  // Sent before the field is stored, so a raise for an unsupported selector leaves the old style
  // in place.
  send(setStyleSelector, static_cast<std::int64_t>(style));
  style_ = style;
  setNeedsDisplay();
}

void GlassEffectView::setCornerRadius(CGFloat radius) {
  // Negative, infinite and NaN radii become 0.
  cornerRadius_ = std::isfinite(radius) && radius > 0 ? radius : 0;
  setNeedsDisplay();
}

void GlassEffectView::setTintColor(std::optional<Color> color) {
  tintColor_ = std::move(color);
  setNeedsDisplay();
}

CFTypeRef GlassEffectView::valueForKey(std::string_view key) const {
  // Null until a value has been set; without the selector the key is handled like any other.
  if (key == adaptiveAppearanceKey && instancesRespondToSelector(setAdaptiveAppearanceSelector)) {
    return adaptiveAppearance_ ? bridgedObject(*adaptiveAppearance_) : CFTypeRef();
  }
  return KeyValueObject::valueForKey(key);
}

void GlassEffectView::setValue(CFTypeRef value, std::string_view key) {
  if (key != adaptiveAppearanceKey || !instancesRespondToSelector(setAdaptiveAppearanceSelector)) {
    KeyValueObject::setValue(std::move(value), key);
    return;
  }
  // Converted before `changeValue` starts, so a value that is not an integer raises with nothing
  // changed.
  std::optional<std::int64_t> code = bridgedValue<std::int64_t>(value);
  if (!code) {
    Exception::raise(std::string(NSInvalidArgumentException),
                     "The value for _adaptiveAppearance must be an integer number");
  }
  changeValue(key, [&] {
    send(setAdaptiveAppearanceSelector, *code);
    adaptiveAppearance_ = *code;
  });
  setNeedsDisplay();
}

}  // namespace platform
