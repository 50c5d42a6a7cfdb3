// E-mail sign-in, device tokens and favorites. Codes, tries, tokens and rate counters live in the
// store, so several instances on one database keep the same limits.

#include <fmt/format.h>

#include <algorithm>

#include "common/json/reader.h"
#include "common/text/utf8.h"
#include "service/api/reply.h"
#include "service/api/routes.h"
#include "service/api/sign_in.h"
#include "service/crypto/crypto.h"

namespace service::api {

namespace {

// Lifetimes are in milliseconds, as they are added to now_ms().
constexpr std::int64_t kCodeLife = 10 * kMinute;
constexpr std::int64_t kTokenLife = 365 * kDay;
constexpr int kMaxTries = 5;
constexpr std::int64_t kCodesPerClientPerHour = 20;
constexpr std::size_t kMaxDeviceName = 64;
constexpr std::size_t kMaxFavoriteId = 256;
const std::vector<std::string> kLanguages = {"es", "en", "pt", "fr", "de",
                                             "it", "ja", "ko", "zh", "ru"};

std::optional<json::Value> body_object(const http::Request& req) {
  // When a key is repeated the last one counts: {"code":"1","code":"2"} reads as "2". Broken JSON
  // and valid JSON that is not an object both give nullopt, which callers answer with 400.
  auto v = json::parse(req.body, json::Duplicates::LastWins);
  if (!v || !v->is_object()) return std::nullopt;
  return *v;
}

// A missing field and one of another type both read as empty text, which the callers' checks then
// refuse. A code sent as the number 123456 therefore fails as malformed.
std::string text_field(const json::Value& o, const char* name) {
  auto it = o.find(name);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string upper_ascii(std::string s) {
  // toupper is undefined for negative values, which a plain char can hold for non-ASCII bytes,
  // hence the cast.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string trim_ascii(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  // Text of blanks only must leave here, since substr throws on a start of npos. Otherwise, for "
  // a b \n", the first kept index is 2 and the last 4, giving the 3 characters "a b".
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "é" is C3 A9 and counts as
// 1. The count means something only for valid UTF-8, so callers test is_utf8 first.
std::size_t characters(const std::string& s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

bool has_control(const std::string& s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::string code_hash(const Context& ctx, const std::string& email, const std::string& code) {
  // The address is part of the hash, so a code matches only the address it was made for. The key
  // matters because there are just a million six-digit codes, few enough to undo a plain hash by
  // trying them all. The first word keeps these hashes apart from link hashes.
  return crypto::hex(crypto::hmac_sha256(ctx.secret, "sign-in\n" + email + "\n" + code));
}

std::string link_hash(const Context& ctx, const std::string& code) {
  // No address goes in here, because the device that redeems a link code sends only the code; the
  // store returns the address.
  return crypto::hex(crypto::hmac_sha256(ctx.secret, "link\n" + code));
}

// No key is needed as the input is 32 random bytes, far too many to guess. Issue, lookup and
// logout must all hash the same way or tokens stop matching.
std::string token_hash(const std::string& token) { return crypto::hex(crypto::sha256(token)); }

http::Response new_token(Context& ctx, const std::string& email, const std::string& device) {
  std::string token = crypto::base64url(crypto::random_bytes(32));
  // Only the hash is stored, so this reply is the one chance for the client to get the token. The
  // expiry is counted from issue.
  ctx.store.put_token(token_hash(token), email, device, ctx.now_ms() + kTokenLife);
  return json_value(200, json::Value{{"token", token}, {"email", email}});
}

bool valid_device_name(const std::string& name) {
  return !name.empty() && text::is_utf8(name) && characters(name) <= kMaxDeviceName &&
         !has_control(name);
}

// The account a bearer token belongs to.
std::optional<std::string> signed_in(Context& ctx, const http::Request& req,
                                     std::string* token_out = nullptr) {
  const std::string* auth = req.header("authorization");
  // "Bearer " is 7 characters, so a header that is no longer than that carries no token. The
  // scheme is matched in any letter case.
  if (!auth || auth->size() <= 7 || lower_ascii(auth->substr(0, 7)) != "bearer ")
    return std::nullopt;
  std::string token = trim_ascii(auth->substr(7));
  // Issued tokens are about 43 characters, well under this limit; longer input is dropped before
  // it is hashed or looked up.
  if (token.empty() || token.size() > 128) return std::nullopt;
  // Set before the store is asked, so the caller may use it only when an account is returned.
  if (token_out) *token_out = token;
  return ctx.store.token_email(token_hash(token), ctx.now_ms());
}

http::Response unauthorized() { return error(401, "unauthorized", "sign in first"); }

}  // namespace

namespace sign_in {

// Requesting and verifying must both pass the address through here, because the code's hash
// depends on its exact bytes.
std::string normal_email(const std::string& raw) { return lower_ascii(trim_ascii(raw)); }

std::string normal_code(const std::string& raw) { return trim_ascii(raw); }

bool well_formed_code(const std::string& code) {
  // The code is kept as text, so leading zeros count: "004217" is well formed.
  return code.size() == 6 &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Sending send_code(Context& ctx, const std::string& email, const std::string& peer,
                  const std::string& lang) {
  std::int64_t now = ctx.now_ms();
  auto refused = [now](const store::RateHit& hit) {
    return Sending{Sending::RateLimited,
                   std::max<std::int64_t>(1, (hit.window_end_ms - now + 999) / 1000)};
  };
  // The client's limit comes first, so a client over it does not use up the address's one request
  // per minute. A count of 20 passes and 21 is refused.
  auto client = ctx.store.hit("request-code/client/" + peer, kHour, now);
  if (client.count > kCodesPerClientPerHour) return refused(client);
  // The address is hashed, so it does not appear in plain text in the counter's key.
  auto address =
      ctx.store.hit("request-code/email/" + crypto::hex(crypto::sha256(email)), kMinute, now);
  if (address.count > 1) return refused(address);
  std::string code = crypto::sign_in_code();
  // Saved before the mail goes out, so the code can already be checked when the message arrives.
  // Only its hash reaches the store.
  ctx.store.put_code(email, code_hash(ctx, email, code), now + kCodeLife);
  if (!ctx.mailer.send(mail::sign_in_message(email, code, lang))) return {Sending::MailFailed};
  return {Sending::Sent};
}

bool accept_code(Context& ctx, const std::string& email, const std::string& code) {
  // The store never sees the code typed by the user: the hash is built again from address and code
  // and compared there, with the limit on tries.
  return store::check_code(ctx.store, email, code_hash(ctx, email, code), kMaxTries,
                           ctx.now_ms()) == store::CodeCheck::Accepted;
}

std::string new_link_code(Context& ctx, const std::string& email) {
  std::string code = crypto::link_code();
  ctx.store.put_link_code(link_hash(ctx, code), email, ctx.now_ms() + kLinkCodeLife);
  return code;
}

}  // namespace sign_in

http::Response request_code(Context& ctx, const http::Request& req) {
  auto body = body_object(req);
  if (!body) return error(400, "bad_request", "the body must be a JSON object");
  std::string email = sign_in::normal_email(text_field(*body, "email"));
  if (!mail::valid_address(email))
    return error(400, "invalid_email", "this e-mail address is not valid");
  std::string lang = "en";
  if (const std::string* l = req.header("x-corvane-locale")) {
    std::string v = lower_ascii(trim_ascii(*l));
    // Only an exact match changes the language. "PT" becomes "pt" and is used, while "pt-BR"
    // becomes "pt-br", is not in the list and leaves English.
    if (std::find(kLanguages.begin(), kLanguages.end(), v) != kLanguages.end()) lang = v;
  }
  auto sent = sign_in::send_code(ctx, email, req.peer, lang);
  switch (sent.outcome) {
    case sign_in::Sending::RateLimited: {
      auto r = error(429, "rate_limited", "too many requests, try again later");
      r.set("Retry-After", std::to_string(sent.retry_after_s));
      return r;
    }
    case sign_in::Sending::MailFailed:
      return error(500, "server_error", "the sign-in mail could not be sent");
    case sign_in::Sending::Sent:
      break;
  }
  return json_value(202, json::Value{{"ok", true}});
}

http::Response verify(Context& ctx, const http::Request& req) {
  auto body = body_object(req);
  if (!body) return error(400, "bad_request", "the body must be a JSON object");
  std::string email = sign_in::normal_email(text_field(*body, "email"));
  std::string code = sign_in::normal_code(text_field(*body, "code"));
  std::string device = text_field(*body, "device_name");
  if (!mail::valid_address(email))
    return error(400, "invalid_email", "this e-mail address is not valid");
  if (!sign_in::well_formed_code(code))
    return error(400, "bad_request", "the code must be 6 digits");
  if (text_field(*body, "mode") != "device")
    return error(400, "bad_request", "mode must be device");
  if (!valid_device_name(device))
    return error(400, "bad_request", "device_name must be 1 to 64 characters");
  // Comes after all checks of form, so a request with a bad device name or mode never reaches the
  // store's check of the code.
  if (!sign_in::accept_code(ctx, email, code))
    return error(401, "invalid_code", "the code is wrong or expired");
  return new_token(ctx, email, device);
}

http::Response link_code(Context& ctx, const http::Request& req) {
  auto email = signed_in(ctx, req);
  if (!email) return unauthorized();
  std::string code = sign_in::new_link_code(ctx, *email);
  // The lifetime is held in milliseconds and reported to the client in seconds.
  return json_value(200,
                    json::Value{{"code", code}, {"expires_in", sign_in::kLinkCodeLife / 1000}});
}

http::Response link(Context& ctx, const http::Request& req) {
  auto body = body_object(req);
  if (!body) return error(400, "bad_request", "the body must be a JSON object");
  // Codes may be typed in lower case; they are raised before both the alphabet check and the hash,
  // which depends on letter case.
  std::string code = upper_ascii(trim_ascii(text_field(*body, "code")));
  std::string device = text_field(*body, "device_name");
  bool shaped = code.size() == 8 && std::all_of(code.begin(), code.end(), [](char c) {
                  return crypto::kLinkAlphabet.find(c) != std::string_view::npos;
                });
  if (!shaped) return error(400, "bad_request", "the link code must be 8 characters");
  if (!valid_device_name(device))
    return error(400, "bad_request", "device_name must be 1 to 64 characters");
  // Asked only once the device name has passed, so a correctable mistake there does not cost the
  // user the code.
  auto email = ctx.store.take_link_code(link_hash(ctx, code), ctx.now_ms());
  if (!email) return error(401, "invalid_code", "the code is wrong or expired");
  return new_token(ctx, *email, device);
}

http::Response me(Context& ctx, const http::Request& req) {
  auto email = signed_in(ctx, req);
  if (!email) return unauthorized();
  return json_value(200, json::Value{{"email", *email}});
}

http::Response logout(Context& ctx, const http::Request& req) {
  std::string token;
  // The token must still be good to be revoked; an unknown or expired one gets 401.
  if (!signed_in(ctx, req, &token)) return unauthorized();
  ctx.store.revoke_token(token_hash(token));
  return no_content();
}

http::Response favorites(Context& ctx, const http::Request& req) {
  auto email = signed_in(ctx, req);
  if (!email) return unauthorized();
  // Starts as an array so that an account without favorites gets an empty list rather than null.
  json::Value items = json::Value::array();
  for (const auto& id : ctx.store.favorites(*email)) items.push_back(json::Value{{"id", id}});
  return json_value(200, json::Value{{"items", std::move(items)}});
}

http::Response put_favorite(Context& ctx, const http::Request& req) {
  auto email = signed_in(ctx, req);
  if (!email) return unauthorized();
  auto body = body_object(req);
  if (!body) return error(400, "bad_request", "the body must be a JSON object");
  auto id = body->find("id");
  auto deleted = body->find("deleted");
  // Types are checked here instead of through text_field, so that a missing "deleted" is refused
  // and not read as false.
  if (id == body->end() || !id->is_string() || deleted == body->end() || !deleted->is_boolean())
    return error(400, "bad_request", "id (text) and deleted (boolean) are required");
  std::string value = id->get<std::string>();
  // The limit counts characters, so an accepted id can take up to 1024 bytes. UTF-8 is tested
  // before counting, and the id is stored as sent, without trimming.
  if (value.empty() || !text::is_utf8(value) || characters(value) > kMaxFavoriteId ||
      has_control(value))
    return error(400, "bad_request", "id must be 1 to 256 characters");
  // Adding and removing share this call: the flag tells the store which, and the time of the
  // change goes with it.
  ctx.store.set_favorite(*email, value, deleted->get<bool>(), ctx.now_ms());
  return no_content();
}

}  // namespace service::api
