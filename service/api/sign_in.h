#pragma once
// The e-mail sign-in rules shared by the JSON account API and the /link page: sending a code,
// checking it, and handing out link codes. Codes, tries and rate counters live in the store, so
// both doors and every instance on one database keep the same limits. Internal to api/.

#include <cstdint>
#include <string>

#include "service/api/api.h"

namespace service::api::sign_in {

constexpr std::int64_t kLinkCodeLife = 10 * 60 * 1000;

// An address as it is stored and mailed: trimmed and lower-cased. Check it with
// mail::valid_address before use.
std::string normal_email(const std::string& raw);
// A sign-in code as sent: 6 ASCII digits once trimmed.
std::string normal_code(const std::string& raw);
bool well_formed_code(const std::string& code);

struct Sending {
  enum Outcome { Sent, RateLimited, MailFailed } outcome = Sent;
  std::int64_t retry_after_s = 0;  // RateLimited: seconds until the window that refused ends
};
// Mails a new code to the valid address `email` in `lang`, within the per-client and
// per-address windows; the new code replaces the address's previous one.
Sending send_code(Context& ctx, const std::string& email, const std::string& peer,
                  const std::string& lang);

// Uses `code` when it is the address's live, unlocked code; otherwise counts a wrong try.
bool accept_code(Context& ctx, const std::string& email, const std::string& code);

// A new single-use link code for the account `email`, valid for kLinkCodeLife.
std::string new_link_code(Context& ctx, const std::string& email);

}  // namespace service::api::sign_in
