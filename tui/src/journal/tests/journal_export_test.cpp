// `talvex-tui journal` over journals written by the real writer: the latest
// row per order, New York dates, the three formats, a writer running at the
// same time, and journals that are missing or not journals.

#include "journal/journal_command.h"

#include <sqlite3.h>

#include <cstdio>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "journal/journal_export.h"
#include "journal/journal_reader.h"
#include "journal/tests/journal_fixture.h"

namespace talvex {
namespace {

using testing::TestJournal;

// One finished run of the command: its exit status and the full text of both streams, so a test
// can check all three after the run is over.
struct CommandRun {
  int status;
  std::string out;
  std::string err;
};

// Runs the command with its output and errors captured.
CommandRun run(JournalOptions options) {
  // open_memstream allocates these buffers itself and sets each pointer and size only on a flush
  // or close, so they hold nothing usable until both streams are closed.
  char* out_text = nullptr;
  char* err_text = nullptr;
  size_t out_size = 0;
  size_t err_size = 0;
  std::FILE* out = open_memstream(&out_text, &out_size);
  std::FILE* err = open_memstream(&err_text, &err_size);
  const int status = run_journal_command(options, out, err);
  std::fclose(out);
  std::fclose(err);
  // Has to sit between the fclose calls, which settle pointer and size, and the free calls, which
  // release the buffers. Copying by size keeps any NUL byte in the output instead of cutting the
  // text there.
  CommandRun result{status, std::string(out_text, out_size), std::string(err_text, err_size)};
  std::free(out_text);
  std::free(err_text);
  return result;
}

JournalOptions options_for(const TestJournal& journal, std::string format) {
  JournalOptions options;
  options.db = journal.path().string();
  options.format = std::move(format);
  return options;
}

// "OrderId RealizedPnL" of every JSON line, the P&L as "-" when null.
std::vector<std::string> ids_and_pnl(const std::string& json_lines) {
  // Rows stay in output order, so comparing the result checks sorting as well as content. A line
  // that is not JSON makes parse throw, which fails the test. A P&L of 54.0 for order 5002 becomes
  // "5002 54.00".
  std::vector<std::string> rows;
  std::istringstream lines(json_lines);
  for (std::string line; std::getline(lines, line);) {
    const auto object = nlohmann::json::parse(line);
    // The object is const, so operator[] cannot add a missing key: RealizedPnL has to be present
    // in every line, as null when there is no value.
    const auto& pnl = object["RealizedPnL"];
    rows.push_back(fmt::format("{} {}", object["OrderId"].get<std::string>(),
                               pnl.is_null() ? "-" : fmt::format("{:.2f}", pnl.get<double>())));
  }
  return rows;
}

class JournalExportTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each TEST_F, so every test starts from its own two-day
  // journal and may add rows without disturbing the others.
  void SetUp() override { testing::write_two_day_journal(journal); }

  TestJournal journal;
};

TEST_F(JournalExportTest, CsvAndTableMatchTheirGoldenFiles) {
  const CommandRun csv = run(options_for(journal, "csv"));
  EXPECT_EQ(csv.status, 0) << csv.err;
  testing::expect_golden("two_days.csv", csv.out);

  // Output that is not a terminal gets CSV unless told otherwise.
  JournalOptions unformatted = options_for(journal, "");
  // Leaves the format unset rather than set to some text, which is what makes the command choose.
  // The output stream here is a memory buffer, so the choice has to be CSV.
  unformatted.format.reset();
  EXPECT_EQ(run(unformatted).out, csv.out);

  const CommandRun table = run(options_for(journal, "table"));
  EXPECT_EQ(table.status, 0) << table.err;
  testing::expect_golden("two_days.table", table.out);
}

TEST_F(JournalExportTest, JsonLinesAreTypedWithTheCsvFields) {
  const CommandRun json = run(options_for(journal, "json"));
  ASSERT_EQ(json.status, 0) << json.err;
  std::istringstream lines(json.out);
  std::string first;
  std::getline(lines, first);
  // Compared as raw text because parsing would hide what is being pinned: the key order, and
  // quantities written as 100.0 rather than 100 or "100".
  EXPECT_EQ(first, R"({"Date":"2026-12-14","Time":"09:36:10","Account":"D-100","Symbol":"AAPL","Side":"BUY",)"
                   R"("Type":"LIMIT","Quantity":100.0,"Filled":100.0,"AvgPrice":187.2,"LimitPrice":187.25,)"
                   R"("Status":"FILLED","TIF":"DAY","OrderId":"5001","RealizedPnL":null})");
  // 17 and 18 belong to U-200 and stand among the D-100 ids, so the export is neither grouped by
  // account nor sorted by id.
  EXPECT_EQ(ids_and_pnl(json.out), (std::vector<std::string>{"5001 -", "5002 54.00", "5003 -", "5004 45.00",
                                                             "17 -", "5005 -", "18 30.00"}));
}

TEST_F(JournalExportTest, SelectsByNewYorkDateAccountSymbolAndFill) {
  // An empty optional means that filter is not applied. The loop below unpacks the fields by
  // position, so a new field needs a matching name there in the same place.
  const struct {
    const char* name;
    std::optional<std::string> since, until, account, symbol;
    bool filled;
    std::vector<std::string> rows;
  } cases[] = {
      // 04:30 UTC on the 15th is 23:30 on the 14th in New York.
      {"until the 14th", {}, "2026-12-14", {}, {}, false, {"5001 -", "5002 54.00", "5003 -"}},
      // The short sale is before the range: the cover opens a lot instead.
      {"since the 15th", "2026-12-15", {}, "D-100", {}, false, {"5004 -", "5005 -"}},
      {"one IBKR account", {}, {}, "U-200", {}, false, {"17 -", "18 30.00"}},
      {"one symbol, filled only", {}, {}, {}, "AAPL", true, {"5001 -", "5002 54.00"}},
      {"a day without orders", "2026-12-16", "2026-12-16", {}, {}, false, {}},
  };
  for (const auto& [name, since, until, account, symbol, filled, rows] : cases) {
    JournalOptions options = options_for(journal, "json");
    options.since = since;
    options.until = until;
    options.account = account;
    options.symbol = symbol;
    options.filled = filled;
    // P&L is worked out from the selected rows alone: 5004 shows 45.00 in the full export but null
    // when the range starts on the 15th. A selection without rows still exits with 0 and prints no
    // lines.
    const CommandRun got = run(options);
    EXPECT_EQ(got.status, 0) << name << ": " << got.err;
    EXPECT_EQ(ids_and_pnl(got.out), rows) << name;
  }
}

TEST_F(JournalExportTest, NewestVersionWinsAndRowsWithoutOrderIdStandAlone) {
  // The broker re-sends version 1 of 5001 after version 2: a fresh row, still the older state.
  auto resent = testing::dxtrade_order("5001", 1, "AAPL", 100, "LIMIT", "WORKING");
  resent.issueTime = "2026-12-14T14:35:00Z";
  // The stamp is later than that of any version 2 row from the 14th, and the write gives the row a
  // new id, so neither stamp nor id may decide which state is current; the version number must.
  // The expected 5001:FILLED would turn into WORKING otherwise.
  journal.write("D-100", resent, "2026-12-15 17:00:00");
  auto anonymous = testing::filled(testing::dxtrade_order("", 1, "EURUSD", 1000, "MARKET", "FILLED"), 1000,
                                   1.05, "2026-12-15T17:00:00Z");
  // Makes the id absent, which the table stores as NULL. NULLs do not collide in the UNIQUE
  // constraint, so the two identical writes below give two rows, and the reader must not merge
  // them into one order either.
  anonymous.orderId.reset();
  journal.write("D-100", anonymous, "2026-12-15 17:00:01");
  journal.write("D-100", anonymous, "2026-12-15 17:00:02");

  JournalQuery query;
  query.account_id = "D-100";
  auto orders = read_journal(journal.path(), query);
  ASSERT_TRUE(orders) << orders.error().display();
  std::vector<std::string> seen;
  for (const auto& order : *orders)
    seen.push_back(fmt::format("{}:{}", order.order_id.value_or("none"), order.status.value_or("")));
  EXPECT_EQ(seen, (std::vector<std::string>{"5001:FILLED", "5002:FILLED", "5003:FILLED", "5004:FILLED",
                                            "5005:CANCELED", "none:FILLED", "none:FILLED"}));
}

// The local clock steps back a day, then is set right: rows stamped
// "yesterday" in between still hold today's orders (their own times say so),
// and the rows before the step are not lost behind them. An IBKR order has
// no time but the stamp, so it belongs to the day the clock said.
TEST(JournalDatesTest, ABackwardsClockStepHidesNoRows) {
  TestJournal journal;
  // The time passed here is the broker's own; the last argument of each write below is the local
  // logged_at stamp. S2 and S3 have the two disagree: the order says the 15th, the stamp the 14th.
  auto order_at = [](std::string id, std::string time) {
    return testing::filled(testing::dxtrade_order(std::move(id), 1, "AAPL", 10, "MARKET", "FILLED"), 10, 100,
                           std::move(time));
  };
  journal.write("D-100", order_at("S1", "2026-12-15T15:00:00Z"), "2026-12-15 15:00:01");
  journal.write("D-100", order_at("S2", "2026-12-15T15:10:00Z"), "2026-12-14 15:10:01");
  journal.write("D-100", order_at("S3", "2026-12-15T15:20:00Z"), "2026-12-14 15:20:01");
  journal.write("U-200", testing::ibkr_order("S4", "MSFT", "BUY", 1, 1, 410.5, "FILLED"),
                "2026-12-14 15:30:00");
  journal.write("D-100", order_at("S5", "2026-12-15T16:00:00Z"), "2026-12-15 16:00:01");

  auto ids = [&](std::optional<date::year_month_day> since, std::optional<date::year_month_day> until) {
    JournalQuery query;
    query.since = since;
    query.until = until;
    auto orders = read_journal(journal.path(), query);
    // ASSERT_TRUE returns without a value, so it cannot be used in a lambda that returns a list.
    // The check is non-fatal, and value_or below turns a failed read into an empty list.
    EXPECT_TRUE(orders) << orders.error().display();
    std::vector<std::string> seen;
    for (const auto& order : orders.value_or(std::vector<JournalOrder>{}))
      seen.push_back(order.order_id.value_or(""));
    return seen;
  };
  using date::literals::operator""_d;
  using date::literals::operator""_y;
  EXPECT_EQ(ids(2026_y / 12 / 15_d, std::nullopt), (std::vector<std::string>{"S1", "S2", "S3", "S5"}));
  // Both ends of the range are inclusive, so equal dates select one whole day. S2 and S3 stay out
  // despite their stamps; S4 has only its stamp and stays in.
  EXPECT_EQ(ids(2026_y / 12 / 14_d, 2026_y / 12 / 14_d), (std::vector<std::string>{"S4"}));
  EXPECT_EQ(ids(2026_y / 12 / 16_d, std::nullopt), (std::vector<std::string>{}));
}

TEST(JournalCsvTest, QuotesFieldsThatNeedIt) {
  JournalReport report;
  JournalOrder& order = report.orders.emplace_back();
  order.account_id = "A,1";
  order.instrument = "SAY \"HI\"";
  order.side = "SELL";
  // Expected as 0.00001: the sign is dropped, since the side column already tells the direction,
  // and the number is written out in full, not as 1e-05.
  order.quantity = -0.00001;
  report.realized_pnl.push_back(-0.001);  // rounds to no cents, without a minus
  // The row is compared after the first CRLF, which ends the header. A comma or a quote puts the
  // field in quotes, and inner quotes are doubled; SELL needs neither and stays bare.
  const std::string csv = format_csv(report);
  EXPECT_EQ(csv.substr(csv.find("\r\n") + 2),
            "1970-01-01,00:00:00,\"A,1\",\"SAY \"\"HI\"\"\",SELL,,0.00001,,,,,,,0.00\r\n");
}

// Texts from the broker reach a spreadsheet and a terminal: neither may take
// them for a formula or an escape sequence. The exporter's own numbers stay
// numbers, and JSON keeps every text as it was journalled.
TEST(JournalCsvTest, JournalTextsCannotRunAsFormulasOrEscapes) {
  JournalReport report;
  JournalOrder& order = report.orders.emplace_back();
  order.account_id = "@SUM(A1)";
  order.instrument = "=HYPERLINK(\"http://x\")";
  order.side = "-1+2";
  order.order_type = "\tLIMIT";
  order.status = "\rFILLED";
  order.tif = "+DAY";
  // The literal is split because a hex escape swallows every hex digit that follows: unsplit, \x9b
  // and the 2 would be read as one number.
  order.order_id =
      "7\x1b]0;owned\x07\xc2\x9b"
      "2J\x7f";
  order.quantity = -10;
  order.average_price = -1.5;
  report.realized_pnl.push_back(-45.0);

  const std::string csv = format_csv(report);
  // A leading =, +, -, @, tab or carriage return gets an apostrophe in front. The order id starts
  // with 7, so it passes through with its control bytes intact, and the numeric -1.5 and -45.00
  // get no apostrophe.
  EXPECT_EQ(csv.substr(csv.find("\r\n") + 2),
            "1970-01-01,00:00:00,'@SUM(A1),\"'=HYPERLINK(\"\"http://x\"\")\",'-1+2,'\tLIMIT,10,,-1.5,,"
            "\"'\rFILLED\",'+DAY,7\x1b]0;owned\x07\xc2\x9b"
            "2J\x7f,-45.00\r\n");

  const std::string table = format_table(report);
  // Each control character becomes one "?", not each byte: \xc2\x9b is a single two-byte
  // character, so together with \x07 it gives the two marks before 2J.
  EXPECT_NE(table.find("7?]0;owned??2J?"), std::string::npos) << table;
  EXPECT_NE(table.find("?LIMIT"), std::string::npos) << table;
  EXPECT_NE(table.find("?FILLED"), std::string::npos) << table;
  EXPECT_NE(table.find("-45.00"), std::string::npos) << table;
  EXPECT_EQ(table.find_first_of("\x1b\x07\x7f\t\r"), std::string::npos) << table;
  EXPECT_EQ(table.find("\xc2\x9b"), std::string::npos) << table;

  // The report holds one order, so the output is a single JSON line and can be parsed whole.
  const auto json = nlohmann::json::parse(format_json_lines(report));
  EXPECT_EQ(json["Account"], "@SUM(A1)");
  EXPECT_EQ(json["Type"], "\tLIMIT");
  EXPECT_EQ(json["OrderId"], *order.order_id);
  EXPECT_EQ(json["RealizedPnL"], -45.0);
}

// The table keeps letters of every script; only controls and broken bytes
// become "?".
TEST(JournalTableTest, PrintableKeepsUnicodeAndMarksBrokenBytes) {
  JournalReport report;
  JournalOrder& order = report.orders.emplace_back();
  // The byte \xff cannot occur in valid UTF-8, so it becomes one "?", while the two-byte ü before
  // it survives.
  order.account_id = "Zürich\xff";
  order.instrument = "株式€";
  const std::string table = format_table(report);
  EXPECT_NE(table.find("株式€"), std::string::npos) << table;
  EXPECT_NE(table.find("Zürich?: 1 orders"), std::string::npos) << table;
}

// Three threads take part: one queues orders, the logger's own thread commits them, and the test
// thread keeps reading.
TEST_F(JournalExportTest, ReadsWhileTheTerminalWrites) {
  auto logger = OrderLogger::start(journal.path());
  ASSERT_TRUE(logger) << logger.error();
  constexpr int kMessages = 300;
  std::thread terminal([&] {
    for (int i = 0; i < kMessages; ++i) {
      auto order = testing::ibkr_order(fmt::format("{}", 1000 + i), "MSFT", "BUY", 1, 1, 410.0, "FILLED");
      // The writer files a row under the account the order names and uses the log_orders argument
      // only when there is none, so the query for U-300 depends on this line.
      order.account = "U-300";
      logger->log_orders("U-300", SharedOrders{order});
    }
  });
  JournalQuery query;
  query.account_id = "U-300";
  size_t seen = 0;
  // The cap on reads makes a stalled writer fail the count below instead of hanging the test.
  for (int reads = 0; seen < kMessages && reads < 100000; ++reads) {
    auto orders = read_journal(journal.path(), query);
    ASSERT_TRUE(orders) << orders.error().display();
    // Committed rows must never vanish from a later read, so the count may only stay level or
    // grow.
    ASSERT_GE(orders->size(), seen);
    seen = orders->size();
  }
  terminal.join();
  EXPECT_EQ(seen, size_t{kMessages});

  // An open write transaction does not hold the reader up; it sees what was committed.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(journal.path().c_str(), &writer), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, and the inserted row stays uncommitted during
  // the read. The reader must return promptly with 300 orders; 301 would mean it saw uncommitted
  // data.
  ASSERT_EQ(sqlite3_exec(writer,
                         "BEGIN IMMEDIATE; INSERT INTO orders (account_id, order_id) VALUES ('U-300', 'x');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto during = read_journal(journal.path(), query);
  EXPECT_TRUE(during && during->size() == kMessages);
  sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  logger->shutdown();
}

TEST_F(JournalExportTest, ReadingWritesNothing) {
  const auto wal = std::filesystem::path(journal.path().string() + "-wal");
  // Both files are compared because recent rows may still be in the write-ahead log. When the last
  // connection to such a database closes, SQLite normally folds the log into the main file and
  // deletes it, so a reader that did this would change both.
  const std::string database = testing::file_text(journal.path());
  const std::string log = testing::file_text(wal);
  for (const char* format : {"csv", "table", "json"}) EXPECT_EQ(run(options_for(journal, format)).status, 0);
  EXPECT_EQ(testing::file_text(journal.path()), database);
  EXPECT_EQ(testing::file_text(wal), log);
}

TEST(JournalErrorTest, MissingUnreadableOrForeignFilesFailWithJournalError) {
  TestJournal dir;
  // Nothing has been journalled here, so the directory is made explicitly; the call also succeeds
  // if it already exists.
  std::filesystem::create_directories(dir.dir());
  const auto path = [&](const char* name) { return (dir.dir() / name).string(); };
  std::ofstream(path("notes.txt")) << "not a database, just notes\n";
  std::filesystem::create_directories(path("folder.db"));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path("other.db").c_str(), &other), SQLITE_OK);
  // A valid SQLite file that lacks the orders table, so it opens without trouble and the failure
  // comes from the query, unlike notes.txt, which is no database at all.
  sqlite3_exec(other, "CREATE TABLE trades (id INTEGER)", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  const struct {
    std::string file;
    std::string err;  // what the error line begins with
  } cases[] = {
      {path("missing.db"), fmt::format("Journal error: IO error: no journal at {}\n", path("missing.db"))},
      {path("notes.txt"),
       fmt::format("Journal error: IO error: {} is not an order journal: file is not a database\n",
                   path("notes.txt"))},
      {path("other.db"),
       fmt::format("Journal error: IO error: {} is not an order journal: no such table: orders\n",
                   path("other.db"))},
      {path("folder.db"), fmt::format("Journal error: IO error: cannot open {}: ", path("folder.db"))},
  };
  for (const auto& [file, err] : cases) {
    JournalOptions options;
    options.db = file;
    const CommandRun got = run(options);
    EXPECT_EQ(got.status, 1) << file;
    // Only the beginning is compared, because the reason that follows "cannot open" for the folder
    // is not fixed by this test.
    EXPECT_TRUE(got.err.starts_with(err)) << got.err;
    EXPECT_EQ(got.out, "");
  }
  // A plain SQLite open creates a file that does not exist; asking for a missing journal must not
  // leave an empty one behind.
  EXPECT_FALSE(std::filesystem::exists(path("missing.db")));
}

}  // namespace
}  // namespace talvex
