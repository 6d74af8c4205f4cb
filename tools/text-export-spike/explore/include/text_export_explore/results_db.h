#pragma once

// results.sqlite: the whole run, machine-readable. A label's text is stored once; a label's
// outcome in a pass only where something happened to it (its breaks moved, a reused break
// overflowed, a row was too wide at the reference), its rows only where they moved, so a million
// labels stay within disk.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text_export_explore/measure.h"
#include "text_export_explore/peers.h"
#include "text_export_explore/summary.h"
#include "text_export_spike/label.h"
#include "text_export_spike/layouter.h"

struct sqlite3;
struct sqlite3_stmt;

namespace text_export_spike::explore {

// The schema, as the README shows it.
extern const std::string_view kResultsSchema;

class ResultsDatabase {
 public:
  // Creates the database at `path` (a new file: the report directory's staging) with its schema,
  // the variants, the passes (pixel ratio outer, zoom inner: the run's order) and the corpus, all
  // in one transaction that finish() commits. Failures throw OutputError naming `shown_name`.
  ResultsDatabase(const std::string& path, std::string shown_name, const std::vector<Label>& corpus,
                  const std::vector<Pass>& passes);
  ~ResultsDatabase();
  ResultsDatabase(const ResultsDatabase&) = delete;
  ResultsDatabase& operator=(const ResultsDatabase&) = delete;

  // Jobs call these side by side; the writes are serialised here.
  // One label of one pass of a variant and hinting mode (its reference rows beside it): an
  // outcome only when something happened to it, its rows when they moved, its margins at the
  // pass when it nearly moved.
  void add_label(const Variant& variant, Hinting hinting, size_t pass, const Pass& scale,
                 const LabelOutcome& label, const std::vector<Row>& reference);
  // The pass's totals, once it is done.
  void add_totals(const Variant& variant, Hinting hinting, size_t pass, const PassOutcome& outcome);

  // The labels holding characters no font has.
  void add_missing(const std::vector<MissingInLabel>& missing);
  // The peers, as they measure (before finish): the p-th peer of the run, then each label's
  // results as it hands them over, then its passes' totals.
  void add_peer(size_t p, std::string_view name);
  void add_peer_label_pass(size_t p, const Pass& pass, size_t label, const PeerLabelPass& result);
  void add_peer_agreement(size_t p, const RunKey& ours, size_t label,
                          std::optional<size_t> first_differing_row);
  void add_peer_passes(size_t p, const PeerSummary& peer);

  // The one commit.
  void finish();

 private:
  [[noreturn]] void fail(std::string_view what) const;
  sqlite3_stmt* prepare(std::string_view sql);
  void execute(std::string_view sql);
  void step(sqlite3_stmt* statement, std::string_view what);
  int64_t pass_id(const Pass& pass) const;  // its row in `passes`
  void prepare_rows_and_margins();
  void add_rows_and_margins(const Variant& variant, Hinting hinting, size_t pass,
                            const LabelOutcome& label, const std::vector<Row>& reference);

  std::string shown_;
  const std::vector<Label>* corpus_;  // the labels whose bytes the rows are ranges of
  std::vector<Pass> passes_;
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
  sqlite3_stmt* insert_total_ = nullptr;
  sqlite3_stmt* insert_outcome_ = nullptr;
  sqlite3_stmt* insert_peer_outcome_ = nullptr;
  sqlite3_stmt* insert_peer_row_ = nullptr;
  sqlite3_stmt* insert_peer_agreement_ = nullptr;
  sqlite3_stmt* insert_row_ = nullptr;
  sqlite3_stmt* insert_move_ = nullptr;
  sqlite3_stmt* insert_margins_ = nullptr;
  std::mutex mutex_;
};

}  // namespace text_export_spike::explore
