// The /link page: a person without the app at hand signs in by e-mail code in a browser and is
// shown a link code to enter in the app. Plain HTML forms, no script and no cookie: the address
// travels in a hidden field from one step to the next, and the sign-in rules are the account API's.

#include <fmt/format.h>

#include "service/api/reply.h"
#include "service/api/routes.h"
#include "service/api/sign_in.h"
#include "service/utc.h"

namespace service::api {

namespace {

// Blocks every load except the page's inline style block and lets forms post only to this same
// origin. A script, image or outside style sheet added to the page would not load until this
// policy allows it.
constexpr const char* kPolicy = "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'";
constexpr const char* kTitle = "Link a device to your Corvane account";

// Text for element content and quoted attribute values. Control characters become references,
// so no line break of a field reaches the page as it was sent.
std::string escape(const std::string& s) {
  // Works byte by byte. A line feed becomes "&#10;" and a quote "&quot;", so a value cannot end
  // the attribute it stands in. Bytes from 0x80 up pass unchanged, which keeps UTF-8 text whole;
  // without the unsigned cast they could be negative and be taken for control characters.
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
          out += fmt::format("&#{};", static_cast<int>(c));
        else
          out.push_back(c);
    }
  }
  return out;
}

// `content` is markup built here from escaped text.
http::Response page(int status, const std::string& content) {
  http::Response r;
  r.status = status;
  r.set("Content-Type", "text/html; charset=utf-8");
  r.set("Content-Security-Policy", kPolicy);
  // A shown link code is a secret: no cache keeps the page.
  r.set("Cache-Control", "no-store");
  // This is a fmt format string, so each literal brace of the CSS is doubled; a single one would
  // be read as a placeholder. The content goes in as an argument and is not parsed again, so
  // braces inside it are harmless.
  r.body = fmt::format(R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{0}</title>
<style>
body {{ margin: 0; font: 16px/1.5 system-ui, sans-serif; background: #f3f1ee; color: #1d1b19; }}
main {{ max-width: 26rem; margin: 10vh auto; padding: 2rem; background: #fff; border-radius: 14px;
  box-shadow: 0 2px 12px rgba(0, 0, 0, .08); }}
h1 {{ font-size: 1.3rem; margin: 0 0 1rem; }}
label {{ display: block; font-weight: 600; margin: 1rem 0 .3rem; }}
input {{ box-sizing: border-box; width: 100%; font: inherit; padding: .55rem .7rem;
  border: 1px solid #b9b4ad; border-radius: 8px; }}
button {{ margin-top: 1rem; font: inherit; font-weight: 600; padding: .55rem 1.2rem; border: 0;
  border-radius: 8px; background: #2d5bd7; color: #fff; cursor: pointer; }}
.error {{ padding: .6rem .8rem; border-radius: 8px; background: #fdecea; color: #8a1c12; }}
.code {{ font: 700 2rem/1.2 ui-monospace, monospace; letter-spacing: .25em; text-align: center;
  padding: 1rem; margin: 1rem 0; border-radius: 10px; background: #eef2fd; }}
.muted {{ color: #625d57; font-size: .9rem; }}
@media (prefers-color-scheme: dark) {{
  body {{ background: #151413; color: #ece9e5; }}
  main {{ background: #22201e; }}
  input {{ background: #151413; color: inherit; border-color: #4a4641; }}
  .code {{ background: #26304a; }}
  .muted {{ color: #a39d96; }}
}}
</style>
</head>
<body>
<main>
<h1>{0}</h1>
{1}
</main>
</body>
</html>
)",
                       kTitle, content);
  return r;
}

// An empty message yields no markup, which lets the step pages serve for both the first showing
// and a repeat after an error.
std::string error_line(const std::string& message) {
  return message.empty() ? "" : "<p class=\"error\" role=\"alert\">" + escape(message) + "</p>\n";
}

// The start of the flow and also the answer to a form that cannot be used. The address given is
// filled in again, so the person can correct it instead of typing it anew.
http::Response email_step(int status, const std::string& message, const std::string& email = {}) {
  return page(
      status,
      error_line(message) +
          fmt::format(
              R"(<p>Enter the e-mail address of your account. We send you a 6-digit code; with it, this page shows a link code to enter in the app under Settings, Account.</p>
<form method="post" action="/link">
<input type="hidden" name="step" value="email">
<label for="email">E-mail</label>
<input id="email" name="email" type="email" required maxlength="254" autocomplete="email" value="{}">
<button type="submit">Send the code</button>
</form>
)",
              escape(email)));
}

// The hidden fields carry the state: step tells link_form which handler to run and email says
// whose code it is. The pattern and maxlength only help the person typing, as check_step tests the
// code again. In the pattern, "{{6}}" reaches the browser as "{6}".
http::Response code_step(int status, const std::string& message, const std::string& email) {
  return page(
      status,
      error_line(message) +
          fmt::format(
              R"(<p>We sent a 6-digit code to <strong>{0}</strong>. It is valid for 10 minutes.</p>
<form method="post" action="/link">
<input type="hidden" name="step" value="code">
<input type="hidden" name="email" value="{0}">
<label for="code">Code</label>
<input id="code" name="code" inputmode="numeric" pattern="[0-9]{{6}}" maxlength="6" required autocomplete="one-time-code">
<button type="submit">Show my link code</button>
</form>
<p class="muted"><a href="/link">Use another address or ask for a new code</a></p>
)",
              escape(email)));
}

// Makes a new link code on each call, so it must run only after accept_code has agreed, as
// check_step does. The life is in milliseconds: dividing by 60000 gives minutes, so 600000 would
// read as 10.
http::Response shown_code(Context& ctx, const std::string& email) {
  std::string code = sign_in::new_link_code(ctx, email);
  std::int64_t expires = ctx.now_ms() + sign_in::kLinkCodeLife;
  return page(200, fmt::format(R"(<p>Signed in as <strong>{}</strong>. Your link code:</p>
<p class="code" id="link-code">{}</p>
<p>Enter it in the app under Settings, Account, then Link account. It works once and expires at {} ({} minutes).</p>
)",
                               escape(email), code, utc_text(expires, "%H:%M UTC"),
                               sign_in::kLinkCodeLife / 60000));
}

// Compares the media type without its parameters and without regard to case:
// "Application/X-WWW-Form-Urlencoded ; charset=UTF-8" is cut at the semicolon, loses its trailing
// space and is lowered before the test. A header of nothing but spaces becomes empty and fails.
bool form_type(const std::string& content_type) {
  std::string t = content_type.substr(0, content_type.find(';'));
  t.erase(t.find_last_not_of(' ') + 1);
  for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t == "application/x-www-form-urlencoded";
}

// Returns a reference into the form, so the form must outlive it. A missing field gives a static
// empty string, since a temporary would dangle; callers therefore see missing and empty fields
// alike.
const std::string& field(const std::multimap<std::string, std::string>& form, const char* name) {
  static const std::string none;
  auto it = form.find(name);
  return it == form.end() ? none : it->second;
}

// Normalizes the address before checking and using it. If it is not valid, the form shows the text
// as typed; from then on the normalized address is the one shown and carried along.
http::Response send_step(Context& ctx, const http::Request& req, const std::string& typed) {
  std::string email = sign_in::normal_email(typed);
  if (!mail::valid_address(email))
    return email_step(400, "This e-mail address is not valid.", typed);
  auto sent = sign_in::send_code(ctx, email, req.peer, "en");
  // Sent is the one outcome that leaves the switch and goes on to the code form. The others show
  // the address form again, with the address kept.
  switch (sent.outcome) {
    case sign_in::Sending::RateLimited: {
      auto r = email_step(
          429,
          fmt::format("Too many codes asked for. Try again in {} seconds.", sent.retry_after_s),
          email);
      // The same number of seconds as in the text, for clients that read the header.
      r.set("Retry-After", std::to_string(sent.retry_after_s));
      return r;
    }
    case sign_in::Sending::MailFailed:
      return email_step(500, "The code could not be sent. Try again later.", email);
    case sign_in::Sending::Sent:
      break;
  }
  return code_step(200, "", email);
}

http::Response check_step(Context& ctx, const std::string& typed_email,
                          const std::string& typed_code) {
  // The address comes back from the browser, where the hidden field can be changed, so it is
  // normalized and checked again as in send_step.
  std::string email = sign_in::normal_email(typed_email);
  if (!mail::valid_address(email))
    return email_step(400, "This e-mail address is not valid.", typed_email);
  std::string code = sign_in::normal_code(typed_code);
  // A code of the wrong shape is turned away here and never reaches accept_code. Both this and a
  // refused code show the code form again, so the person can retry without asking for another
  // e-mail.
  if (!sign_in::well_formed_code(code))
    return code_step(400, "The code is the 6 digits of the e-mail.", email);
  if (!sign_in::accept_code(ctx, email, code))
    return code_step(
        401, "This code is wrong or has expired. After five wrong tries, ask for a new code.",
        email);
  return shown_code(ctx, email);
}

}  // namespace

http::Response link_page(Context&, const http::Request&) { return email_step(200, ""); }

// Checks the content type, then parses the body, then picks the handler by the step field. Each
// failure answers with the address form, so the person always has a way to start over.
http::Response link_form(Context& ctx, const http::Request& req) {
  const std::string* type = req.header("content-type");
  if (!type || !form_type(*type)) return email_step(415, "The form could not be read.");
  std::multimap<std::string, std::string> form;
  if (!http::parse_form(req.body, form)) return email_step(400, "The form could not be read.");
  // A missing step reads as empty and ends in the 400 below, as does an unknown one.
  const std::string& step = field(form, "step");
  if (step == "email") return send_step(ctx, req, field(form, "email"));
  if (step == "code") return check_step(ctx, field(form, "email"), field(form, "code"));
  return email_step(400, "The form could not be read.");
}

}  // namespace service::api
