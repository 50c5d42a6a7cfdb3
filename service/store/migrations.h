#pragma once
// The schema steps of each back end, in order, compiled in from store/sql/<kind>/NNN_*.sql.

#include <string>
#include <string_view>
#include <vector>

namespace service::store {

const std::vector<std::string_view>& migrations(const std::string& kind);

}  // namespace service::store
