/*
 * Lets a caller play the page, its network and its user for a headless web view. Calls on the
 * driver either change the view's `Page` state directly or hand over to its static steps, which
 * carry a load or a script call forward. Requests that need a delegate's decision return a shared
 * `PageAnswer`, which may still be unanswered when the method returns and is filled once the
 * delegate calls its handler; with no delegate, a default answer is given at once. Frames are
 * named by identifier and looked up again on each call, since they can go away in between.
 * `finishNavigation` works only on a load that is being held.
 */
#include "Platform/WebKit/HeadlessPageDriver.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "ExceptionNames.hpp"
#include "HeadlessPage.hpp"
#include "Platform/Events/Event.hpp"
#include "Platform/Objects/ObjectBridging.hpp"
#include "Platform/Text/Ascii.hpp"
#include "Platform/WebKit/HeadlessWebsiteDataStore.hpp"

namespace platform {

namespace {


/// A handler that fills `answer` once; a second call raises `WebKitError`.
template <class... Args, class T, class F>
std::function<void(Args...)> answering(std::shared_ptr<PageAnswer<T>> answer, std::string name, F convert) {
  // The answered flag lives in the shared `answer`, not in the closure, so copies of the handler
  // count as one. Holding `answer` also lets a late call land somewhere after the page side has
  // dropped its pointer.
  return [answer, name = std::move(name), convert = std::move(convert)](Args... arguments) {
    if (answer->answered) {
      // The exception reaches whoever made the second call, and the first answer stays as it was.
      throw WebKitError(webKitInternalInconsistency,
                        "Completion handler passed to " + name + " was called more than once");
    }
    // The value is written before the flag, so a `convert` that throws leaves the answer open
    // rather than marked as given.
    answer->value = convert(std::forward<Args>(arguments)...);
    answer->answered = true;
  };
}

// Strips spaces and tabs at both ends, as a view into the same text; the caller must keep that
// text alive.
std::string_view trimmedCookieText(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  // Text that is empty or all blanks ends here, because `substr` would throw on a start of `npos`.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

/// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, which puts the leap day last: January and February belong to the
  // year before, so 1970-01 becomes month 10 of 1969.
  year -= month <= 2 ? 1 : 0;
  // Division truncates towards zero, so negative years are shifted first to round down: year -1
  // gives era -1, not 0.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // With March as month 0, the fraction yields the days before each month: 0 for March, 31 for
  // April, 306 for January.
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era of 400 years has 146097 days, and the last constant moves day 0 to 1970-01-01. That
  // date has era 4, year 369 and day 306, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

/// A cookie's "Expires" date, read as browsers read it: the tokens give a
/// time (h:m:s), a day of the month, a month's name and a year, in any
/// order; none when one is missing or out of range.
std::optional<Date> cookieDate(std::string_view text) {
  // The order gives the month's number: "nov" is found at index 10 and becomes 11.
  static constexpr std::array<std::string_view, 12> months{"jan", "feb", "mar", "apr", "may", "jun",
                                                           "jul", "aug", "sep", "oct", "nov", "dec"};
  std::optional<std::array<int, 3>> time;
  std::optional<int> dayOfMonth, month, year;
  // Reads the digits at the front and ignores what follows them: with `most` 2, "37GMT" gives 37,
  // while "123" and "GMT" give none.
  auto number = [](std::string_view digits, std::size_t most) -> std::optional<int> {
    std::size_t length = 0;
    while (length < digits.size() && std::isdigit(static_cast<unsigned char>(digits[length]))) ++length;
    if (length == 0 || length > most) return std::nullopt;
    int value = 0;
    std::from_chars(digits.data(), digits.data() + length, value);
    return value;
  };
  std::size_t at = 0;
  // Letters, digits and colons form tokens and everything else separates them, so "09-Jun-21"
  // gives "09", "Jun" and "21". Each token fills the first field that is still empty and fits it;
  // tokens such as "Sun" or "GMT" fit none and are passed over.
  while (at < text.size()) {
    while (at < text.size() && !std::isalnum(static_cast<unsigned char>(text[at])) && text[at] != ':') ++at;
    std::size_t end = at;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == ':')) ++end;
    const std::string_view token = text.substr(at, end - at);
    at = end;
    if (token.empty()) continue;
    // Only a token with a colon can be the time. One that does not read as three parts falls
    // through to the tests below.
    if (!time && token.find(':') != std::string_view::npos) {
      std::array<int, 3> parts{};
      std::size_t from = 0;
      bool valid = true;
      for (int i = 0; i < 3 && valid; ++i) {
        const auto part = number(token.substr(from), 2);
        valid = part.has_value();
        if (!valid) break;
        parts[static_cast<std::size_t>(i)] = *part;
        // Moves to the colon after this part. The first two parts need one; the third may end the
        // token, which leaves `from` at `npos`, no longer used.
        from = token.find(':', from);
        if (i < 2) {
          valid = from != std::string_view::npos;
          ++from;
        }
      }
      if (valid) {
        time = parts;
        continue;
      }
    }
    // The day is tried before the year, so in "06 Nov 94" the first short number is the day and
    // the second, finding the day taken, becomes the year.
    if (!dayOfMonth && token.size() <= 2 && number(token, 2)) {
      dayOfMonth = number(token, 2);
      continue;
    }
    // Three letters are enough, in upper or lower case: "November" and "NOV" both give 11.
    if (!month && token.size() >= 3) {
      const auto name = asciiLowercased(token.substr(0, 3));
      if (auto found = std::find(months.begin(), months.end(), name); found != months.end()) {
        month = static_cast<int>(found - months.begin()) + 1;
        continue;
      }
    }
    if (!year && token.size() >= 2 && token.size() <= 4 && number(token, 4)) {
      year = number(token, 4);
      // Short years are spread around 1970: 94 becomes 1994 and 21 becomes 2021. The second test
      // cannot catch a year the first has already moved.
      if (*year >= 70 && *year <= 99) *year += 1900;
      if (*year >= 0 && *year <= 69) *year += 2000;
    }
  }
  if (!time || !dayOfMonth || !month || !year) return std::nullopt;
  if (*dayOfMonth < 1 || *dayOfMonth > 31 || *year < 1601 || (*time)[0] > 23 || (*time)[1] > 59 || (*time)[2] > 59) {
    return std::nullopt;
  }
  // The fields are combined with no time zone applied, so the time is read as UTC whatever zone
  // the text names.
  const std::int64_t days = daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*dayOfMonth));
  return Date::fromTimeIntervalSince1970(static_cast<double>(days) * 86400 + (*time)[0] * 3600 + (*time)[1] * 60 +
                                         (*time)[2]);
}

bool isIPAddressHost(std::string_view host) {
  // A colon cannot stand in a DNS name, so it marks an IPv6 address; digits and dots alone mark an
  // IPv4 one. Such hosts have no parent domain to share a cookie with.
  return host.find(':') != std::string_view::npos ||
         std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || std::isdigit(static_cast<unsigned char>(c)); });
}

/// The cookie a page's `document.cookie = line` makes at `url`; none when
/// the page's line is ignored (see `setDocumentCookie`).
std::optional<HTTPCookie> documentCookie(const URL& url, std::string_view line) {
  auto host = url.host();
  // The host decides the cookie's domain, so a page without one, such as about:blank, cannot set a
  // cookie.
  if (!host || host->empty()) return std::nullopt;
  const std::string pageHost = asciiLowercased(*host);
  const bool secureContext = asciiLowercased(url.scheme()) == "https";

  HTTPCookie cookie;
  const auto pairEnd = line.find(';');
  const std::string_view pair = line.substr(0, pairEnd);
  // Splits at the first equals sign only: "a=b=c" names the cookie "a" with the value "b=c".
  if (const auto equals = pair.find('='); equals != std::string_view::npos) {
    cookie.name = std::string(trimmedCookieText(pair.substr(0, equals)));
    cookie.value = std::string(trimmedCookieText(pair.substr(equals + 1)));
  } else {
    cookie.value = std::string(trimmedCookieText(pair));  // a nameless cookie
  }
  if (!HTTPCookie::isAcceptable(cookie.name, cookie.value)) return std::nullopt;

  std::optional<Date> expires, maxAgeExpiry;
  std::string domain;
  std::optional<std::string> path;
  std::string_view rest = pairEnd == std::string_view::npos ? std::string_view() : line.substr(pairEnd + 1);
  // Attributes are read left to right and a later one replaces an earlier one of the same kind.
  // Unknown names are skipped without losing the cookie.
  while (!rest.empty()) {
    const auto end = rest.find(';');
    const std::string_view attribute = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const auto equals = attribute.find('=');
    const std::string key = asciiLowercased(trimmedCookieText(attribute.substr(0, equals)));
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : trimmedCookieText(attribute.substr(equals + 1));
    if (key == "expires") {
      // A date that cannot be read leaves `expires` as it was, so the cookie is kept rather than
      // refused.
      if (auto date = cookieDate(value)) expires = date;
    } else if (key == "max-age") {
      long long seconds = 0;
      const auto* first = value.data();
      const auto* last = value.data() + value.size();
      if (!value.empty() && (std::isdigit(static_cast<unsigned char>(value.front())) || value.front() == '-')) {
        auto [stop, error] = std::from_chars(first, last, seconds);
        // On overflow `from_chars` leaves `seconds` at 0, which would expire the cookie at once. A
        // huge positive age becomes 400 years of 365 days instead, and a huge negative one counts
        // as past.
        if (error == std::errc::result_out_of_range) seconds = value.front() == '-' ? -1 : 400LL * 86400 * 365;
        // The whole value must be a number, so "12abc" and a lone "-" are ignored.
        if (stop == last || error == std::errc::result_out_of_range) {
          // Zero or less gives a date in the past: this is how a page deletes a cookie. "3600"
          // gives one hour from now.
          maxAgeExpiry = seconds <= 0 ? Date::distantPast() : Date::now().addingTimeInterval(static_cast<double>(seconds));
        }
      }
    } else if (key == "domain") {
      std::string_view given = value;
      while (!given.empty() && given.front() == '.') given.remove_prefix(1);
      domain = asciiLowercased(given);
    } else if (key == "path") {
      // A value that does not start with a slash is ignored, and without another path the default
      // below applies.
      if (!value.empty() && value.front() == '/') path = std::string(value);
    } else if (key == "secure") {
      cookie.isSecure = true;
    } else if (key == "httponly") {
      return std::nullopt;  // a page's script cannot make one
    } else if (key == "samesite") {
      const std::string policy = asciiLowercased(value);
      // Other policies, "none" among them, leave the field unset.
      if (policy == HTTPCookie::sameSiteLax || policy == HTTPCookie::sameSiteStrict) cookie.sameSitePolicy = policy;
    }
  }
  // Checked after the loop, so it holds wherever "secure" stands in the line.
  if (cookie.isSecure && !secureContext) return std::nullopt;

  if (domain.empty() || domain == pageHost) {
    // Without a Domain attribute the bare host is stored. Naming the host itself adds a leading
    // dot, which sets the cookie apart from a host-only one, except for an IP address.
    cookie.domain = domain.empty() ? pageHost : (isIPAddressHost(pageHost) ? pageHost : "." + domain);
  } else {
    // The domain must be a suffix of the host that starts at a dot. For "shop.example", the host
    // "a.shop.example" has a dot at 14 - 12 - 1 = 1 and passes; "myshop.example" has a "y" there
    // and is refused.
    const bool inDomain = pageHost.size() > domain.size() && pageHost.ends_with(domain) &&
                          pageHost[pageHost.size() - domain.size() - 1] == '.';
    if (!inDomain || isIPAddressHost(pageHost)) return std::nullopt;
    cookie.domain = "." + domain;
  }
  if (path) {
    cookie.path = *path;
  } else {
    const std::string urlPath = url.path();
    const auto lastSlash = urlPath.rfind('/');
    // The default path is the page's directory without its last slash: "/a/b/c" gives "/a/b",
    // while "/a" and an empty path give "/".
    cookie.path = urlPath.empty() || urlPath.front() != '/' || lastSlash == 0 ? "/" : urlPath.substr(0, lastSlash);
  }
  // Max-Age wins over Expires in whatever order they came. With neither, the date stays empty.
  cookie.expiresDate = maxAgeExpiry ? maxAgeExpiry : expires;
  return cookie;
}

}  // namespace

HeadlessPageDriver::HeadlessPageDriver(std::shared_ptr<HeadlessWebView> webView) : webView_(std::move(webView)) {
  // The other methods use the view without a check and rely on this one.
  if (!webView_) throw WebKitError(webKitInvalidArgument, "A page driver needs a web view");
}

FrameInfo HeadlessPageDriver::mainFrame() const {
  return HeadlessWebView::Page::info(*webView_, webView_->page_->frames.front());
}

std::optional<FrameInfo> HeadlessPageDriver::frame(std::uint64_t frameID) const {
  const PageFrame* found = webView_->page_->findFrame(frameID);
  if (!found) return std::nullopt;
  return HeadlessWebView::Page::info(*webView_, *found);
}

std::vector<FrameInfo> HeadlessPageDriver::frames() const {
  std::vector<FrameInfo> result;
  for (const PageFrame& frame : webView_->page_->frames) result.push_back(HeadlessWebView::Page::info(*webView_, frame));
  return result;
}

// For methods that cannot go on without the frame: an unknown identifier throws here, where
// `frame` gives an empty result.
FrameInfo HeadlessPageDriver::requireFrame(std::uint64_t frameID) const {
  auto found = frame(frameID);
  if (!found) throw WebKitError(webKitInvalidArgument, "No frame " + std::to_string(frameID) + " in this page");
  return *found;
}

FrameInfo HeadlessPageDriver::addSubframe(std::uint64_t parentFrameID, const std::string& url, bool sandboxed) {
  const FrameInfo parent = requireFrame(parentFrameID);
  PageFrame frame;
  frame.id = nextFrameIdentifier();
  frame.parent = parentFrameID;
  frame.url = url;
  // The origin is worked out from the parent's as well as the URL, so the parent must already be
  // in the page.
  frame.origin = SecurityOrigin::forDocument(url, parent.securityOrigin, sandboxed);
  // Added at the end, which keeps the main frame first, as `mainFrame` and `setURL` expect.
  webView_->page_->frames.push_back(frame);
  return HeadlessWebView::Page::info(*webView_, frame);
}

bool HeadlessPageDriver::removeSubframe(std::uint64_t frameID) {
  auto& frames = webView_->page_->frames;
  const PageFrame* found = webView_->page_->findFrame(frameID);
  // The main frame is the one with parent 0; it is refused, so `frames` never becomes empty here.
  if (!found || found->parent == 0) return false;
  // The frame and everything below it.
  std::vector<std::uint64_t> gone{frameID};
  // `gone` grows while it is walked, hence the index: a `push_back` could invalidate iterators.
  // With 3 inside 2 and 2 inside main frame 1, removing 2 gives {2}, then {2, 3}.
  for (std::size_t i = 0; i < gone.size(); ++i) {
    for (const PageFrame& frame : frames) {
      if (frame.parent == gone[i]) gone.push_back(frame.id);
    }
  }
  std::erase_if(frames, [&](const PageFrame& frame) {
    return std::find(gone.begin(), gone.end(), frame.id) != gone.end();
  });
  return true;
}

// Returns null, asking nobody, when the frame is unknown or the URL has no scheme. The main frame
// gets a real load through `Page::begin`; a subframe only changes its address and origin, later
// and if allowed.
std::shared_ptr<Navigation> HeadlessPageDriver::navigate(std::uint64_t frameID, const std::string& url,
                                                         NavigationType type, bool shouldPerformDownload) {
  auto source = frame(frameID);
  auto target = URL::fromString(url);
  if (!source || !target || target->scheme().empty()) return nullptr;
  if (source->isMainFrame) {
    auto load = std::make_shared<PageLoad>();
    load->request = URLRequest(*target);
    load->type = type;
    load->source = *source;
    load->shouldPerformDownload = shouldPerformDownload;
    return HeadlessWebView::Page::begin(*webView_, load);
  }
  // A subframe asks the delegate and then shows the URL; it reads nothing.
  auto navigation = std::make_shared<Navigation>(URLRequest(*target));
  NavigationAction action;
  action.request = navigation->request();
  action.navigationType = type;
  action.sourceFrame = *source;
  action.targetFrame = *source;
  action.shouldPerformDownload = shouldPerformDownload;
  // The delegate may keep the handler for as long as it likes, so the handler must not keep the
  // view alive.
  std::weak_ptr<HeadlessWebView> weak = webView_;
  auto answer = std::make_shared<PageAnswer<NavigationActionPolicy>>();
  auto decided = answering<NavigationActionPolicy>(
      answer, "decidePolicyForNavigationAction", [](NavigationActionPolicy policy) { return policy; });
  auto apply = [weak, frameID, url, decided](NavigationActionPolicy policy) {
    // Recorded first, so a second call throws before it can touch the frame.
    decided(policy);
    auto view = weak.lock();
    if (!view || policy != NavigationActionPolicy::allow) return;
    // The frame is looked up again by identifier: by the time the answer comes it may have been
    // removed, or the vector may have moved its elements.
    PageFrame* frame = view->page_->findFrame(frameID);
    if (!frame) return;
    const PageFrame* parent = view->page_->findFrame(frame->parent);
    frame->url = url;
    // The origin follows the new URL and the parent's origin at this moment, not the one at the
    // time of the request.
    frame->origin = SecurityOrigin::forDocument(url, parent ? std::optional(parent->origin) : std::nullopt);
  };
  auto view = webView_;
  // The delegate is asked on a later turn, so the caller has the returned navigation first. The
  // job holds the view strongly to keep it alive until then.
  onNextMainTurn([view, action, apply] {
    if (auto delegate = view->navigationDelegate()) {
      delegate->decidePolicyForNavigationAction(*view, action, apply);
    } else {
      apply(NavigationActionPolicy::allow);
    }
  });
  return navigation;
}

// Applies `line` as a script in that frame would, using the frame's own URL. False means that the
// frame, its URL or the store is absent, or that the line makes no cookie; true means that a
// cookie was handed to the store.
bool HeadlessPageDriver::setDocumentCookie(std::uint64_t frameID, const std::string& line) {
  const auto info = frame(frameID);
  if (!info) return false;
  const auto url = URL::fromString(info->url);
  auto configuration = webView_->configuration();
  auto store = configuration ? configuration->websiteDataStore() : nullptr;
  if (!url || !store) return false;
  auto cookie = documentCookie(*url, line);
  if (!cookie) return false;
  store->httpCookieStore()->setCookie(std::move(*cookie), nullptr);
  return true;
}

// Works only with a `HeadlessWebsiteDataStore`; with another kind of store the cast gives null and
// the result is false. Data is filed under the lowercase host, so a frame without a host has
// nowhere to put it.
bool HeadlessPageDriver::storeSiteData(std::uint64_t frameID, std::string_view type) {
  const auto info = frame(frameID);
  if (!info) return false;
  const auto url = URL::fromString(info->url);
  auto host = url ? url->host() : std::nullopt;
  auto configuration = webView_->configuration();
  auto store = std::dynamic_pointer_cast<HeadlessWebsiteDataStore>(configuration ? configuration->websiteDataStore()
                                                                                 : nullptr);
  if (!host || host->empty() || !store) return false;
  store->addData(asciiLowercased(*host), type, Date::now());
  return true;
}

void HeadlessPageDriver::setTitle(std::optional<std::string> title) {
  HeadlessWebView::Page::setTitle(*webView_, std::move(title));
}

// Changes the address without a load, so the document, the frame's origin and the history are not
// touched here. The frame's URL, the committed URL and the view's URL have to agree, so they are
// set together, after the check that may throw.
void HeadlessPageDriver::setURL(const std::string& url) {
  auto parsed = URL::fromString(url);
  if (!parsed || parsed->scheme().empty()) throw WebKitError(webKitInvalidArgument, "Not a URL: " + url);
  webView_->page_->frames.front().url = parsed->absoluteString();
  webView_->page_->committedURL = parsed;
  HeadlessWebView::Page::setURL(*webView_, parsed);
}

void HeadlessPageDriver::setFullscreenState(FullscreenState state) {
  // Setting the same state again must not announce a change to observers.
  if (webView_->page_->fullscreen == state) return;
  // The two notifications must enclose the assignment, so that observers can read the old value
  // before it and the new one after.
  webView_->willChangeValue("fullscreenState");
  webView_->page_->fullscreen = state;
  webView_->didChangeValue("fullscreenState");
}

void HeadlessPageDriver::setHTTPResponder(const std::string& origin, HTTPResponder responder) {
  std::string key = origin;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (responder) {
    webView_->page_->responders[key] = std::move(responder);
  } else {
    webView_->page_->responders.erase(key);
  }
}

// Only sets the flag. A load that is already held stays so until `finishNavigation` or
// `failNavigation` releases it.
void HeadlessPageDriver::holdLoads(bool hold) { webView_->page_->holdLoads = hold; }

void HeadlessPageDriver::holdRedirects(bool hold) { webView_->page_->holdRedirects = hold; }

// Completes a held load as an empty HTML page: a response and a finish with no body between them.
// Returns false if nothing is held.
bool HeadlessPageDriver::finishNavigation() {
  auto load = webView_->page_->load;
  if (!load || !load->held) return false;
  // Cleared before the load is woken, so a second call finds nothing to finish and cannot queue
  // the events twice.
  load->held = false;
  load->events.push_back(PageLoad::Response{URLLoadResponse::make(*load->request.url, "text/html", 0, "utf-8")});
  load->events.push_back(PageLoad::Finish{});
  // The events are only queued above; `wake` gets the load to take them up.
  HeadlessWebView::Page::wake(*webView_, load);
  return true;
}

// Unlike `finishNavigation`, this also ends a load that is not held. One still waiting for its
// first policy decision is refused.
bool HeadlessPageDriver::failNavigation(const Error& error) {
  // The local pointer keeps the load alive during `fail`, even if the page lets go of it there.
  auto load = webView_->page_->load;
  if (!load || load->phase == PageLoad::Phase::deciding) return false;
  load->held = false;
  HeadlessWebView::Page::fail(*webView_, load, error);
  return true;
}

void HeadlessPageDriver::crashContentProcess() { HeadlessWebView::Page::crash(*webView_); }

// A null `world` means the page's own. True says only that the message went to the controller;
// false means that the frame, the content process or the controller was not there.
bool HeadlessPageDriver::postMessage(std::uint64_t frameID, const std::shared_ptr<ContentWorld>& world,
                                     const std::string& name, CFTypeRef body) {
  auto from = frame(frameID);
  if (!from || !webView_->isWebContentProcessRunning()) return false;
  auto configuration = webView_->configuration();
  auto controller = configuration ? configuration->userContentController() : nullptr;
  if (!controller) return false;
  ScriptMessage message{name, std::move(body), *from, world ? world : ContentWorld::page(), from->webView, nullptr};
  controller->deliver(message);
  return true;
}

// Null means the message could not be sent; an answer that is not yet `answered` means it was sent
// and no reply has come.
std::shared_ptr<PageAnswer<ScriptReply>> HeadlessPageDriver::postMessageWithReply(
    std::uint64_t frameID, const std::shared_ptr<ContentWorld>& world, const std::string& name, CFTypeRef body) {
  auto from = frame(frameID);
  if (!from || !webView_->isWebContentProcessRunning()) return nullptr;
  auto configuration = webView_->configuration();
  auto controller = configuration ? configuration->userContentController() : nullptr;
  if (!controller) return nullptr;
  auto answer = std::make_shared<PageAnswer<ScriptReply>>();
  ScriptMessage message{name, std::move(body), *from, world ? world : ContentWorld::page(), from->webView, nullptr};
  // The closure shares ownership of the answer, so a reply that comes after the caller has dropped
  // it still has a place to go.
  controller->deliver(message, [answer](CFTypeRef value, std::optional<std::string> error) {
    answer->value = ScriptReply{std::move(value), std::move(error)};
    answer->answered = true;
  });
  return answer;
}

// A copy, oldest first, which later calls do not change. Positions are not call indices once old
// records have gone: with a count of 10 and 4 records, the first is call 6.
std::vector<EvaluationRecord> HeadlessPageDriver::evaluations() const {
  const auto& records = webView_->page_->evaluations;
  return std::vector<EvaluationRecord>(records.begin(), records.end());
}

std::size_t HeadlessPageDriver::evaluationCount() const { return webView_->page_->evaluationCount; }

// Answers are keyed by the exact script text. Values and failures share one map, so the latest
// setting for a script replaces the earlier one of either kind.
void HeadlessPageDriver::setEvaluationAnswer(const std::string& script, CFTypeRef value) {
  webView_->page_->answers.insert_or_assign(script, std::variant<CFTypeRef, std::string>(std::move(value)));
}

void HeadlessPageDriver::setEvaluationFailure(const std::string& script, const std::string& message) {
  webView_->page_->answers.insert_or_assign(script, std::variant<CFTypeRef, std::string>(message));
}

void HeadlessPageDriver::holdEvaluations(bool hold) { webView_->page_->holdEvaluations = hold; }

void HeadlessPageDriver::completeEvaluation(std::size_t index, CFTypeRef value) {
  // Pending calls are checked rather than records, since a call can outlast its record. An index
  // that was never held or is already settled throws.
  if (!webView_->page_->pendingEvaluations.contains(index)) {
    throw WebKitError(webKitInvalidArgument, "No pending script call " + std::to_string(index));
  }
  HeadlessWebView::Page::settle(*webView_, index, std::move(value), std::nullopt);
}

void HeadlessPageDriver::failEvaluation(std::size_t index, const std::string& message) {
  if (!webView_->page_->pendingEvaluations.contains(index)) {
    throw WebKitError(webKitInvalidArgument, "No pending script call " + std::to_string(index));
  }
  // Settles with a null value and the error WebKit uses for a script that threw, carrying
  // `message`.
  HeadlessWebView::Page::settle(
      *webView_, index, nullptr,
      loadError(WKErrorDomain, static_cast<std::int64_t>(WKErrorCode::javaScriptExceptionOccurred), message));
}

// Builds the menu and lets the view change it, but displays nothing. "Reload" is always put in;
// the inspector item needs either an inspectable view or the developer extras preference.
std::shared_ptr<Menu> HeadlessPageDriver::openContextMenu(CGPoint point) {
  auto menu = std::make_shared<Menu>();
  auto target = std::static_pointer_cast<Responder>(webView_);
  auto reload = std::make_shared<MenuItem>("Reload", "reload:");
  reload->setIdentifier(std::string(WKMenuItemIdentifierReload));
  reload->setTarget(target);
  menu->addItem(reload);
  bool developerExtras = false;
  if (auto configuration = webView_->configuration()) {
    if (auto preferences = configuration->preferences()) {
      // A missing or non-boolean preference counts as off.
      developerExtras = bridgedValue<bool>(preferences->valueForKey("developerExtrasEnabled")).value_or(false);
    }
  }
  if (webView_->isInspectable() || developerExtras) {
    auto inspect = std::make_shared<MenuItem>("Inspect Element", "_inspectElement:");
    inspect->setIdentifier(std::string(WKMenuItemIdentifierInspectElement));
    inspect->setTarget(target);
    menu->addItem(inspect);
  }
  Event event;
  event.type = EventType::rightMouseDown;
  // A null destination asks for window coordinates, which the event's location field expects,
  // while `point` is in the view's own.
  event.locationInWindow = webView_->convertPointTo(point, nullptr);
  event.clickCount = 1;
  // Called once the items are in place, so an override can remove or add some; the caller gets
  // that same menu.
  webView_->willOpenMenu(*menu, event);
  return menu;
}

// An unknown frame or a bad URL throws before the delegate is asked. Null means there is no
// delegate or it declined to make a view.
std::shared_ptr<WebView> HeadlessPageDriver::requestWindowOpen(std::uint64_t frameID, const std::string& url,
                                                               const WindowFeatures& features) {
  const FrameInfo source = requireFrame(frameID);
  auto target = URL::fromString(url.empty() ? "about:blank" : url);
  if (!target || target->scheme().empty()) throw WebKitError(webKitInvalidArgument, "Not a URL: " + url);
  auto delegate = webView_->uiDelegate();
  if (!delegate) return nullptr;
  // No target frame is set, which is how a delegate can tell a request for a new window.
  NavigationAction action;
  action.request = URLRequest(*target);
  action.navigationType = NavigationType::other;
  action.sourceFrame = source;
  // The new view gets a configuration of its own, a copy of the opener's,
  // so what the delegate changes in it leaves the opener alone.
  auto configuration = webView_->configuration()->copy();
  auto created = delegate->createWebView(*webView_, configuration, action, features);
  if (!created) return nullptr;
  // The delegate must build the view with the very object it was given, not a copy or one of its
  // own.
  if (created->configuration() != configuration) {
    throw WebKitError(webKitInternalInconsistency,
                      "Returned WKWebView was not created with the given configuration.");
  }
  // The load is started here, so a delegate that also loads the request would start it twice.
  created->loadRequest(action.request);
  return created;
}

// The answer becomes true when the panel is dismissed. Without a delegate that happens at once, so
// the page is not left waiting.
std::shared_ptr<PageAnswer<bool>> HeadlessPageDriver::runAlert(std::uint64_t frameID, const std::string& message) {
  const FrameInfo from = requireFrame(frameID);
  auto answer = std::make_shared<PageAnswer<bool>>();
  auto handler = answering<>(answer, "runJavaScriptAlertPanel", [] { return true; });
  if (auto delegate = webView_->uiDelegate()) {
    delegate->runJavaScriptAlertPanel(*webView_, message, from, handler);
  } else {
    handler();
  }
  return answer;
}

std::shared_ptr<PageAnswer<bool>> HeadlessPageDriver::runConfirm(std::uint64_t frameID, const std::string& message) {
  const FrameInfo from = requireFrame(frameID);
  auto answer = std::make_shared<PageAnswer<bool>>();
  auto handler = answering<bool>(answer, "runJavaScriptConfirmPanel", [](bool ok) { return ok; });
  if (auto delegate = webView_->uiDelegate()) {
    delegate->runJavaScriptConfirmPanel(*webView_, message, from, handler);
  } else {
    // With nobody to ask, the page gets the same answer as when the user cancels.
    handler(false);
  }
  return answer;
}

std::shared_ptr<PageAnswer<std::optional<std::string>>> HeadlessPageDriver::runPrompt(
    std::uint64_t frameID, const std::string& prompt, std::optional<std::string> defaultText) {
  const FrameInfo from = requireFrame(frameID);
  using Text = std::optional<std::string>;
  auto answer = std::make_shared<PageAnswer<Text>>();
  auto handler = answering<Text>(answer, "runJavaScriptTextInputPanel", [](Text text) { return text; });
  if (auto delegate = webView_->uiDelegate()) {
    delegate->runJavaScriptTextInputPanel(*webView_, prompt, defaultText, from, handler);
  } else {
    // No text means a cancelled prompt, which is not the same as confirming an empty string.
    handler(std::nullopt);
  }
  return answer;
}

std::shared_ptr<PageAnswer<std::optional<std::vector<URL>>>> HeadlessPageDriver::runOpenPanel(
    std::uint64_t frameID, const OpenPanelParameters& parameters) {
  const FrameInfo from = requireFrame(frameID);
  using Files = std::optional<std::vector<URL>>;
  auto answer = std::make_shared<PageAnswer<Files>>();
  auto handler = answering<Files>(answer, "runOpenPanel", [](Files files) { return files; });
  if (auto delegate = webView_->uiDelegate()) {
    delegate->runOpenPanel(*webView_, parameters, from, handler);
  } else {
    // As with a cancelled panel, no list is given, rather than an empty one.
    handler(std::nullopt);
  }
  return answer;
}

std::shared_ptr<PageAnswer<PermissionDecision>> HeadlessPageDriver::requestMediaCapture(std::uint64_t frameID,
                                                                                        MediaCaptureType type) {
  const FrameInfo from = requireFrame(frameID);
  auto answer = std::make_shared<PageAnswer<PermissionDecision>>();
  auto handler = answering<PermissionDecision>(
      answer, "requestMediaCapturePermission", [](PermissionDecision decision) { return decision; });
  if (auto delegate = webView_->uiDelegate()) {
    delegate->requestMediaCapturePermission(*webView_, from.securityOrigin, from, type, handler);
  } else {
    // With no delegate the decision is left to a prompt, neither granted nor denied.
    handler(PermissionDecision::prompt);
  }
  return answer;
}

std::shared_ptr<PageAnswer<ChallengeAnswer>> HeadlessPageDriver::requestAuthentication(
    const AuthenticationChallenge& challenge) {
  auto answer = std::make_shared<PageAnswer<ChallengeAnswer>>();
  // This handler takes two arguments, which the conversion joins into the single value the answer
  // holds.
  auto handler = answering<AuthChallengeDisposition, std::optional<Credential>>(
      answer, "didReceiveAuthenticationChallenge",
      [](AuthChallengeDisposition disposition, std::optional<Credential> credential) {
        return ChallengeAnswer{disposition, std::move(credential)};
      });
  if (auto delegate = webView_->navigationDelegate()) {
    delegate->didReceiveAuthenticationChallenge(*webView_, challenge, handler);
  } else {
    // With no delegate the challenge falls to the default handling, without a credential.
    handler(AuthChallengeDisposition::performDefaultHandling, std::nullopt);
  }
  return answer;
}

// Only tells the delegate; the view and its page stay as they are, and removing them is up to the
// delegate.
void HeadlessPageDriver::closeWindow() {
  if (auto delegate = webView_->uiDelegate()) delegate->webViewDidClose(*webView_);
}

}  // namespace platform
