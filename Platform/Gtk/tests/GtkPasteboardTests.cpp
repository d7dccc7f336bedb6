/*
 * Exercises GtkPasteboard against the X clipboard with a second party on the other side: a helper
 * process that reads or writes it, or a second X connection that owns it and stays mute. Peer
 * starts the helper; a reader is used through output(), a writer through ready() and then
 * waitForExit(). When another party takes the clipboard, this process hears of it through its main
 * loop, so the tests turn the loop before they check ownership or counts. The clipboard belongs to
 * the whole display, so change counts are compared with a value taken earlier in the same test.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "Gtk/GtkPasteboard.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
// Xlib last: its macros must not meet our headers.
#include "TovelTesting/GtkTesting.hpp"

namespace TOVEL_UNITY_ID {

using platform::Data;
using platform::PasteboardItem;
using platform::PasteboardType;
using platform::gtk::GtkPasteboard;

/// The clipboard peer program, running.
class Peer {
 public:
  // A failed start is reported as a test failure and leaves process_ null, which output() and
  // ready() answer with nullopt and false.
  explicit Peer(const std::vector<std::string>& arguments) {
    // The array borrows the strings' characters, so `arguments` must stay alive until the process
    // is started; GLib finds the end by the closing null.
    std::vector<const gchar*> argv{TOVEL_GTK_CLIPBOARD_PEER};
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    process_ = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
    if (error != nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
  }
  ~Peer() {
    if (process_ == nullptr) return;
    // A peer still running, such as a writer left behind by a failed assertion, is killed here so
    // that it does not keep the clipboard for the next test.
    if (!exited_) {
      g_subprocess_force_exit(process_);
      waitForExit();
    }
    g_object_unref(process_);
  }

  /// Everything the peer prints until it ends, and its exit status.
  std::optional<std::string> output() {
    if (process_ == nullptr) return std::nullopt;
    auto text = platform::testing::subprocessOutput(process_, std::chrono::seconds(40));
    exited_ = true;
    return text;
  }

  /// Waits for the line "ready" a writer prints once it owns the clipboard.
  bool ready() {
    if (process_ == nullptr) return false;
    struct Line {
      bool done = false;
      std::string text;
    } line;
    // This takes lines from the same stdout pipe that output() reads, so one Peer serves for one
    // or the other, not both.
    GDataInputStream* input = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    g_data_input_stream_read_line_async(
        input, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
          auto* l = static_cast<Line*>(data);
          gchar* text = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), async, nullptr, nullptr);
          // At the end of the stream or on an error the text is null; the line then stays empty
          // but counts as done, so a peer that dies early makes ready() false without using up the
          // 40 seconds.
          if (text != nullptr) l->text = text;
          g_free(text);
          l->done = true;
        },
        &line);
    const bool read = platform::testing::turnUntil([&] { return line.done; }, std::chrono::seconds(40));
    g_object_unref(input);
    return read && line.text == "ready";
  }

  /// Waits for the peer to end; its exit status.
  std::optional<int> waitForExit() {
    // Needs a started process. The main loop keeps turning during the wait, which lets this
    // process go on handling clipboard events; on a timeout exited_ stays false and the result is
    // nullopt, which equals no exit status.
    bool done = false;
    g_subprocess_wait_async(
        process_, nullptr, [](GObject*, GAsyncResult*, gpointer data) { *static_cast<bool*>(data) = true; }, &done);
    if (!platform::testing::turnUntil([&] { return done; }, std::chrono::seconds(40))) return std::nullopt;
    exited_ = true;
    return g_subprocess_get_exit_status(process_);
  }

 private:
  GSubprocess* process_ = nullptr;
  bool exited_ = false;
};

// An empty string means the peer ran and printed nothing, as for a target that is not offered;
// nullopt means there is no output to judge, as when the peer did not start.
std::optional<std::string> peerReads(const std::string& target) { return Peer({"read", target}).output(); }

// The strings are carried as plain bytes, so binary payloads go through the same helper as text.
std::shared_ptr<PasteboardItem> itemWith(const std::vector<std::pair<PasteboardType, std::string>>& entries) {
  auto item = std::make_shared<PasteboardItem>();
  for (const auto& [type, text] : entries) item->setData(Data::fromString(text), type);
  return item;
}

// The two mappings are not exact inverses: "text/html" and "public.html" both go out as text/html,
// and that target reads back as "public.html". Names without a MIME counterpart, such as
// "com.example.note", keep their spelling both ways.
TEST(GtkPasteboard, TypesTravelUnderTheirMimeTypes) {
  struct Case {
    const char* type;
    const char* target;
    const char* readBack;  // the type the target reads as
  };
  const Case cases[] = {
      {"public.png", "image/png", "public.png"},
      {"public.tiff", "image/tiff", "public.tiff"},
      {"public.file-url", "text/uri-list", "public.file-url"},
      {"public.html", "text/html", "public.html"},
      {"public.rtf", "text/rtf", "public.rtf"},
      {"text/html", "text/html", "public.html"},
      {"com.example.note", "com.example.note", "com.example.note"},
      {"application/x-example", "application/x-example", "application/x-example"},
      {"com.adobe.pdf", "application/pdf", "com.adobe.pdf"},
      {"public.url", "public.url", "public.url"},
      {"NSFilenamesPboardType", "NSFilenamesPboardType", "NSFilenamesPboardType"},
      {"NSURLNamePboardType", "NSURLNamePboardType", "NSURLNamePboardType"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(platform::gtk::clipboardTargetForType(PasteboardType(c.type)), c.target);
    const auto back = platform::gtk::pasteboardTypeForTarget(c.target);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->rawValue(), c.readBack);
  }
  // The selection's own targets, text targets and other image conversions are no types.
  for (const char* target : {"TARGETS", "TIMESTAMP", "MULTIPLE", "UTF8_STRING", "STRING", "TEXT",
                             "text/plain;charset=utf-8", "image/bmp", "", "NS", "CLIPBOARD_MANAGER"}) {
    SCOPED_TRACE(target);
    // The bare "NS" is refused although "NSFilenamesPboardType" is accepted above, so the prefix
    // alone does not make a type.
    EXPECT_FALSE(platform::gtk::pasteboardTypeForTarget(target).has_value());
  }
}

TEST(GtkPasteboard, AnotherProgramReadsWhatWeWrite) {
  GtkPasteboard pasteboard(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  const auto before = pasteboard.changeCount();
  pasteboard.clearContents();
  ASSERT_TRUE(pasteboard.writeObjects({itemWith({{platform::pasteboardTypeString, "grüße"},
                                                 {platform::pasteboardTypePNG, "\x89PNG-bytes"},
                                                 {"public.html", "<b>hi</b>"},
                                                 {platform::pasteboardTypeFileURL, "file:///tmp/a%20b"}}),
                                        itemWith({{platform::pasteboardTypeFileURL, "file:///tmp/c"}})}));
  EXPECT_TRUE(pasteboard.ownsClipboard());
  // The clear and the write move the count by two together, although the write carries two items
  // with five representations.
  EXPECT_EQ(pasteboard.changeCount(), before + 2);

  EXPECT_EQ(peerReads("text"), "grüße");
  EXPECT_EQ(peerReads("UTF8_STRING"), "grüße");
  // The first byte, 0x89, is not valid UTF-8 on its own, so this also shows that image data is not
  // treated as text on the way.
  EXPECT_EQ(peerReads("image/png"), "\x89PNG-bytes");
  EXPECT_EQ(peerReads("text/html"), "<b>hi</b>");
  // The file URLs of both items are joined into one list, each line ended by CR LF, the last one
  // too; the escape %20 is passed on as it stands.
  EXPECT_EQ(peerReads("text/uri-list"), "file:///tmp/a%20b\r\nfile:///tmp/c\r\n");
  // A type we do not hold is offered by no target.
  EXPECT_EQ(peerReads("image/tiff"), "");
  // Our own claims are counted once, when made.
  EXPECT_EQ(pasteboard.changeCount(), before + 2);

  // Our own reads answer what we wrote.
  const auto items = pasteboard.pasteboardItems();
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(items->size(), 2U);
  EXPECT_EQ(pasteboard.readFileURLs().size(), 2U);

  // Cleared, the clipboard offers nothing.
  pasteboard.clearContents();
  EXPECT_EQ(peerReads("text"), "");
}

TEST(GtkPasteboard, WeReadWhatAnotherProgramWrites) {
  GtkPasteboard pasteboard(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  // Owning the clipboard first gives the peer something to take away, so the later check that we
  // no longer own it means something.
  pasteboard.setString("ours", platform::pasteboardTypeString);
  const auto before = pasteboard.changeCount();

  // After "write" the arguments go in pairs of target and contents.
  Peer writer({"write", "text", "from the peer", "image/png", "PNG!", "image/tiff", "TIFF!", "text/html",
               "<i>x</i>", "text/uri-list", "file:///tmp/x%20y\r\nhttps://example.com/\r\nfile:///tmp/z\r\n"});
  // This proves only that the peer owns the selection; our side may not have heard of it yet,
  // hence the second wait.
  ASSERT_TRUE(writer.ready());
  // The new owner counts as a change, once we heard of it.
  ASSERT_TRUE(platform::testing::turnUntil([&] { return pasteboard.changeCount() > before; }));
  EXPECT_FALSE(pasteboard.ownsClipboard());

  const auto items = pasteboard.pasteboardItems();
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 2U);  // one item per file URL; the first holds the rest
  const auto& first = *items->front();
  EXPECT_EQ(first.dataForType(platform::pasteboardTypeString), Data::fromString("from the peer"));
  EXPECT_EQ(first.dataForType(platform::pasteboardTypePNG), Data::fromString("PNG!"));
  EXPECT_EQ(first.dataForType(platform::pasteboardTypeTIFF), Data::fromString("TIFF!"));
  EXPECT_EQ(first.dataForType("public.html"), Data::fromString("<i>x</i>"));
  const auto urls = pasteboard.readFileURLs();
  ASSERT_EQ(urls.size(), 2U);  // the web address is no file URL
  // path() is the decoded form: %20 in the list has become a space.
  EXPECT_EQ(urls[0].path(), "/tmp/x y");
  EXPECT_EQ(urls[1].path(), "/tmp/z");

  // Taking the clipboard back ends the peer's ownership.
  const auto seen = pasteboard.changeCount();
  // The count was read before this call, so the clear and the setString account for the whole step
  // of two; the peer's loss of the clipboard adds nothing.
  pasteboard.clearContents();
  EXPECT_TRUE(pasteboard.setString("ours again", platform::pasteboardTypeString));
  EXPECT_EQ(writer.waitForExit(), 0);
  EXPECT_EQ(pasteboard.changeCount(), seen + 2);
  EXPECT_EQ(peerReads("text"), "ours again");
}

TEST(GtkPasteboard, StringsPropertyListsAndTypesCrossTheClipboardBothWays) {
  GtkPasteboard pasteboard(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  pasteboard.clearContents();
  // The three writes build on one another after a single clear: the reads below find the file URL,
  // the path list and the web address all on offer at once.
  ASSERT_TRUE(pasteboard.writeFileURLs({platform::URL::fileURLWithPath("/tmp/a b")}));
  ASSERT_TRUE(pasteboard.setPropertyList(platform::CFArray::create({platform::CFString::create("/tmp/a b")}),
                                         platform::legacyFilenamesPasteboardType));
  ASSERT_TRUE(pasteboard.setString("https://example.com/", platform::pasteboardTypeURL));
  // Another program reads the path list as its XML text, under its own name.
  const auto list = peerReads("NSFilenamesPboardType");
  ASSERT_TRUE(list.has_value());
  // Only the entry is looked for, so the test does not depend on the XML header or layout. The
  // path keeps its plain space here, while the URI list below has %20.
  EXPECT_NE(list->find("<string>/tmp/a b</string>"), std::string::npos) << *list;
  EXPECT_EQ(peerReads("public.url"), "https://example.com/");
  EXPECT_EQ(peerReads("text/uri-list"), "file:///tmp/a%20b\r\n");

  // And we read what it offers: text, a path list, a PDF, a web address.
  const std::string plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<array>\n"
      "\t<string>/peer/one</string>\n\t<string>/peer/two</string>\n</array>\n</plist>\n";
  Peer writer({"write", "text", "grüße", "NSFilenamesPboardType", plist, "application/pdf", "%PDF-1.4",
               "public.url", "https://peer.example/"});
  ASSERT_TRUE(writer.ready());
  ASSERT_TRUE(platform::testing::turnUntil([&] { return !pasteboard.ownsClipboard(); }));
  const auto types = pasteboard.types();
  // The order matters: the types are expected in the order in which the peer was given its
  // targets.
  const std::vector<PasteboardType> expected{platform::pasteboardTypeString, platform::legacyFilenamesPasteboardType,
                                             platform::pasteboardTypePDF, platform::pasteboardTypeURL};
  EXPECT_EQ(types, expected);
  EXPECT_EQ(pasteboard.stringForType(platform::pasteboardTypeString), "grüße");
  EXPECT_EQ(pasteboard.stringForType(platform::pasteboardTypeURL), "https://peer.example/");
  const auto paths = platform::cfCast<platform::CFArray>(pasteboard.propertyListForType(platform::legacyFilenamesPasteboardType));
  ASSERT_TRUE(paths);
  ASSERT_EQ(paths->count(), 2U);
  EXPECT_EQ(platform::cfCast<platform::CFString>(paths->at(1))->string(), "/peer/two");
  // TIFF is asked for first but is not on offer, so the answer moves on to PDF.
  EXPECT_EQ(pasteboard.availableTypeFromArray({platform::pasteboardTypeTIFF, platform::pasteboardTypePDF}),
            platform::pasteboardTypePDF);
  // The argument limits the result to file URLs: false yields the web address, true yields
  // nothing. The two paths in the legacy list are not turned into URLs in either case.
  const auto urls = pasteboard.readURLs(false);
  ASSERT_EQ(urls.size(), 1U);
  EXPECT_EQ(urls[0].absoluteString(), "https://peer.example/");
  EXPECT_TRUE(pasteboard.readURLs(true).empty());
  pasteboard.clearContents();
  // Here the clear alone, with no new contents, is enough to end the peer's ownership.
  EXPECT_EQ(writer.waitForExit(), 0);
}

TEST(GtkPasteboard, ASilentOwnerReadsAsEmptyWithinTheLimit) {
  GtkPasteboard pasteboard(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  const auto before = pasteboard.changeCount();
  // A second connection takes the clipboard and never answers a request.
  Display* silent = XOpenDisplay(nullptr);
  ASSERT_NE(silent, nullptr);
  // The window is never mapped; it exists because a selection must be owned by a window.
  const Window window = XCreateSimpleWindow(silent, DefaultRootWindow(silent), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(silent, "CLIPBOARD", False);
  XSetSelectionOwner(silent, clipboard, window, CurrentTime);
  // The round trip makes the server process the ownership request before the owner is checked.
  XSync(silent, False);
  ASSERT_EQ(XGetSelectionOwner(silent, clipboard), window);
  ASSERT_TRUE(platform::testing::turnUntil([&] { return pasteboard.changeCount() > before; }));

  // Without a short limit each read would wait for an answer that does not come, because nobody
  // handles events on the silent connection.
  pasteboard.setReadLimit(std::chrono::milliseconds(300));
  const auto items = pasteboard.pasteboardItems();
  // A silent owner gives an empty list, not a missing one, while a read of a single type gives
  // nullopt.
  ASSERT_TRUE(items.has_value());
  EXPECT_TRUE(items->empty());
  EXPECT_FALSE(pasteboard.dataForType(platform::pasteboardTypeString).has_value());
  // The connection has to stay open until the reads are over: closing it destroys the window and
  // gives up the selection.
  XCloseDisplay(silent);
}

}  // namespace TOVEL_UNITY_ID
