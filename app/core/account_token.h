#pragma once
// The web service's account token of this device, kept by the app rather than in the web view's
// storage: $XDG_DATA_HOME/kestara/account_token, folder 0700, file 0600, replaced atomically.
// The token is a secret: it is never logged and leaves only through `read`.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace app::account_token {

// 1 to 4096 printable ASCII characters.
bool valid(std::string_view token);

// The token file's path under the data folder `data_dir`.
std::string path_in(std::string_view data_dir);

// The stored token; none when the file is missing, unreadable or holds no valid token.
std::optional<std::string> read(const std::string& path);

// "invalid token" for a token `valid` refuses; otherwise the system's error text.
Result<void> write(const std::string& path, std::string_view token);

// Removes the file; a missing file is success.
Result<void> clear(const std::string& path);

}  // namespace app::account_token
