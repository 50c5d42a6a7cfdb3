#pragma once
// Files compiled into the program (schema steps, the seed catalog).

#include <string_view>

namespace service {

struct EmbeddedFile {
  std::string_view name;
  std::string_view text;
};

}  // namespace service
