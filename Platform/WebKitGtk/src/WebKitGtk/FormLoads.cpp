// Loads whose request WebKitGTK cannot send: `webkit_web_view_load_request`
// takes a URL and headers and always asks with GET. A POST whose body is a
// URL-encoded form is sent by the page itself: the view shows a page made
// for it (at the target's URL, so the form is the target's own and its
// history entry is replaced by the submission's) that submits a form with
// the body's fields at once. Every other body or method fails the load,
// logged, rather than going out as a GET.
#include <glib.h>

#include <string>
#include <utility>
#include <vector>

#include "Platform/Http/URLSession.hpp"
#include "WebKitGtk/FormLoads.hpp"
#include "WebKitGtk/GtkWebView.hpp"

namespace platform::webkitgtk {
namespace {

using FormField = std::pair<std::string, std::string>;

std::string formLoadLowercased(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string formLoadTrimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

int formLoadHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// `text` with "+" as space and "%XX" as its byte; a "%" without two hex
/// digits stays itself.
std::string formDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && formLoadHexDigit(text[i + 1]) >= 0 &&
               formLoadHexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(formLoadHexDigit(text[i + 1]) * 16 + formLoadHexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string htmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

/// Why a field cannot go through a form unchanged; empty when it can.
std::string formFieldProblem(const FormField& field) {
  for (const std::string* text : {&field.first, &field.second}) {
    if (!g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr)) return "a field is not UTF-8";
    // The page's parser drops NUL and turns CR into LF; a form sends each
    // line break as CR LF.
    if (text->find_first_of(std::string("\0\r\n", 3)) != std::string::npos) return "a field holds a NUL or a line break";
  }
  // A form leaves out fields without a name and fills "_charset_" itself.
  if (field.first.empty()) return "a field has no name";
  if (formLoadLowercased(field.first) == "_charset_" && formLoadLowercased(field.second) != "utf-8") {
    return "a field named _charset_";
  }
  return {};
}

}  // namespace

std::pair<std::vector<FormField>, std::string> formFieldsOf(const URLRequest& request) {
  if (request.httpMethod != "POST") return {{}, "the method " + request.httpMethod + " cannot be sent"};
  // A body is sent to a server only: another scheme would run the form's
  // target in the page made to send it.
  if (const auto scheme = request.url ? request.url->scheme() : std::string(); scheme != "http" && scheme != "https") {
    return {{}, "a body cannot be sent to a " + (scheme.empty() ? std::string("relative") : scheme) + " URL"};
  }
  std::string body;
  if (request.httpBody) {
    body.assign(reinterpret_cast<const char*>(request.httpBody->bytes().data()), request.httpBody->size());
  } else if (request.httpBodyStream) {
    while (auto piece = request.httpBodyStream->read()) {
      if (piece->size() == 0) break;
      body.append(reinterpret_cast<const char*>(piece->bytes().data()), piece->size());
    }
  }
  const std::string type = request.valueForHTTPHeaderField("Content-Type").value_or("");
  const std::string mediaType = formLoadLowercased(formLoadTrimmed(type.substr(0, type.find(';'))));
  if (!(mediaType == "application/x-www-form-urlencoded" || (mediaType.empty() && body.empty()))) {
    return {{}, "a body of type '" + mediaType + "' cannot be sent"};
  }
  std::vector<FormField> fields;
  std::size_t start = 0;
  while (start <= body.size() && !body.empty()) {
    const std::size_t end = std::min(body.find('&', start), body.size());
    const std::string piece = body.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t equals = piece.find('=');
      FormField field{formDecoded(piece.substr(0, equals)),
                      equals == std::string::npos ? std::string() : formDecoded(piece.substr(equals + 1))};
      if (auto problem = formFieldProblem(field); !problem.empty()) return {{}, problem};
      fields.push_back(std::move(field));
    }
    start = end + 1;
  }
  return {std::move(fields), {}};
}

std::shared_ptr<Navigation> GtkWebView::loadAsForm(const URLRequest& request) {
  auto navigation = std::make_shared<Navigation>(request);
  const std::string target = request.url->absoluteString();
  auto refuse = [&](const std::string& why) {
    failUnstarted(navigation, loadError(NSURLErrorDomain, static_cast<std::int64_t>(URLErrorCode::unsupportedURL),
                                        "The request cannot be sent: " + why, request.url));
    return navigation;
  };
  auto [fields, problem] = formFieldsOf(request);
  if (!problem.empty()) return refuse(problem);
  auto* settings = webkit_web_view_get_settings(view_);
  if (!webkit_settings_get_enable_javascript(settings) || !webkit_settings_get_enable_javascript_markup(settings)) {
    return refuse("a form body is sent by a script, and scripts are off");
  }
  std::string page =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>"
      "<form method=\"post\" enctype=\"application/x-www-form-urlencoded\" accept-charset=\"utf-8\" action=\"" +
      htmlEscaped(target) + "\">";
  for (const auto& [name, value] : fields) {
    page += "<input type=\"hidden\" name=\"" + htmlEscaped(name) + "\" value=\"" + htmlEscaped(value) + "\">";
  }
  // Submitted while the page is still loading, so the submission takes the
  // page's place in the history.
  page += "</form><script>HTMLFormElement.prototype.submit.call(document.forms[0]);</script></body></html>";
  endFormLoad(loadError(NSURLErrorDomain, static_cast<std::int64_t>(URLErrorCode::cancelled), "cancelled",
                        formLoad_ ? formLoad_->navigation->request().url : std::nullopt));
  formLoad_ = FormLoad{navigation, target.substr(0, target.find('#'))};
  GBytes* bytes = g_bytes_new(page.data(), page.size());
  webkit_web_view_load_bytes(view_, bytes, "text/html", "UTF-8", target.c_str());
  g_bytes_unref(bytes);
  return navigation;
}

}  // namespace platform::webkitgtk
