#pragma once
// The clipboard family: typed content, formats, raw bytes, several
// representations at once, file paths and the items of a pasteboard.
//
//   "clipboard.read"            -> {"text"}
//   "clipboard.write"           {text} -> true
//   "clipboard.readHTML"        -> {"html"}
//   "clipboard.writeHTML"       {markup, text?} -> true
//   "clipboard.readRTF"         -> {"rtf"}
//   "clipboard.writeRTF"        {text} -> true                (not checked as RTF)
//   "clipboard.readImage"       -> {"isEmpty", "data": PNG data URL, "size"}
//   "clipboard.writeImage"      {dataURL, formats?: ["png"|"tiff"|"pdf"...]} -> true
//   "clipboard.readBookmark"    -> {"title", "url"}
//   "clipboard.writeBookmark"   {title, url} -> true
//   "clipboard.readFindText"    -> {"text"}                   (always the find pasteboard)
//   "clipboard.writeFindText"   {text} -> true                (always the find pasteboard)
//   "clipboard.clear"           -> true
//   "clipboard.availableFormats" -> {"formats"}
//   "clipboard.has"             {format} -> {"has"}
//   "clipboard.readFormat"      {format} -> {"text"}
//   "clipboard.readBuffer"      {format} -> {"data": Base64}
//   "clipboard.writeBuffer"     {format, data: Base64} -> true
//   "clipboard.writeMulti"      {text?, html?, rtf?, image?, bookmark?, custom?} -> true
//   "clipboard.readFilePaths"   -> {"paths"}
//   "clipboard.writeFilePaths"  {paths} -> true
//   "clipboard.changeCount"     -> {"changeCount"}
//   "clipboard.items"           -> {"items": [{"types"}...]}
//
// Every method but the two find-text ones takes the pasteboard selector
// ("type" or "pasteboard", see ClipboardPasteboards.hpp). Readers of absent
// content answer empty values, never errors. Writers check their
// parameters before they touch a pasteboard, then clear it and write; a
// parameter of another JSON type counts as missing. Bytes cross as strict
// Base64 (no line breaks, nothing ignored). Without a desktop the
// pasteboards live in this process; with one, the general pasteboard is
// the desktop's clipboard. The calling window is not used.

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

#define TOVEL_CLIPBOARD_METHOD(Type)                                                       \
  class Type final : public AppMethod {                                                    \
   public:                                                                                 \
    using AppMethod::AppMethod;                                                            \
                                                                                           \
   protected:                                                                              \
    platform::Async<boost::json::value> perform(const boost::json::object* params) override; \
  };

TOVEL_CLIPBOARD_METHOD(ReadClipboardMethod)
TOVEL_CLIPBOARD_METHOD(WriteClipboardMethod)
TOVEL_CLIPBOARD_METHOD(ReadClipboardHTMLMethod)
TOVEL_CLIPBOARD_METHOD(WriteClipboardHTMLMethod)
TOVEL_CLIPBOARD_METHOD(ReadClipboardRTFMethod)
TOVEL_CLIPBOARD_METHOD(WriteClipboardRTFMethod)
TOVEL_CLIPBOARD_METHOD(ReadClipboardImageMethod)
TOVEL_CLIPBOARD_METHOD(WriteClipboardImageMethod)
TOVEL_CLIPBOARD_METHOD(ReadClipboardBookmarkMethod)
TOVEL_CLIPBOARD_METHOD(WriteClipboardBookmarkMethod)
TOVEL_CLIPBOARD_METHOD(ReadClipboardFindTextMethod)
TOVEL_CLIPBOARD_METHOD(WriteClipboardFindTextMethod)
TOVEL_CLIPBOARD_METHOD(ClearClipboardMethod)
TOVEL_CLIPBOARD_METHOD(ClipboardAvailableFormatsMethod)
TOVEL_CLIPBOARD_METHOD(ClipboardHasFormatMethod)
TOVEL_CLIPBOARD_METHOD(ClipboardReadFormatMethod)
TOVEL_CLIPBOARD_METHOD(ClipboardReadBufferMethod)
TOVEL_CLIPBOARD_METHOD(ClipboardWriteBufferMethod)
TOVEL_CLIPBOARD_METHOD(ClipboardWriteMultiMethod)
TOVEL_CLIPBOARD_METHOD(ClipboardReadFilePathsMethod)
TOVEL_CLIPBOARD_METHOD(ClipboardWriteFilePathsMethod)
TOVEL_CLIPBOARD_METHOD(ClipboardChangeCountMethod)
TOVEL_CLIPBOARD_METHOD(ClipboardItemsMethod)

#undef TOVEL_CLIPBOARD_METHOD

/// Registers the "clipboard." methods, in the order listed above.
void registerClipboardMethods(NativeMethodRegistry& registry);

}  // namespace tovel
