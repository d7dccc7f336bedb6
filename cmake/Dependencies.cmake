# Libraries every module may use. All come from Debian packages installed by
# scripts/install-deps; nothing is downloaded at build time.
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS json url)
find_package(OpenSSL 3 REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n data)
find_package(PkgConfig REQUIRED)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
# The desktop's applications and their associations (Platform/Application).
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-unix-2.0)
# Disk images, zstd-compressed tar archives (Platform/DiskImages), kept in
# its .cpp files.
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
if(TOVEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
# The desktop backend (Platform/Gtk) only: GTK 3 on X11, RandR for screen
# numbers, MIT-SHM (Xext) for screen capture. Kept out of every other module's headers.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
# GTK's print dialog, for the print panel.
pkg_check_modules(GTK3UNIXPRINT REQUIRED IMPORTED_TARGET gtk+-unix-print-3.0)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xrandr xext)
# XTest: the GTK tests and benchmarks act as the user at keyboard and mouse.
pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst)
# The web engine on the desktop (Platform/WebKitGtk): 2.42 is the first with
# the feature list (WebKitFeature) the runtime switches. The web-process
# extension links the extension library alone.
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1>=2.42)
pkg_check_modules(WEBKITGTK_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1>=2.42)
# The Secret Service client (Platform/Keychain), kept in its .cpp files.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
# Calendars, tasks and address books: Evolution Data Server's client
# libraries (Platform/EvolutionData) and libical for iCalendar components
# (Platform/EventKit); kept in .cpp files.
pkg_check_modules(LIBICAL REQUIRED IMPORTED_TARGET libical)
pkg_check_modules(LIBEDATASERVER REQUIRED IMPORTED_TARGET libedataserver-1.2)
pkg_check_modules(LIBECAL REQUIRED IMPORTED_TARGET libecal-2.0)
pkg_check_modules(LIBEBOOK REQUIRED IMPORTED_TARGET libebook-1.2)
# Their "-pthread" would define _REENTRANT, which the shared precompiled
# headers were built without; the thread library is linked anyway.
foreach(target PkgConfig::GTK3 PkgConfig::GTK3UNIXPRINT PkgConfig::X11 PkgConfig::WEBKITGTK PkgConfig::GIO
               PkgConfig::LIBSECRET PkgConfig::LIBEDATASERVER PkgConfig::LIBECAL PkgConfig::LIBEBOOK)
  get_target_property(options ${target} INTERFACE_COMPILE_OPTIONS)
  if(options)
    list(REMOVE_ITEM options "-pthread")
    set_target_properties(${target} PROPERTIES INTERFACE_COMPILE_OPTIONS "${options}")
  endif()
endforeach()
