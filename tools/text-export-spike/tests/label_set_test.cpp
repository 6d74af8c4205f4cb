/*
 * Tests the built-in label rows and the wrap-width sweep, and how add_label and
 * add_built_in_labels fill a corpus through a LabelKeySet. Labels enter the corpus in the order
 * they are added, and a label whose key is already in the set adds nothing. As a result, labels
 * added before the built-ins keep their places and take the matching built-in entries out. A
 * wrapped built-in row gives its own width followed by each sweep width not yet present. LabelKey
 * compares text by bytes and both floats by bit pattern.
 */
#include "text_export_spike/label_set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace text_export_spike {
namespace {

// Rows are 1-based, so row_text(1) is BUILT_IN_LABELS[0]; at() throws for a row beyond the table.
std::string row_text(size_t row) { return std::string(BUILT_IN_LABELS.at(row - 1).text); }

TEST(BuiltInLabels, TextsAreExactToTheByte) {
  // These are lengths in bytes of the UTF-8 text, not in characters, one per row in table order.
  const size_t lengths[] = {29, 38, 38, 45, 37, 148, 139, 25, 15};
  for (size_t i = 0; i < BUILT_IN_LABELS.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(BUILT_IN_LABELS[i].text.size(), lengths[i]);
  }
  EXPECT_EQ(row_text(4),
            "\xC2\xB1"
            "5 V \xE2\x86\x92 3.3 V \xC2\xB7 10 \xC2\xB5"
            "F \xC2\xB7 47 k\xCE\xA9 \xC2\xB7 25 \xC2\xB0"
            "C");
  EXPECT_EQ(row_text(3), "Transfer function H(s) = K / (1 + s\xCF\x84)");
}

TEST(WrapWidthSweep, IsEveryThirdPointFrom60Below400) {
  // The sweep runs from 60 to 399 in steps of 3, giving (399 − 60) / 3 + 1 = 114 points.
  EXPECT_EQ(WRAP_WIDTH_SWEEP.front(), 60.0f);
  EXPECT_EQ(WRAP_WIDTH_SWEEP.back(), 399.0f);
  for (size_t i = 1; i < WRAP_WIDTH_SWEEP.size(); ++i) {
    EXPECT_EQ(WRAP_WIDTH_SWEEP[i] - WRAP_WIDTH_SWEEP[i - 1], 3.0f);
  }
}

TEST(Labels, BuiltInCorpusWithoutDrawListLabels) {
  LabelKeySet set;
  std::vector<Label> corpus;
  add_built_in_labels(set, corpus);

  ASSERT_EQ(corpus.size(), 235u);
  // Only rows 6 and 7 wrap. Each gives its own width plus the 113 other sweep points, so 2 × 114 =
  // 228, and the seven unwrapped rows bring the total to 235.
  EXPECT_EQ(std::count_if(corpus.begin(), corpus.end(), [](auto& l) { return l.wrap_width; }), 228);
  struct Expected {
    size_t position;
    size_t row;
    std::optional<float> wrap_width;
  };
  // Row 6 fills positions 5 to 118 and row 7 fills positions 119 to 232, 114 entries each, each
  // starting with the row's own width.
  const Expected cases[] = {
      {0, 1, {}},       {4, 5, {}},       {5, 6, 180.0f}, {6, 6, 60.0f}, {118, 6, 399.0f},
      {119, 7, 240.0f}, {232, 7, 399.0f}, {233, 8, {}},   {234, 9, {}},
  };
  for (const Expected& e : cases) {
    SCOPED_TRACE(e.position);
    const Label& label = corpus[e.position];
    EXPECT_EQ(label.text, row_text(e.row));
    EXPECT_EQ(label.font_size, BUILT_IN_LABELS[e.row - 1].font_size);
    EXPECT_EQ(label.wrap_width, e.wrap_width);
  }
  // Row 6's own width is not repeated by its sweep: 177 is followed by 183.
  EXPECT_EQ(corpus[5 + 40].wrap_width, 177.0f);
  EXPECT_EQ(corpus[5 + 41].wrap_width, 183.0f);
}

TEST(Labels, EarlierLabelKeepsItsPositionAndSkipsTheBuiltInOne) {
  LabelKeySet set;
  std::vector<Label> corpus;
  add_label(set, corpus, {"office affinity", std::nullopt, 48.0f});
  add_label(set, corpus, {row_text(6), 60.0f, 12.0f});
  // "office affinity" at size 48 and row 6 at width 60 are both built-in keys, so the built-ins
  // add two fewer labels and the total stays 235.
  add_built_in_labels(set, corpus);
  EXPECT_EQ(corpus.size(), 235u);
  EXPECT_EQ(corpus[0].text, "office affinity");
  EXPECT_EQ(corpus[1].wrap_width, 60.0f);
  // Row 6 now adds 180, then 63 onwards.
  EXPECT_EQ(corpus[2 + 5].wrap_width, 180.0f);
  EXPECT_EQ(corpus[2 + 6].wrap_width, 63.0f);
  // Row 9 is the built-in label taken by "office affinity", so row 8 ends the corpus.
  EXPECT_EQ(corpus.back().text, row_text(8));
}

TEST(LabelKey, EqualityIsByBytesAndBitPatterns) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    Label a, b;
    bool same;
  };
  // Keys compare by bit pattern: 0 and −0 differ even though they are equal as floats, and two
  // NaNs with the same bits are equal. Composed and decomposed forms of the same letter differ
  // because their bytes differ.
  const Case cases[] = {
      {"identical", {"Zürich", {}, 12.0f}, {"Zürich", {}, 12.0f}, true},
      {"tiny size difference", {"a", {}, 12.0f}, {"a", {}, 12.000001f}, false},
      {"zero and negative zero size", {"a", {}, 0.0f}, {"a", {}, -0.0f}, false},
      {"zero and negative zero width", {"a", 0.0f, 12.0f}, {"a", -0.0f, 12.0f}, false},
      {"absent and present width", {"a", {}, 12.0f}, {"a", 200.0f, 12.0f}, false},
      {"widths 200 and 200.5", {"a", 200.0f, 12.0f}, {"a", 200.5f, 12.0f}, false},
      {"sizes 12 and 13", {"a", 200.0f, 12.0f}, {"a", 200.0f, 13.0f}, false},
      {"letter case", {"Office", {}, 12.0f}, {"office", {}, 12.0f}, false},
      {"composed and decomposed", {"\xC3\xA9", {}, 12.0f}, {"e\xCC\x81", {}, 12.0f}, false},
      {"same NaN bits", {"a", nan, nan}, {"a", nan, nan}, true},
      {"empty texts", {"", {}, 9.0f}, {"", {}, 9.0f}, true},
      {"prefix", {"ab", {}, 9.0f}, {"a", {}, 9.0f}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LabelKey(c.a) == LabelKey(c.b), c.same);
    LabelKeySet set;
    std::vector<Label> corpus;
    add_label(set, corpus, c.a);
    add_label(set, corpus, c.b);
    // A second label with an equal key adds nothing to the corpus.
    EXPECT_EQ(corpus.size(), c.same ? 1u : 2u);
    EXPECT_EQ(corpus.front().text, c.a.text) << "the first addition stays first";
  }
}

}  // namespace
}  // namespace text_export_spike
