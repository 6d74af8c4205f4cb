#pragma once

// What the end-to-end tests read back from a report's results.sqlite.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text_export_spike::explore {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// Every row of `sql` on the database at `path`, opened read-only; each value as SQLite gives it
// as text, NULL as nullopt.
inline Rows query(const std::filesystem::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  Rows rows;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
  } else {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      auto& row = rows.emplace_back();
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        const auto* text = sqlite3_column_text(statement, c);
        if (text) {
          row.emplace_back(std::string(reinterpret_cast<const char*>(text),
                                       static_cast<size_t>(sqlite3_column_bytes(statement, c))));
        } else {
          row.emplace_back(std::nullopt);
        }
      }
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

// The ```sql blocks of the companion's README, in order.
inline std::vector<std::string> readme_sql() {
  std::ifstream in(COMPANION_README_PATH);
  const std::string readme{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> blocks;
  for (size_t at = readme.find("```sql\n"); at != std::string::npos;
       at = readme.find("```sql\n", at)) {
    at += 7;
    const size_t end = readme.find("```", at);
    blocks.push_back(readme.substr(at, end - at));
    at = end;
  }
  return blocks;
}

// The README's query whose first comment line holds `words`.
inline std::string readme_query(const std::vector<std::string>& blocks, std::string_view words) {
  for (const std::string& block : blocks) {
    if (block.starts_with("--") &&
        block.substr(0, block.find('\n')).find(words) != std::string::npos) {
      return block;
    }
  }
  ADD_FAILURE() << "the README has no query about " << words;
  return "SELECT 1 WHERE 0";
}

}  // namespace text_export_spike::explore
