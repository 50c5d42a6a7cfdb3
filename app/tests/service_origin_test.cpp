#include "app/core/service_origin.h"

#include <gtest/gtest.h>

namespace {

TEST(ServiceOrigin, OnlyALoopbackHttpOriginWithAPort) {
  for (const char* ok : {"http://127.0.0.1:8787", "http://localhost:1", "http://127.0.0.1:65535"})
    EXPECT_EQ(app::local_service_origin(ok), std::string(ok)) << ok;
  for (const char* bad :
       {"https://127.0.0.1:8787", "http://127.0.0.1", "http://127.0.0.1:", "http://127.0.0.1:0",
        "http://127.0.0.1:65536", "http://127.0.0.1:8787/", "http://127.0.0.1:80a",
        "http://127.0.0.2:8787", "http://localhost.evil.test:80", "http://127.0.0.1:08787",
        "http://127.0.0.1:8787@evil.test", " http://127.0.0.1:8787", ""})
    EXPECT_FALSE(app::local_service_origin(bad)) << bad;
}

}  // namespace
