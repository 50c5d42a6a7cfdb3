/*
 * Builds the argument list for `open`; with both values present, "-a" makes the link open in that
 * bundle, and with neither the app is named by its identifier.
 */
#include "os/api/app_launch.h"

namespace os {

std::vector<std::string> open_args(const std::optional<std::string>& bundle,
                                   const std::optional<std::string>& url, bool gate_up) {
  std::vector<std::string> args;
  if (!gate_up) args.push_back("-n");
  if (bundle && url) {
    args.insert(args.end(), {"-a", *bundle, *url});
  } else if (bundle) {
    args.push_back(*bundle);
  } else if (url) {
    args.push_back(*url);
  } else {
    args.insert(args.end(), {"-b", "app.corvane.ui"});
  }
  return args;
}

}  // namespace os
