// kestara-notify post NAME: posts one notification to every observer of this user, by hand or
// from a script, as the engine does after it rewrites a file an observer reads.

#include <cstdio>
#include <cstring>

#include "common/notify/notify.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "post") != 0) {
    std::fprintf(stderr, "usage: kestara-notify post NAME\n");
    return 2;
  }
  if (auto posted = notify::post(argv[2]); !posted) {
    std::fprintf(stderr, "kestara-notify: %s\n", posted.error().c_str());
    return 1;
  }
  return 0;
}
