/*
 * Keeps a single token in a single file, with `valid` as the gate in both directions: `write`
 * refuses a bad token before touching the disk, and `read` treats a damaged file as holding none.
 */
#include "app/core/account_token.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/fs/atomic_file.h"
#include "common/fs/paths.h"

namespace app::account_token {

bool valid(std::string_view token) {
  if (token.empty() || token.size() > 4096) return false;
  for (char c : token)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

std::string path_in(std::string_view data_dir) { return paths::join(data_dir, "account_token"); }

std::optional<std::string> read(const std::string& path) {
  auto text = fs_atomic::read_file(path);
  // The whole file must be the token: even a trailing newline (0x0a, below 0x20) makes it invalid.
  if (!text || !valid(*text)) return std::nullopt;
  return *text;
}

Result<void> write(const std::string& path, std::string_view token) {
  if (!valid(token)) return Err("invalid token");
  const auto dir = std::filesystem::path(path).parent_path();
  std::error_code ec;
  // A folder that already exists is no error, so `ec` reports only a real failure.
  std::filesystem::create_directories(dir, ec);
  if (ec) return Err(ec.message());
  // The folder may predate us with a wider mode; the token's folder is the user's alone.
  if (::chmod(dir.c_str(), 0700) != 0) return Err(std::generic_category().message(errno));
  return fs_atomic::write_file(path, token, 0600);
}

Result<void> clear(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return Err(std::generic_category().message(errno));
  return {};
}

}  // namespace app::account_token
