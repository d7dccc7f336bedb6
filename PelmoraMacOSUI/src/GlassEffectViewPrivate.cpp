/*
 * Sets a glass view's adaptive appearance by key instead of through a typed setter, on the main
 * actor only. The write runs inside an exception bridge, and a `platform::Error` from it is logged
 * rather than passed to the caller.
 */
#include "PelmoraMacOSUI/GlassEffectViewPrivate.hpp"

#include "PelmoraFoundation/Objects/ExceptionBridge.hpp"
#include "PelmoraLog/Error/AnyError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUI/Log/DesktopUILogDomain.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Objects/ObjectBridging.hpp"

namespace pelmora {

void set_adaptiveAppearance(platform::GlassEffectView& view, std::int64_t code) {
  platform::MainActor::assertIsolated();
  try {
    NSException::catch_([&] {
      view.setValue(platform::bridgedObject(code), platform::GlassEffectView::adaptiveAppearanceKey);
    });
  } catch (const platform::Error&) {
    logger::error(Log::Domains::desktopUI, "Cannot set `_adaptiveAppearance`", {.underlying = AnyError::current()});
  }
}

}  // namespace pelmora
