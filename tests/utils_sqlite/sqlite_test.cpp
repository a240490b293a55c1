// The SQLite wrapper on real database files: bound values, strict reads, the transaction guard.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"
#include "utils/sqlite/sqlite.h"

using namespace orvak::utils::sqlite;
using orvak::test::TempDir;

namespace {

Connection open_in(const TempDir& dir) {
  auto db = Connection::open((dir / "t.db").string(), OpenOptions{});
  EXPECT_TRUE(db) << db.error();
  return std::move(*db);
}

}  // namespace

TEST(Sqlite, BoundValuesTravelUnchangedAndReadsAreStrict) {
  TempDir dir;
  Connection db = open_in(dir);
  ASSERT_TRUE(db.exec("CREATE TABLE t (a, b, c);"));
  const std::string hostile = "x'); DROP TABLE t; --\\%_\"";
  auto n = db.run("INSERT INTO t VALUES (?1, ?2, ?3)", {hostile, std::int64_t{-5}, nullptr});
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 1);
  std::string with_nul("a\0b", 3);
  ASSERT_TRUE(db.run("INSERT INTO t VALUES (?1, ?2, ?3)", {with_nul, std::int64_t{1} << 40, std::string("c")}));

  auto stmt = db.prepare("SELECT a, b, c FROM t ORDER BY rowid");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(*stmt->text(0), hostile);
  EXPECT_EQ(*stmt->integer(1), -5);
  EXPECT_EQ(*stmt->optional_text(2), std::nullopt);
  EXPECT_FALSE(stmt->text(2));      // NULL is not text
  EXPECT_FALSE(stmt->integer(0));   // text is not an integer
  EXPECT_FALSE(stmt->u32(1));       // negative
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(*stmt->text(0), with_nul);
  EXPECT_FALSE(stmt->u32(1));       // above 32 bits
  EXPECT_EQ(*stmt->integer(1), std::int64_t{1} << 40);
  EXPECT_FALSE(*stmt->step());
  EXPECT_EQ(*db.query_integer("SELECT COUNT(*) FROM t"), 2);
}

TEST(Sqlite, PlaceholderCountMustMatchAndOneStatementPerPrepare) {
  TempDir dir;
  Connection db = open_in(dir);
  ASSERT_TRUE(db.exec("CREATE TABLE t (a);"));
  auto few = db.run("INSERT INTO t VALUES (?1)", {});
  ASSERT_FALSE(few);
  EXPECT_NE(few.error().find("1 parameters but 0 values"), std::string::npos) << few.error();
  EXPECT_FALSE(db.run("INSERT INTO t VALUES (?1)", {std::int64_t{1}, std::int64_t{2}}));
  EXPECT_FALSE(db.prepare("SELECT 1; DROP TABLE t"));
  EXPECT_TRUE(db.prepare("SELECT 1;  \n"));
  auto bad = db.prepare("SELEC 1");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("syntax error"), std::string::npos) << bad.error();
  EXPECT_EQ(*db.query_integer("SELECT COUNT(*) FROM t"), 0);
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
  TempDir dir;
  Connection db = open_in(dir);
  ASSERT_TRUE(db.exec("CREATE TABLE t (a);"));
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    EXPECT_TRUE(db.in_transaction());
    ASSERT_TRUE(db.run("INSERT INTO t VALUES (1)"));
  }  // dropped without commit
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(*db.query_integer("SELECT COUNT(*) FROM t"), 0);
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(db.run("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(*db.query_integer("SELECT a FROM t"), 2);
  // A nested BEGIN fails with the database's message and leaves the outer one alone.
  auto outer = Transaction::begin(db);
  ASSERT_TRUE(outer);
  auto inner = Transaction::begin(db);
  ASSERT_FALSE(inner);
  EXPECT_NE(inner.error().find("within a transaction"), std::string::npos) << inner.error();
  EXPECT_TRUE(db.in_transaction());
}

TEST(Sqlite, OpenFailuresCarryTheDatabaseMessage) {
  TempDir dir;
  OpenOptions ro;
  ro.read_only = true;
  auto missing = Connection::open((dir / "none.db").string(), ro);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("unable to open"), std::string::npos) << missing.error();
  orvak::test::write_file(dir / "junk.db", std::string(4096, 'j'));
  auto junk = Connection::open((dir / "junk.db").string(), OpenOptions{});
  ASSERT_TRUE(junk);  // SQLite reads the header lazily
  auto r = junk->exec("PRAGMA journal_mode=WAL;");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("not a database"), std::string::npos) << r.error();
}

TEST(Sqlite, ColumnsAreFoundByName) {
  TempDir dir;
  Connection db = open_in(dir);
  ASSERT_TRUE(db.exec("CREATE TABLE t (a INTEGER, b TEXT, c TEXT); INSERT INTO t VALUES (7, 'x', NULL);"));
  auto stmt = db.prepare("SELECT c, b, a FROM t");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(*stmt->integer("a"), 7);
  EXPECT_TRUE(*stmt->boolean("a"));
  EXPECT_EQ(*stmt->text("b"), "x");
  EXPECT_EQ(*stmt->optional_text("c"), std::nullopt);
  EXPECT_FALSE(stmt->integer("b"));  // wrong type
  auto missing = stmt->text("d");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("d"), std::string::npos);
}

TEST(Sqlite, MigrationsRunInOneTransactionAndAFailureKeepsTheEarlierVersion) {
  TempDir dir;
  Connection db = open_in(dir);
  const std::vector<std::string_view> good = {"CREATE TABLE a (x);", "ALTER TABLE a ADD COLUMN y;"};
  ASSERT_TRUE(run_migrations(db, 0, {good[0]}));
  ASSERT_TRUE(db.exec("INSERT INTO a VALUES (1);"));
  EXPECT_EQ(*user_version(db), 1);

  // The second statement of the failing migration comes after one that succeeded.
  const std::vector<std::string_view> broken = {good[0], good[1], "CREATE TABLE b (z); INSERT INTO missing VALUES (1);"};
  auto failed = run_migrations(db, 1, broken);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("missing"), std::string::npos);
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(*user_version(db), 1);
  EXPECT_FALSE(db.has_row("SELECT 1 FROM sqlite_master WHERE name = 'b'").value());
  EXPECT_FALSE(db.prepare("SELECT y FROM a"));  // migration 2 was undone too
  EXPECT_EQ(*db.query_integer("SELECT COUNT(*) FROM a"), 1);

  ASSERT_TRUE(run_migrations(db, 1, good));
  EXPECT_EQ(*user_version(db), 2);
  EXPECT_TRUE(run_migrations(db, 2, good));  // nothing left to do
  EXPECT_FALSE(run_migrations(db, 3, good));
}

TEST(Sqlite, AFileThatIsNotRegularIsRefusedBeforeSqliteOpensIt) {
  TempDir dir;
  const std::string fifo = (dir / "fifo.db").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string refused = fifo + " is not a regular file, so it cannot be a database.";
  OpenOptions untouched;
  untouched.leave_untouched = true;
  OpenOptions uri;
  uri.uri = true;
  for (const auto& [name, options] : std::vector<std::pair<std::string, OpenOptions>>{
           {fifo, OpenOptions{}}, {fifo, untouched}, {"file:" + fifo + "?mode=ro", uri},
           {"file://localhost" + fifo, uri}}) {
    SCOPED_TRACE(name);
    auto db = Connection::open(name, options);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error(), refused);
  }
  // A side file in the way is refused too, naming it.
  const std::string wal = (dir / "t.db-wal").string();
  ASSERT_EQ(::mkfifo(wal.c_str(), 0600), 0);
  auto db = Connection::open((dir / "t.db").string(), OpenOptions{});
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), wal + " is not a regular file, so it cannot be a database.");
}

TEST(Sqlite, TheTimeLimitStopsEveryStatementOnceItHasPassed) {
  TempDir dir;
  { auto db = open_in(dir); ASSERT_TRUE(db.exec("CREATE TABLE t (x)")); }
  OpenOptions limited;
  limited.time_limit = std::chrono::milliseconds(300);
  auto db = Connection::open((dir / "t.db").string(), limited);
  ASSERT_TRUE(db) << db.error();
  const char* endless = "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT COUNT(*) FROM r";
  const std::string stopped = "The database did not answer within 300 ms; the query was stopped.";
  auto counted = db->query_integer(endless);
  ASSERT_FALSE(counted);
  EXPECT_EQ(counted.error(), stopped);
  auto again = db->exec(std::string(endless) + ";");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), stopped);
  // Without a limit the connection answers as before.
  auto plain = Connection::open((dir / "t.db").string(), OpenOptions{});
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->query_integer("SELECT COUNT(*) FROM t"));
}

// A connection kept open for many calls gets its limit anew for each: once restarted, the
// statements that the passed limit stopped run again, and the new limit stops them in turn.
TEST(Sqlite, ARestartedTimeLimitCountsFromTheRestart) {
  TempDir dir;
  { auto db = open_in(dir); ASSERT_TRUE(db.exec("CREATE TABLE t (x)")); }
  OpenOptions limited;
  limited.time_limit = std::chrono::milliseconds(300);
  auto db = Connection::open((dir / "t.db").string(), limited);
  ASSERT_TRUE(db) << db.error();
  const char* endless = "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT COUNT(*) FROM r";
  const char* bounded = "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 100000) SELECT COUNT(*) FROM r";
  ASSERT_FALSE(db->query_integer(endless));
  ASSERT_FALSE(db->query_integer(bounded)) << "the limit has passed";
  db->restart_time_limit(std::chrono::seconds(2));
  auto counted = db->query_integer(bounded);
  ASSERT_TRUE(counted) << counted.error();
  EXPECT_EQ(*counted, 100000);
  auto stopped = db->query_integer(endless);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "The database did not answer within 2 s; the query was stopped.");
}

// Random bytes in a WAL-mode database's -wal and -shm keep SQLite retrying for a stable WAL
// index, sleeping between tries; a connection with a time limit stops those waits at the limit
// too, so the call ends with the limit's message (or reads the database, when SQLite sees past
// the damage) rather than "locking protocol" after tens of seconds.
TEST(Sqlite, RandomSideFilesOfAWalDatabaseEndAtTheTimeLimit) {
  struct Case {
    const char* name;
    std::size_t wal_bytes, shm_bytes;
  } cases[] = {
      {"both random", 64 * 1024, 32 * 1024},
      {"short random index", 4096, 136},
      {"random log, long index", 4096, 64 * 1024},
  };
  std::mt19937 random(20261218);
  auto bytes = [&](std::size_t n) {
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(random() & 0xff);
    return out;
  };
  const std::string stopped = "The database did not answer within 300 ms; the query was stopped.";
  for (const auto& c : cases) {
    TempDir dir;
    const std::string file = (dir / "t.db").string();
    {
      auto db = open_in(dir);
      ASSERT_TRUE(db.exec("PRAGMA journal_mode=WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1), (2)"));
    }
    std::ofstream(file + "-wal", std::ios::binary) << bytes(c.wal_bytes);
    std::ofstream(file + "-shm", std::ios::binary) << bytes(c.shm_bytes);
    for (bool untouched : {true, false}) {
      OpenOptions limited;
      limited.read_only = true;
      limited.leave_untouched = untouched;
      limited.busy_timeout_ms = 1000;
      limited.time_limit = std::chrono::milliseconds(300);
      auto db = Connection::open(file, limited);
      if (!db) {
        EXPECT_EQ(db.error(), stopped) << c.name << (untouched ? ", untouched" : "");
        continue;
      }
      auto counted = db->query_integer("SELECT COUNT(*) FROM t");
      if (counted) {
        EXPECT_EQ(*counted, 2) << c.name << (untouched ? ", untouched" : "");
      } else {
        EXPECT_EQ(counted.error(), stopped) << c.name << (untouched ? ", untouched" : "");
      }
    }
  }
}

// A WAL-mode database left with a -wal and no -shm is read from a private copy in the temporary
// folder: once the connection is open the copy has no name there (a process killed while it
// reads leaves nothing behind), and reads go on through the open files.
TEST(Sqlite, APrivateCopyHasNoNameOnceOpen) {
  TempDir dir, tmp;
  {
    auto writer = Connection::open((dir / "w.db").string(), OpenOptions{});
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t (x);"
                             "INSERT INTO t VALUES (1), (2), (3)"));
    std::filesystem::copy_file(dir / "w.db", dir / "t.db");
    std::filesystem::copy_file(dir / "w.db-wal", dir / "t.db-wal");
  }
  const char* saved = std::getenv("TMPDIR");
  const std::string previous = saved ? saved : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  OpenOptions untouched;
  untouched.leave_untouched = true;
  auto db = Connection::open((dir / "t.db").string(), untouched);
  if (saved) ::setenv("TMPDIR", previous.c_str(), 1);
  else ::unsetenv("TMPDIR");
  ASSERT_TRUE(db) << db.error();
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  for (int round = 0; round < 3; ++round) {
    auto count = db->query_integer("SELECT COUNT(*) FROM t");
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 3);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "t.db-shm"));
}
