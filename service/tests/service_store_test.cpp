// One conformance suite for both stores: SQLite and a throwaway PostgreSQL cluster.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "service/store/db.h"
#include "service/tests/fixture.h"
#include "service/tests/postgres_cluster.h"

namespace service {
namespace {

// Runs the same store tests against SQLite and PostgreSQL, so both must give the same answers.
// Set-up turns the parameter into a URL, and each open on that URL is a separate store instance
// over the same data, which is how tests imitate several service processes. Times are passed in as
// plain numbers, so expiry is tested without waiting. GoogleTest builds a new fixture per test, so
// nothing carries over between tests.
class StoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "postgres") {
      // Skipping in set-up also keeps the test body from running, so no test sees an empty URL.
      if (testing::skip_postgres())
        GTEST_SKIP() << "CORVANE_SKIP_POSTGRES=1: PostgreSQL not tested";
      cluster_ = std::make_unique<testing::PostgresCluster>();
      url_ = cluster_->conninfo("postgres");
    } else {
      url_ = "sqlite:" + dir_.path + "/store.db";
    }
  }

  std::unique_ptr<store::Store> open() {
    std::string error;
    auto s = store::open(url_, error);
    EXPECT_TRUE(s) << error;
    return s;
  }

  testing::TempDir dir_;
  // Stays null for SQLite. Stores are locals of the test bodies, so they are closed before the
  // fixture stops the cluster.
  std::unique_ptr<testing::PostgresCluster> cluster_;
  std::string url_;
};

TEST_P(StoreTest, CatalogLoadsOnceAndSchemaIsVersioned) {
  auto a = open();
  EXPECT_EQ(a->kind(), GetParam());
  EXPECT_TRUE(a->catalog_empty());
  a->load_catalog(seed::build());
  auto b = open();  // a second instance: the schema is there, the seed is not loaded twice
  b->load_catalog(seed::build());
  auto c = b->catalog();
  // Still 44 after two loads; a second copy would have doubled it.
  EXPECT_EQ(c->items.size(), 44u);
  EXPECT_EQ(c->items[0].id, seed::build().items[0].id);
  EXPECT_EQ(c->collections.size(), 3u);
  EXPECT_EQ(c->sections.size(), 4u);
}

TEST_P(StoreTest, CodesTokensLinksFavoritesCounters) {
  auto s = open();
  const std::int64_t t = 1000;
  s->put_code("a@b.c", "h1", t + 100);
  EXPECT_EQ(store::check_code(*s, "a@b.c", "h2", 5, t), store::CodeCheck::Wrong);
  s->put_code("a@b.c", "h3", t + 100);  // replaces h1 and its count
  EXPECT_EQ(store::check_code(*s, "a@b.c", "h1", 5, t), store::CodeCheck::Wrong);
  // One attempt, not two: putting a new code cleared the count left by the wrong guess "h2".
  EXPECT_EQ(s->code("a@b.c")->attempts, 1);
  // The expiry moment itself is already too late, and this refusal does not use up the code, which
  // is accepted on the next check.
  EXPECT_EQ(store::check_code(*s, "a@b.c", "h3", 5, t + 100),
            store::CodeCheck::Invalid);  // expired
  EXPECT_EQ(store::check_code(*s, "a@b.c", "h3", 5, t), store::CodeCheck::Accepted);
  EXPECT_EQ(store::check_code(*s, "a@b.c", "h3", 5, t), store::CodeCheck::Invalid);  // used
  EXPECT_EQ(store::check_code(*s, "x@b.c", "h3", 5, t), store::CodeCheck::Invalid);  // none

  s->put_link_code("L", "a@b.c", t + 10);
  // Taking at the expiry moment fails but leaves the code in place; the take at t succeeds and
  // consumes it.
  EXPECT_EQ(s->take_link_code("L", t + 10), std::nullopt);
  EXPECT_EQ(s->take_link_code("L", t), "a@b.c");
  EXPECT_EQ(s->take_link_code("L", t), std::nullopt);

  s->put_token("T", "a@b.c", "Linux", t + 10);
  EXPECT_EQ(s->token_email("T", t), "a@b.c");
  EXPECT_EQ(s->token_email("T", t + 10), std::nullopt);
  s->revoke_token("T");
  EXPECT_EQ(s->token_email("T", t), std::nullopt);

  s->set_favorite("a@b.c", "z", false, t);
  s->set_favorite("a@b.c", "y", false, t);
  // True removes the favorite. Adding "z" again later puts it ahead of "y" although all the times
  // are equal, so the order cannot rest on time alone.
  s->set_favorite("a@b.c", "z", true, t);
  s->set_favorite("b@b.c", "q", false, t);
  EXPECT_EQ(s->favorites("a@b.c"), std::vector<std::string>{"y"});
  s->set_favorite("a@b.c", "z", false, t);
  EXPECT_EQ(s->favorites("a@b.c"), (std::vector<std::string>{"z", "y"}));

  EXPECT_EQ(s->hit("k", 100, t).count, 1);
  // The first hit opens a window from 1000 to 1100. A hit at 1099 still counts in it, and one at
  // 1100 opens the next, ending at 1200.
  EXPECT_EQ(s->hit("k", 100, t + 99).count, 2);
  auto fresh = s->hit("k", 100, t + 100);
  EXPECT_EQ(fresh.count, 1);
  EXPECT_EQ(fresh.window_end_ms, t + 200);

  s->add_crash("{}", t, 0);
  // The last argument is a cutoff: reports older than 1001 go, so the one from 1000 is dropped and
  // the one from 1050 stays.
  s->add_crash("{}", t + 50, t + 1);
  EXPECT_EQ(s->crash_count(), 1);
}

TEST_P(StoreTest, ConcurrentGuessesCountExactlyFiveWrong) {
  auto a = open();
  auto b = open();  // two instances, two connections at least
  // The code expires long after the time 1000 used below, so only the attempt limit can make it
  // invalid.
  a->put_code("a@b.c", "right", 1'000'000);
  std::atomic<int> wrong{0}, invalid{0}, accepted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      // Two threads share each instance, which tests locking both inside one store and between
      // two.
      store::Store& s = i % 2 ? *a : *b;
      for (int k = 0; k < 50; ++k) {
        switch (store::check_code(s, "a@b.c", "guess", 5, 1000)) {
          case store::CodeCheck::Wrong:
            ++wrong;
            break;
          case store::CodeCheck::Invalid:
            ++invalid;
            break;
          case store::CodeCheck::Accepted:
            ++accepted;
            break;
        }
      }
    });
  for (auto& t : threads) t.join();
  // 4 threads × 50 guesses = 200: exactly 5 may count as wrong, and the other 195 must find the
  // code locked. A lost update would let a sixth through.
  EXPECT_EQ(wrong, 5);
  EXPECT_EQ(invalid, 195);
  EXPECT_EQ(accepted, 0);
  EXPECT_EQ(store::check_code(*a, "a@b.c", "right", 5, 1000), store::CodeCheck::Invalid);  // locked
}

TEST(SqliteStore, RefusesANewerSchema) {
  testing::TempDir dir;
  std::string url = "sqlite:" + dir.path + "/store.db";
  std::string error;
  ASSERT_TRUE(store::open(url, error));
  // Goes beneath the store to the raw database, which takes a plain path without the "sqlite:"
  // prefix.
  auto db = store::open_sqlite(dir.path + "/store.db");
  db->query("UPDATE schema_version SET version = 99");
  EXPECT_FALSE(store::open(url, error));
  EXPECT_NE(error.find("newer"), std::string::npos) << error;
}

// The parameter also becomes the test name's suffix, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace service
