/*
 * Writes a run's results into a new SQLite file inside a single transaction. The constructor
 * creates the schema, fills the fixed tables of variants, passes and labels, and prepares the
 * insert statements that the add methods reuse. Each public add method takes the mutex before it
 * binds, because the statements are shared; add_label first filters out label-passes with nothing
 * to write. Every failure throws OutputError naming the shown file. finish commits, finalizes
 * every prepared statement and closes the handle, and must come last; the destructor releases
 * whatever finish did not.
 */
#include "text_export_explore/results_db.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "text_export_explore/output.h"

namespace text_export_spike::explore {

// The constructor runs this once as a whole script. Each table's column order is also the order of
// the parameters its INSERT binds, so a column added or moved here must be matched in the
// statement that fills it.
const std::string_view kResultsSchema = R"sql(CREATE TABLE variants (
  id INTEGER PRIMARY KEY,      -- the variant's row in the page's table, from 0
  name TEXT NOT NULL UNIQUE,   -- measured, whole-pixel, ...
  change TEXT NOT NULL         -- what it changes
);
CREATE TABLE passes (
  id INTEGER PRIMARY KEY,      -- in run order: pixel ratio outer, zoom inner
  zoom REAL NOT NULL,          -- 1.25 is 125 %
  pixel_ratio REAL NOT NULL
);
CREATE TABLE labels (
  id INTEGER PRIMARY KEY,      -- the label's column in labels.csv
  text TEXT NOT NULL,          -- whole, as the corpus holds it
  font_size REAL NOT NULL,     -- points
  wrap_width REAL              -- points; NULL: not wrapped
);
-- One row per variant, hinting mode and pass: summary.json's numbers.
CREATE TABLE pass_totals (
  variant_id INTEGER NOT NULL REFERENCES variants,
  hinted INTEGER NOT NULL,     -- 0: hinting Off, 1: On
  pass_id INTEGER NOT NULL REFERENCES passes,
  wraps_differ INTEGER NOT NULL,
  drift_max_pt REAL,
  drift_mean_pt REAL,
  overflowing INTEGER NOT NULL,
  overflow_max_px REAL,
  too_wide_at_reference INTEGER NOT NULL,
  vertical_drift_max_px REAL,
  vertical_drift_mean_px REAL,
  PRIMARY KEY (variant_id, hinted, pass_id)
) WITHOUT ROWID;
-- One row per label, variant, hinting mode and pass where something happened: the rows
-- moved, a reused break overflowed, or a row was too wide at the reference. A label-pass
-- without a row kept its breaks and fitted.
CREATE TABLE outcomes (
  pass_id INTEGER NOT NULL REFERENCES passes,
  variant_id INTEGER NOT NULL REFERENCES variants,
  hinted INTEGER NOT NULL,
  label_id INTEGER NOT NULL REFERENCES labels,
  moved INTEGER NOT NULL,      -- 1: rows differ from the reference rows (naive re-wrap)
  reference_rows INTEGER NOT NULL,
  zoomed_rows INTEGER NOT NULL,
  first_row INTEGER,           -- the first differing row, from 1; NULL unless moved
  room_pt REAL,                -- its margins at 100 % (the page shows them × zoom, at the
  shortfall_pt REAL,           -- pass); NULL: infinite or not moved
  drift_pt REAL,               -- at the pass: its width there minus its scaled reference width
  limit_shift_pt REAL,         -- at the pass: its wrap limit minus the scaled reference limit
  max_drift_pt REAL,           -- over the label's rows
  overflow_px REAL,            -- reused breaks: how far the widest row sticks out, 1/64 px or
                               -- more; NULL: fits
  too_wide_at_reference INTEGER NOT NULL,
  vertical_drift_px REAL,      -- row tops against their scaled reference tops, at most
  PRIMARY KEY (pass_id, variant_id, hinted, label_id)
) WITHOUT ROWID;
-- One row per row of each moved label-pass (an outcome with moved = 1): the reference row and
-- the pass's row side by side, as byte ranges of the label's text; the view outcome_rows gives
-- their texts.
CREATE TABLE outcome_row_spans (
  pass_id INTEGER NOT NULL REFERENCES passes,
  variant_id INTEGER NOT NULL REFERENCES variants,
  hinted INTEGER NOT NULL,
  label_id INTEGER NOT NULL REFERENCES labels,
  row_number INTEGER NOT NULL, -- from 1
  reference_start INTEGER,     -- the row at 100 % and ratio 1: its first byte in labels.text,
                               -- from 0; NULL: the reference has fewer rows
  reference_bytes INTEGER,
  reference_width_32 INTEGER,  -- 1/32 pt, at 100 %
  zoomed_start INTEGER,        -- the row at the pass; NULL: the pass has fewer rows
  zoomed_bytes INTEGER,
  zoomed_width_32 INTEGER,     -- 1/32 pt, at the pass, points of the zoomed layout
  PRIMARY KEY (pass_id, variant_id, hinted, label_id, row_number)
) WITHOUT ROWID;
-- The rows' texts, cut from the label's bytes as they are (a NUL or invalid UTF-8 included).
CREATE VIEW outcome_rows AS SELECT
  r.pass_id, r.variant_id, r.hinted, r.label_id, r.row_number,
  CAST(substr(CAST(l.text AS BLOB), r.reference_start + 1, r.reference_bytes) AS TEXT)
    AS reference,
  r.reference_width_32 / 32.0 AS reference_width_pt,
  CAST(substr(CAST(l.text AS BLOB), r.zoomed_start + 1, r.zoomed_bytes) AS TEXT) AS zoomed,
  r.zoomed_width_32 / 32.0 AS zoomed_width_pt
  FROM outcome_row_spans r JOIN labels l ON l.id = r.label_id;
-- One row per moved label-pass: how its first differing row (outcomes.first_row) changed.
CREATE TABLE moves (
  pass_id INTEGER NOT NULL REFERENCES passes,
  variant_id INTEGER NOT NULL REFERENCES variants,
  hinted INTEGER NOT NULL,
  label_id INTEGER NOT NULL REFERENCES labels,
  kind TEXT NOT NULL,          -- down: it ends earlier at the pass, its last words went down;
                               -- up: words came up to it; space: only white space at its end
                               -- differs; other: another start, a row more or less
  words TEXT,                  -- the words that changed rows; NULL unless down or up
  PRIMARY KEY (pass_id, variant_id, hinted, label_id)
) WITHOUT ROWID;
-- One row per wrapped label, variant, hinting mode and pass whose row closest to a break lies
-- within a quarter physical pixel of it at the pass, moved or not: the near misses. A label-pass
-- without a row has each row further from a break.
CREATE TABLE margins (
  pass_id INTEGER NOT NULL REFERENCES passes,
  variant_id INTEGER NOT NULL REFERENCES variants,
  hinted INTEGER NOT NULL,
  label_id INTEGER NOT NULL REFERENCES labels,
  row_number INTEGER NOT NULL, -- the row of the pass's layout, from 1
  room_pt REAL NOT NULL,       -- at the pass, points of the zoomed layout: the wrap limit minus
                               -- the row's width, how far it may grow before its last word moves
  shortfall_pt REAL,           -- at the pass: how much more room the next row's first word needs
                               -- to move up; NULL: the row ends its paragraph
  PRIMARY KEY (pass_id, variant_id, hinted, label_id)
) WITHOUT ROWID;
-- One row per label holding characters no font of the run has: its numbers describe the
-- missing-glyph box laid out for them, not the text a receiver shows.
CREATE TABLE missing_characters (
  label_id INTEGER PRIMARY KEY REFERENCES labels,
  characters INTEGER NOT NULL, -- how many of its characters no font has
  first TEXT NOT NULL          -- the first few distinct ones: "U+1F600 U+4E2D"
);
-- With --peers only: each engine that laid the wrapped labels out again, in the report's order.
CREATE TABLE peers (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE    -- pango, chromium, firefox, webkit
);
-- One row per peer, pass and wrapped label (none at a ratio the peer skipped).
CREATE TABLE peer_outcomes (
  peer_id INTEGER NOT NULL REFERENCES peers,
  pass_id INTEGER NOT NULL REFERENCES passes,
  label_id INTEGER NOT NULL REFERENCES labels,
  rows TEXT NOT NULL,          -- its own re-wrap at the pass, rows joined by line feeds
  moved INTEGER NOT NULL,      -- 1: its rows differ from its own at 100 % and ratio 1
  overflow_px REAL,            -- our rows (measured, hinting off) on its side: the widest past
                               -- the scaled wrap width, device pixels (negative: fits)
  PRIMARY KEY (peer_id, pass_id, label_id)
) WITHOUT ROWID;
-- One row per peer and pass it laid out: summary.json's numbers.
CREATE TABLE peer_passes (
  peer_id INTEGER NOT NULL REFERENCES peers,
  pass_id INTEGER NOT NULL REFERENCES passes,
  wraps_differ INTEGER NOT NULL, -- labels its re-wrap breaks otherwise than at 100 % and ratio 1
  overflowing INTEGER NOT NULL,  -- labels whose rows of ours overflow on its side
  overflow_max_px REAL,          -- the largest of those overflows; NULL: none
  PRIMARY KEY (peer_id, pass_id)
) WITHOUT ROWID;
-- One row per row of a peer's own re-wrap, per pass and wrapped label, in order: with
-- peer_outcomes, whose flags say whether they differ from its rows at 100 % and how far our
-- rows overflow on its side.
CREATE TABLE peer_rows (
  peer_id INTEGER NOT NULL REFERENCES peers,
  pass_id INTEGER NOT NULL REFERENCES passes,
  label_id INTEGER NOT NULL REFERENCES labels,
  row INTEGER NOT NULL,        -- from 1
  text TEXT NOT NULL,          -- as the peer cut it, white space at its end kept
  PRIMARY KEY (peer_id, pass_id, label_id, row)
) WITHOUT ROWID;
-- One row per peer, variant, hinting mode and wrapped label: its rows at 100 % against ours.
CREATE TABLE peer_agreement (
  peer_id INTEGER NOT NULL REFERENCES peers,
  variant_id INTEGER NOT NULL REFERENCES variants,
  hinted INTEGER NOT NULL,
  label_id INTEGER NOT NULL REFERENCES labels,
  first_differing_row INTEGER, -- from 1; NULL: the same rows
  PRIMARY KEY (peer_id, variant_id, hinted, label_id)
) WITHOUT ROWID;
)sql";

namespace {

// Maps NaN and infinities to nullopt, which bind_real writes as NULL; the schema's comments read
// NULL as infinite or absent.
std::optional<double> finite(double value) {
  if (std::isfinite(value)) return value;
  return std::nullopt;
}

// The decimal a zoom or ratio was given as, not the float's widening (0.67, never
// 0.6700000166893005): the shortest decimal that reads back as the float, so a query names a pass
// as its option did.
double as_given(float value) {
  char buffer[32];
  const char* end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  double decimal = value;
  // If parsing fails, `decimal` keeps the float's widened value. For example, 1.25f prints as
  // "1.25" and reads back exactly.
  std::from_chars(buffer, end, decimal);
  return decimal;
}

}  // namespace

// Keeps a pointer to the corpus, which add_rows_and_margins reads label texts from, so the corpus
// must outlive this object.
ResultsDatabase::ResultsDatabase(const std::string& path, std::string shown_name,
                                 const std::vector<Label>& corpus, const std::vector<Pass>& passes)
    : shown_(std::move(shown_name)), corpus_(&corpus), passes_(passes) {
  // A new file in the staging directory, never through a link; the report's own move into place
  // is what makes it durable, so neither a journal nor syncs are needed.
  if (sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW |
                          SQLITE_OPEN_EXCLUSIVE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    fail("cannot create the database");
  }
  // The whole run is one transaction: it is begun here and committed only by finish.
  execute("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN;");
  execute(kResultsSchema);

  // Variant ids are indexes into kVariants. The add methods recover them by pointer subtraction,
  // so every Variant passed in must be an element of that array.
  sqlite3_stmt* variant = prepare("INSERT INTO variants VALUES (?1, ?2, ?3)");
  for (size_t v = 0; v < kVariants.size(); ++v) {
    sqlite3_bind_int64(variant, 1, static_cast<sqlite3_int64>(v));
    sqlite3_bind_text(variant, 2, kVariants[v].name.data(),
                      static_cast<int>(kVariants[v].name.size()), SQLITE_STATIC);
    sqlite3_bind_text(variant, 3, kVariants[v].change.data(),
                      static_cast<int>(kVariants[v].change.size()), SQLITE_STATIC);
    if (sqlite3_step(variant) != SQLITE_DONE) fail("cannot write a variant");
    sqlite3_reset(variant);
  }
  sqlite3_stmt* pass = prepare("INSERT INTO passes VALUES (?1, ?2, ?3)");
  for (size_t p = 0; p < passes.size(); ++p) {
    sqlite3_bind_int64(pass, 1, static_cast<sqlite3_int64>(p));
    // Pass ids are indexes into `passes`, the same order that pass_id searches.
    sqlite3_bind_double(pass, 2, as_given(passes[p].zoom));
    sqlite3_bind_double(pass, 3, as_given(passes[p].pixel_ratio));
    if (sqlite3_step(pass) != SQLITE_DONE) fail("cannot write a pass");
    sqlite3_reset(pass);
  }
  sqlite3_stmt* label = prepare("INSERT INTO labels VALUES (?1, ?2, ?3, ?4)");
  for (size_t l = 0; l < corpus.size(); ++l) {
    const Label& entry = corpus[l];
    sqlite3_bind_int64(label, 1, static_cast<sqlite3_int64>(l));
    // Bytes as they are: a text is not cut at a NUL, nor checked again.
    sqlite3_bind_text64(label, 2, entry.text.data(), entry.text.size(), SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_double(label, 3, entry.font_size);
    // An unwrapped label stores NULL, which the schema reads as not wrapped.
    if (entry.wrap_width) {
      sqlite3_bind_double(label, 4, *entry.wrap_width);
    } else {
      sqlite3_bind_null(label, 4);
    }
    if (sqlite3_step(label) != SQLITE_DONE) fail("cannot write a label");
    sqlite3_reset(label);
  }
  // These statements are kept for the whole run. prepare records each one in statements_, so
  // finish or the destructor finalizes it.
  insert_total_ =
      prepare("INSERT INTO pass_totals VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  insert_outcome_ = prepare(
      "INSERT INTO outcomes VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
      "?15, ?16)");
  prepare_rows_and_margins();
}

ResultsDatabase::~ResultsDatabase() {
  // Releases only what finish has not. finish empties statements_ and sets db_ to null, and
  // closing a null handle does nothing.
  for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
  sqlite3_close(db_);
}

void ResultsDatabase::fail(std::string_view what) const {
  // The message names the shown file, not the staged path. With no handle there is no SQLite
  // message to read, hence the fallback text.
  throw OutputError(shown_ + ": " + std::string(what) + ": " +
                    (db_ ? sqlite3_errmsg(db_) : "out of memory"));
}

sqlite3_stmt* ResultsDatabase::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  // sqlite3_prepare_v2 compiles only the first statement in the text, and each text passed here
  // holds exactly one.
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) !=
      SQLITE_OK) {
    fail("cannot prepare a statement");
  }
  statements_.push_back(statement);
  return statement;
}

void ResultsDatabase::execute(std::string_view sql) {
  // Fixed text of this file only: values always go through bound parameters.
  if (sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail("cannot write");
  }
}

namespace {

void bind_real(sqlite3_stmt* statement, int column, std::optional<double> value) {
  if (value) {
    sqlite3_bind_double(statement, column, *value);
  } else {
    sqlite3_bind_null(statement, column);
  }
}

}  // namespace

// Writes one pass_totals row per call. The primary key makes a second call for the same variant,
// hinting and pass fail with OutputError.
void ResultsDatabase::add_totals(const Variant& variant, Hinting hinting, size_t pass,
                                 const PassOutcome& outcome) {
  std::lock_guard lock(mutex_);
  sqlite3_stmt* total = insert_total_;
  sqlite3_bind_int64(total, 1, &variant - kVariants.data());
  sqlite3_bind_int64(total, 2, hinting == Hinting::On ? 1 : 0);
  sqlite3_bind_int64(total, 3, static_cast<sqlite3_int64>(pass));
  sqlite3_bind_int64(total, 4, outcome.stats.wraps_differ);
  bind_real(total, 5, finite(outcome.stats.drift_max));
  bind_real(total, 6, finite(outcome.stats.drift_mean()));
  sqlite3_bind_int64(total, 7, outcome.overflowing);
  bind_real(total, 8, finite(outcome.overflow_max_px));
  sqlite3_bind_int64(total, 9, outcome.too_wide_at_reference);
  bind_real(total, 10, finite(outcome.vertical_drift_max_px));
  bind_real(total, 11, finite(outcome.vertical_drift_mean_px()));
  if (sqlite3_step(total) != SQLITE_DONE) fail("cannot write a pass's totals");
  sqlite3_reset(total);
}

void ResultsDatabase::add_label(const Variant& variant, Hinting hinting, size_t pass,
                                const Pass& scale, const LabelOutcome& l,
                                const std::vector<Row>& reference) {
  // The overflow is scaled to device pixels before overflows_px decides whether it counts; for
  // example, 0.2 at ratio 2 is checked as 0.4.
  const bool overflowing = l.overflow && overflows_px(*l.overflow * scale.pixel_ratio);
  // A label-pass is kept when its rows moved, a reused break overflowed, or it was too wide at the
  // reference. Otherwise a near miss is still written, but only to margins.
  const bool kept = l.differs || overflowing || l.too_wide_at_reference;
  if (!kept && !l.near_miss) return;
  // The lock is taken after the cheap filter, so label-passes with nothing to write never wait for
  // it.
  std::lock_guard lock(mutex_);
  // Margins, row spans and the move are written before the outcome row, all under this one lock.
  add_rows_and_margins(variant, hinting, pass, l, reference);
  if (!kept) return;
  sqlite3_stmt* row = insert_outcome_;
  sqlite3_bind_int64(row, 1, static_cast<sqlite3_int64>(pass));
  sqlite3_bind_int64(row, 2, &variant - kVariants.data());
  sqlite3_bind_int64(row, 3, hinting == Hinting::On ? 1 : 0);
  sqlite3_bind_int64(row, 4, static_cast<sqlite3_int64>(l.label));
  sqlite3_bind_int64(row, 5, l.differs ? 1 : 0);
  sqlite3_bind_int64(row, 6, static_cast<sqlite3_int64>(l.reference_rows));
  sqlite3_bind_int64(row, 7, static_cast<sqlite3_int64>(l.zoomed_rows));
  // With a reason, columns 8 to 12 hold the first differing row, counted from 1, and its margins;
  // without one, all five are NULL.
  if (l.reason) {
    const BreakReason& r = *l.reason;
    sqlite3_bind_int64(row, 8, static_cast<sqlite3_int64>(r.change.row + 1));
    bind_real(row, 9, finite(r.margins.room));
    bind_real(row, 10, finite(r.margins.shortfall));
    bind_real(row, 11, finite(r.drift));
    bind_real(row, 12, finite(r.limit_shift));
  } else {
    for (int column = 8; column <= 12; ++column) sqlite3_bind_null(row, column);
  }
  bind_real(row, 13, finite(l.max_drift));
  // The same scaling as the filter above. A label-pass that does not count as overflowing stores
  // NULL even when it has an overflow value.
  bind_real(row, 14, overflowing ? finite(*l.overflow * scale.pixel_ratio) : std::nullopt);
  sqlite3_bind_int64(row, 15, l.too_wide_at_reference ? 1 : 0);
  bind_real(row, 16, l.vertical_drift_px ? finite(*l.vertical_drift_px) : std::nullopt);
  if (sqlite3_step(row) != SQLITE_DONE) fail("cannot write an outcome");
  sqlite3_reset(row);
}

void ResultsDatabase::prepare_rows_and_margins() {
  insert_row_ = prepare(
      "INSERT INTO outcome_row_spans VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  insert_move_ = prepare("INSERT INTO moves VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  insert_margins_ = prepare("INSERT INTO margins VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
}

namespace {

// The first four columns of every per label-pass table.
void bind_label_pass(sqlite3_stmt* statement, const Variant& variant, Hinting hinting, size_t pass,
                     size_t label) {
  sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(pass));
  sqlite3_bind_int64(statement, 2, &variant - kVariants.data());
  sqlite3_bind_int64(statement, 3, hinting == Hinting::On ? 1 : 0);
  sqlite3_bind_int64(statement, 4, static_cast<sqlite3_int64>(label));
}

// Each row's first byte in `text`: the rows give back the text without its paragraphs' newlines.
// Empty when they do not.
std::vector<size_t> row_starts(std::string_view text, const std::vector<Row>& rows) {
  std::vector<size_t> starts;
  size_t offset = 0;
  for (const Row& row : rows) {
    // A row that is not the next slice of the text ends the search with an empty list, which the
    // caller treats as a mismatch. For example, text "ab\ncd" with rows "ab" and "cd" gives starts
    // 0 and 3.
    if (text.compare(offset, row.text.size(), row.text) != 0) return {};
    starts.push_back(offset);
    offset += row.text.size();
    // One newline after a row is skipped, because the rows do not hold the paragraph break.
    if (offset < text.size() && text[offset] == '\n') ++offset;
  }
  return starts;
}

void bind_row(sqlite3_stmt* statement, int column, const std::vector<Row>& rows,
              const std::vector<size_t>& starts, size_t r) {
  if (r < rows.size()) {
    sqlite3_bind_int64(statement, column, static_cast<sqlite3_int64>(starts[r]));
    sqlite3_bind_int64(statement, column + 1, static_cast<sqlite3_int64>(rows[r].text.size()));
    // Widths are whole 1/32 pt: stored as small integers, read back exactly by the view.
    sqlite3_bind_double(statement, column + 2, static_cast<double>(rows[r].width) * 32.0);
  } else {
    // Past the last row of the shorter layout, the start, length and width columns are all NULL.
    for (int c = column; c < column + 3; ++c) sqlite3_bind_null(statement, c);
  }
}

std::string_view kind_name(RowChange::Kind kind) {
  switch (kind) {
    case RowChange::Kind::WordsDown:
      return "down";
    case RowChange::Kind::WordsUp:
      return "up";
    case RowChange::Kind::TrailingSpace:
      return "space";
    // Other falls through to the return after the switch, and so does any value outside the enum.
    case RowChange::Kind::Other:
      break;
  }
  return "other";
}

}  // namespace

void ResultsDatabase::add_rows_and_margins(const Variant& variant, Hinting hinting, size_t pass,
                                           const LabelOutcome& l,
                                           const std::vector<Row>& reference) {
  const auto step = [&](sqlite3_stmt* statement, std::string_view what) {
    if (sqlite3_step(statement) != SQLITE_DONE) fail(what);
    sqlite3_reset(statement);
  };
  // A near miss is written whether or not the rows moved; add_label is the only caller, and it
  // calls here for kept or near-miss label-passes.
  if (l.near_miss) {
    bind_label_pass(insert_margins_, variant, hinting, pass, l.label);
    sqlite3_bind_int64(insert_margins_, 5, static_cast<sqlite3_int64>(l.near_miss->row + 1));
    sqlite3_bind_double(insert_margins_, 6, l.near_miss->margins.room);
    bind_real(insert_margins_, 7, finite(l.near_miss->margins.shortfall));
    step(insert_margins_, "cannot write a label's margins");
  }
  if (!l.differs) return;
  const std::string_view text = (*corpus_)[l.label].text;
  const std::vector<size_t> reference_starts = row_starts(text, reference);
  const std::vector<size_t> zoomed_starts = row_starts(text, l.zoomed);
  // Every row must be found in the label's text, or the byte spans would point at the wrong bytes;
  // a mismatch fails the whole run.
  if (reference_starts.size() != reference.size() || zoomed_starts.size() != l.zoomed.size()) {
    fail("a moved label's rows are not its text");
  }
  // Writes one row for each index up to the longer layout. For example, 2 reference rows and 3
  // zoomed rows give 3 rows, the third with NULL reference columns.
  for (size_t r = 0; r < std::max(reference.size(), l.zoomed.size()); ++r) {
    bind_label_pass(insert_row_, variant, hinting, pass, l.label);
    sqlite3_bind_int64(insert_row_, 5, static_cast<sqlite3_int64>(r + 1));
    bind_row(insert_row_, 6, reference, reference_starts, r);
    bind_row(insert_row_, 9, l.zoomed, zoomed_starts, r);
    step(insert_row_, "cannot write a moved label's rows");
  }
  // A moved label without a reason gets its row spans but no row in moves.
  if (!l.reason) return;
  const RowChange& change = l.reason->change;
  bind_label_pass(insert_move_, variant, hinting, pass, l.label);
  const std::string_view kind = kind_name(change.kind);
  sqlite3_bind_text(insert_move_, 5, kind.data(), static_cast<int>(kind.size()), SQLITE_STATIC);
  // Only words moving down or up have words to store. The SQLITE_STATIC binding reads change.moved
  // during the step below.
  if (change.kind == RowChange::Kind::WordsDown || change.kind == RowChange::Kind::WordsUp) {
    sqlite3_bind_text64(insert_move_, 6, change.moved.data(), change.moved.size(), SQLITE_STATIC,
                        SQLITE_UTF8);
  } else {
    sqlite3_bind_null(insert_move_, 6);
  }
  step(insert_move_, "cannot write a moved label's words");
}

void ResultsDatabase::add_missing(const std::vector<MissingInLabel>& missing) {
  std::lock_guard lock(mutex_);
  // Prepared on each call and recorded in statements_, so finish finalizes it; the pipeline calls
  // this once, after the jobs are measured.
  sqlite3_stmt* row = prepare("INSERT INTO missing_characters VALUES (?1, ?2, ?3)");
  for (const MissingInLabel& m : missing) {
    sqlite3_bind_int64(row, 1, static_cast<sqlite3_int64>(m.label));
    sqlite3_bind_int64(row, 2, static_cast<sqlite3_int64>(m.count));
    const std::string first = missing_code_points(m);
    // SQLITE_TRANSIENT makes SQLite copy the text at bind time, since `first` is a local rebuilt
    // on each iteration.
    sqlite3_bind_text64(row, 3, first.data(), first.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (sqlite3_step(row) != SQLITE_DONE) fail("cannot write a label's missing characters");
    sqlite3_reset(row);
  }
}

// Steps a statement that returns no rows, then resets it for the next use. Parameters stay bound
// until they are bound again.
void ResultsDatabase::step(sqlite3_stmt* statement, std::string_view what) {
  if (sqlite3_step(statement) != SQLITE_DONE) fail(what);
  sqlite3_reset(statement);
}

// A linear search by exact float equality: the Pass given must hold the same floats as an entry of
// passes_, because its index is the id.
int64_t ResultsDatabase::pass_id(const Pass& pass) const {
  const auto id = std::find_if(passes_.begin(), passes_.end(), [&](const Pass& q) {
    return q.zoom == pass.zoom && q.pixel_ratio == pass.pixel_ratio;
  });
  return id - passes_.begin();
}

// Must run before add_peer_label_pass and add_peer_agreement, which use the statements prepared
// here. Each call prepares fresh ones, and statements_ keeps the earlier ones for finalizing.
void ResultsDatabase::add_peer(size_t p, std::string_view name) {
  std::lock_guard lock(mutex_);
  sqlite3_stmt* peer = prepare("INSERT INTO peers VALUES (?1, ?2)");
  sqlite3_bind_int64(peer, 1, static_cast<sqlite3_int64>(p));
  sqlite3_bind_text(peer, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
  step(peer, "cannot write a peer");
  insert_peer_outcome_ = prepare("INSERT INTO peer_outcomes VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  insert_peer_row_ = prepare("INSERT INTO peer_rows VALUES (?1, ?2, ?3, ?4, ?5)");
  insert_peer_agreement_ = prepare("INSERT INTO peer_agreement VALUES (?1, ?2, ?3, ?4, ?5)");
}

void ResultsDatabase::add_peer_label_pass(size_t p, const Pass& pass, size_t label,
                                          const PeerLabelPass& result) {
  std::lock_guard lock(mutex_);
  // Peers report a Pass rather than its index, so the id is looked up.
  const int64_t pass_row = pass_id(pass);
  std::string rows;
  // Rows are joined with line feeds, none after the last; {"ab ", "cd"} gives "ab \ncd".
  for (size_t r = 0; r < result.rows.size(); ++r) (rows += r ? "\n" : "") += result.rows[r];
  sqlite3_stmt* outcome = insert_peer_outcome_;
  sqlite3_bind_int64(outcome, 1, static_cast<sqlite3_int64>(p));
  sqlite3_bind_int64(outcome, 2, pass_row);
  sqlite3_bind_int64(outcome, 3, static_cast<sqlite3_int64>(label));
  // SQLITE_STATIC is enough here, because `rows` outlives the step below.
  sqlite3_bind_text64(outcome, 4, rows.data(), rows.size(), SQLITE_STATIC, SQLITE_UTF8);
  sqlite3_bind_int64(outcome, 5, result.differs ? 1 : 0);
  bind_real(outcome, 6, finite(result.overflow_px));
  step(outcome, "cannot write a peer's outcome");
  sqlite3_stmt* row = insert_peer_row_;
  // One peer_rows row per row of the peer's re-wrap, numbered from 1, with the text exactly as the
  // peer cut it.
  for (size_t r = 0; r < result.rows.size(); ++r) {
    sqlite3_bind_int64(row, 1, static_cast<sqlite3_int64>(p));
    sqlite3_bind_int64(row, 2, pass_row);
    sqlite3_bind_int64(row, 3, static_cast<sqlite3_int64>(label));
    sqlite3_bind_int64(row, 4, static_cast<sqlite3_int64>(r + 1));
    const std::string& text = result.rows[r];
    sqlite3_bind_text64(row, 5, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    step(row, "cannot write a peer's row");
  }
}

void ResultsDatabase::add_peer_agreement(size_t p, const RunKey& ours, size_t label,
                                         std::optional<size_t> first_differing_row) {
  std::lock_guard lock(mutex_);
  sqlite3_stmt* agreement = insert_peer_agreement_;
  sqlite3_bind_int64(agreement, 1, static_cast<sqlite3_int64>(p));
  // The RunKey's variant points into kVariants, so the subtraction gives the same id the
  // constructor wrote.
  sqlite3_bind_int64(agreement, 2, ours.variant - kVariants.data());
  sqlite3_bind_int64(agreement, 3, ours.hinting == Hinting::On ? 1 : 0);
  sqlite3_bind_int64(agreement, 4, static_cast<sqlite3_int64>(label));
  if (first_differing_row) {
    // Stored counting from 1; an empty optional stores NULL, meaning the rows are the same.
    sqlite3_bind_int64(agreement, 5, static_cast<sqlite3_int64>(*first_differing_row + 1));
  } else {
    sqlite3_bind_null(agreement, 5);
  }
  step(agreement, "cannot write a peer's agreement");
}

void ResultsDatabase::add_peer_passes(size_t p, const PeerSummary& peer) {
  std::lock_guard lock(mutex_);
  // Called once for each peer after its passes are measured; a skipped ratio has no PeerPass and
  // so no row.
  sqlite3_stmt* row = prepare("INSERT INTO peer_passes VALUES (?1, ?2, ?3, ?4, ?5)");
  for (const PeerPass& pass : peer.passes) {
    sqlite3_bind_int64(row, 1, static_cast<sqlite3_int64>(p));
    sqlite3_bind_int64(row, 2, pass_id(pass.pass));
    sqlite3_bind_int64(row, 3, pass.wraps_differ);
    sqlite3_bind_int64(row, 4, pass.overflowing);
    // overflow_max_px is stored only when some label overflowed; otherwise NULL, whatever the
    // field holds.
    bind_real(row, 5,
              pass.overflowing ? std::optional<double>(pass.overflow_max_px) : std::nullopt);
    step(row, "cannot write a peer's pass");
  }
}

void ResultsDatabase::finish() {
  // Commits the single transaction the constructor began; everything the add methods wrote becomes
  // permanent only here.
  execute("COMMIT;");
  for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
  statements_.clear();
  // Closing fails while any statement is still unfinalized, which is why they are finalized first.
  // db_ is then set to null so the destructor does not close it again.
  if (sqlite3_close(db_) != SQLITE_OK) fail("cannot close the database");
  db_ = nullptr;
}

}  // namespace text_export_spike::explore
