#include "service/files.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace service::files {

std::optional<std::string> read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool replace(const std::string& path, const std::string& data) {
  // Several processes may replace one file (a shared media folder): each writes its own temporary.
  std::string tmp = path + "." + std::to_string(::getpid()) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!(out << data) || !out.flush()) return false;
  }
  if (std::rename(tmp.c_str(), path.c_str()) == 0) return true;
  std::remove(tmp.c_str());
  return false;
}

}  // namespace service::files
