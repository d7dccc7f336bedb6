#pragma once
// The parts of the address-book service's backend that need no service:
// reading a photo file a card names, and the desktop's name-order setting.

#include <gio/gio.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Values/Data.hpp"

namespace platform::contacts {

/// At most `maximumBytes` of the regular file `uri` names, when `uri` is a
/// local `file:` URI whose path, with "." and ".." removed and every
/// symbolic link followed, lies inside `folder` (whose own path is resolved
/// alike); nothing otherwise. A card synchronised from a server may name any
/// file of the computer: only the book's own photo files are ever read.
std::optional<Data> readPhotoInFolder(const std::string& folder, std::string_view uri, std::size_t maximumBytes);

/// Whether the desktop's contacts application sorts on surnames, as its
/// settings in `schemas` say; false when they hold no such setting.
bool sortsOnSurnameIn(GSettingsSchemaSource* schemas);

}  // namespace platform::contacts
