/*
 * Tests the label file reader: picking a format from a file's extension, reading CSV or JSON Lines
 * text into labels of text, font size and optional wrap width, and the one message each bad input
 * gives. Passing cases compare read_labels's result field by field through expect_labels. Failing
 * cases go through reading, which catches the LabelFileError and returns its message; the message
 * begins with the line on which reading stopped. The last test probes the record bound
 * kMaxLabelRecordBytes at exactly the bound and one to three bytes past it, for each CSV field
 * form and line end.
 */
#include "text_export_explore/label_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace text_export_spike::explore {
namespace {

using namespace std::string_literals;

const std::string kHeader = "text,font_size,wrap_width\n";

// Gives the error message, or "(read)" when the text reads cleanly, so a case that should fail but
// does not shows up as a plain mismatch instead of a missing exception; other exception types pass
// through.
std::string reading(std::string_view text, LabelFormat format) {
  try {
    read_labels(text, format);
  } catch (const LabelFileError& error) {
    return error.message();
  }
  return "(read)";
}

// The ASSERT ends the check on a size mismatch, so the loop never indexes past the shorter list.
void expect_labels(const std::vector<Label>& got, const std::vector<Label>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].text, want[i].text);
    EXPECT_EQ(got[i].font_size, want[i].font_size);
    EXPECT_EQ(got[i].wrap_width, want[i].wrap_width);
  }
}

// The extension match ignores case, as "STRINGS.CSV" shows; ".json" is not a label format, and
// neither a bare "csv" with no dot nor "-" has one.
TEST(LabelFile, FormatComesFromTheExtension) {
  EXPECT_EQ(label_format_of("a/strings.csv"), LabelFormat::Csv);
  EXPECT_EQ(label_format_of("STRINGS.CSV"), LabelFormat::Csv);
  EXPECT_EQ(label_format_of("strings.jsonl"), LabelFormat::JsonLines);
  EXPECT_EQ(label_format_of("strings.ndjson"), LabelFormat::JsonLines);
  EXPECT_EQ(label_format_of("strings.json"), std::nullopt);
  EXPECT_EQ(label_format_of("csv"), std::nullopt);
  EXPECT_EQ(label_format_of("-"), std::nullopt);
}

// The input opens with a UTF-8 byte order mark and a CRLF header. It has a blank line that yields
// no label, quoted fields holding a comma, doubled quotes and a newline, an empty wrap width,
// "1e1" as a size, and a last record with no line end.
TEST(LabelFile, CsvFollowsRfc4180) {
  const std::string text =
      "\xEF\xBB\xBF"
      "text,font_size,wrap_width\r\n"
      "plain,14,120\r\n"
      "\"comma, and \"\"quotes\"\"\",12.5,\n"
      "\n"
      "\"two\nlines\",1e1,3.25\n"
      "\"\",9,60\n"
      "\xCE\x91\xCE\xB8\xCE\xB7\xCE\xBD\xCE\xB1 \xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 "
      "\xE6\x9D\xB1\xE4\xBA\xAC,16,80";
  // Label's initialiser order is text, wrap width, font size, the reverse of the file's columns,
  // so the row "plain,14,120" is {"plain", 120, 14}.
  expect_labels(read_labels(text, LabelFormat::Csv),
                {{"plain", 120.0f, 14.0f},
                 {"comma, and \"quotes\"", std::nullopt, 12.5f},
                 {"two\nlines", 3.25f, 10.0f},
                 {"", 60.0f, 9.0f},
                 {"\xCE\x91\xCE\xB8\xCE\xB7\xCE\xBD\xCE\xB1 "
                  "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 \xE6\x9D\xB1\xE4\xBA\xAC",
                  80.0f, 16.0f}});
  // A header alone gives no labels, and the header's names may be quoted.
  EXPECT_TRUE(read_labels(kHeader, LabelFormat::Csv).empty());
  EXPECT_TRUE(read_labels("\"text\",\"font_size\",\"wrap_width\"", LabelFormat::Csv).empty());
}

// Blank lines and leading spaces are skipped, unknown fields such as "note" with nested values are
// ignored, and fields may come in any order; a null or absent wrap_width both give nullopt.
TEST(LabelFile, JsonLinesTakeOneObjectALine) {
  const std::string text =
      "{\"text\": \"plain\", \"font_size\": 14, \"wrap_width\": 120}\r\n"
      "\n"
      "  {\"wrap_width\": null, \"note\": [1, {\"x\": 2}], \"font_size\": 12.5, \"text\": "
      "\"tab\\tand \\\"quotes\\\", \\u00e9\"}\n"
      "{\"text\": \"no width\", \"font_size\": 1e1}";
  expect_labels(read_labels(text, LabelFormat::JsonLines),
                {{"plain", 120.0f, 14.0f},
                 {"tab\tand \"quotes\", \xC3\xA9", std::nullopt, 12.5f},
                 {"no width", std::nullopt, 10.0f}});
  // An empty JSON Lines file holds no labels, while an empty CSV file fails for want of a header.
  EXPECT_TRUE(read_labels("", LabelFormat::JsonLines).empty());
}

// Each bad line stops the read with its line and why; lines before it are fine.
TEST(LabelFile, EveryBadLineIsNamed) {
  // This is exactly the bound, so any byte added to a record built from it exceeds it.
  const std::string huge(kMaxLabelRecordBytes, 'x');
  struct Case {
    const char* name;
    LabelFormat format;
    std::string text;
    std::string message;
  };
  const auto csv = [&](std::string rows) { return kHeader + "ok,12,\n" + rows; };
  const auto jsonl = [](std::string rows) {
    return "{\"text\": \"ok\", \"font_size\": 12}\n" + rows;
  };
  const Case cases[] = {
      {"empty file", LabelFormat::Csv, "", "1: no header line text,font_size,wrap_width"},
      {"other header", LabelFormat::Csv, "\ntext,size,width\n",
       "2: the header must be text,font_size,wrap_width"},
      {"header of two", LabelFormat::Csv, "text,font_size\n",
       "1: the header must be text,font_size,wrap_width"},
      {"missing font_size", LabelFormat::Csv, csv("alone\n"), "3: missing field font_size"},
      {"missing wrap_width", LabelFormat::Csv, csv("a,12\n"), "3: missing field wrap_width"},
      {"four fields", LabelFormat::Csv, csv("a,12,3,4\n"), "3: 4 fields, not 3"},
      {"empty size", LabelFormat::Csv, csv("a,,3\n"), "3: font_size is empty"},
      {"size not a number", LabelFormat::Csv, csv("a,12pt,\n"),
       "3: font_size '12pt' is not a number"},
      {"size with a space", LabelFormat::Csv, csv("a, 12,\n"),
       "3: font_size ' 12' is not a number"},
      {"size NaN", LabelFormat::Csv, csv("a,nan,\n"), "3: font_size 'nan' is not finite"},
      {"size infinite", LabelFormat::Csv, csv("a,inf,\n"), "3: font_size 'inf' is not finite"},
      {"size zero", LabelFormat::Csv, csv("a,0,\n"), "3: font_size '0' is not positive"},
      {"size negative zero", LabelFormat::Csv, csv("a,-0,\n"), "3: font_size '-0' is not positive"},
      {"size negative", LabelFormat::Csv, csv("a,-3,\n"), "3: font_size '-3' is not positive"},
      {"size beyond a float", LabelFormat::Csv, csv("a,1e39,\n"),
       "3: font_size '1e39' is out of range"},
      {"size beyond a double", LabelFormat::Csv, csv("a,1e999,\n"),
       "3: font_size '1e999' is out of range"},
      {"width not a number", LabelFormat::Csv, csv("a,12,wide\n"),
       "3: wrap_width 'wide' is not a number"},
      {"width negative", LabelFormat::Csv, csv("a,12,-80\n"),
       "3: wrap_width '-80' is not positive"},
      {"long value shortened", LabelFormat::Csv, csv("a,12," + std::string(40, '7') + "x\n"),
       "3: wrap_width '" + std::string(32, '7') + "...' is not a number"},
      {"invalid UTF-8", LabelFormat::Csv, csv("ab\xC3\x28,12,\n"), "3: invalid UTF-8 at byte 3"},
      {"invalid UTF-8 on a later line of a record", LabelFormat::Csv,
       csv("\"one\ntwo \xFF\",12,\n"), "4: invalid UTF-8 at byte 5"},
      {"unterminated quote", LabelFormat::Csv, csv("\"never closed,12,\nmore,12,\n"),
       "3: unterminated quote"},
      {"text after a closing quote", LabelFormat::Csv, csv("\"a\"b,12,\n"),
       "3: text after a closing quote"},
      {"quote in an unquoted field", LabelFormat::Csv, csv("a\"b,12,\n"),
       "3: quote inside an unquoted field"},
      {"lone carriage return", LabelFormat::Csv, csv("a\rb,12,\n"),
       "3: carriage return inside an unquoted field"},
      {"a record of over a megabyte", LabelFormat::Csv, csv(huge + "x,12,\n"),
       "3: record longer than 1048576 bytes"},
      {"an unterminated quote over a megabyte", LabelFormat::Csv, csv("\"" + huge + ",12,\n"),
       "3: record longer than 1048576 bytes (an unterminated quote?)"},
      {"not an object", LabelFormat::JsonLines, jsonl("[\"a\", 12]\n"), "2: not a JSON object"},
      {"missing text", LabelFormat::JsonLines, jsonl("{\"font_size\": 12}\n"),
       "2: missing field text"},
      {"missing font_size", LabelFormat::JsonLines, jsonl("{\"text\": \"a\"}\n"),
       "2: missing field font_size"},
      {"text not a string", LabelFormat::JsonLines, jsonl("{\"text\": 5, \"font_size\": 12}\n"),
       "2: text is not a string"},
      {"size a string", LabelFormat::JsonLines, jsonl("{\"text\": \"a\", \"font_size\": \"12\"}\n"),
       "2: font_size is not a number"},
      {"size null", LabelFormat::JsonLines, jsonl("{\"text\": \"a\", \"font_size\": null}\n"),
       "2: font_size is not a number"},
      {"width a string", LabelFormat::JsonLines,
       jsonl("{\"text\": \"a\", \"font_size\": 12, \"wrap_width\": \"80\"}\n"),
       "2: wrap_width is not a number or null"},
      {"size zero", LabelFormat::JsonLines, jsonl("{\"text\": \"a\", \"font_size\": 0}\n"),
       "2: font_size '0' is not positive"},
      {"width negative", LabelFormat::JsonLines,
       jsonl("{\"text\": \"a\", \"font_size\": 12, \"wrap_width\": -1.5}\n"),
       "2: wrap_width '-1.5' is not positive"},
      {"size beyond a float", LabelFormat::JsonLines,
       jsonl("{\"text\": \"a\", \"font_size\": 1e39}\n"), "2: font_size '1e+39' is out of range"},
      {"size beyond a double", LabelFormat::JsonLines,
       jsonl("{\"text\": \"a\", \"font_size\": 1e999}\n"), "2: number out of range at column 28"},
      {"duplicate field", LabelFormat::JsonLines,
       jsonl("{\"text\": \"a\", \"font_size\": 12, \"text\": \"b\"}\n"), "2: duplicate field text"},
      {"two objects", LabelFormat::JsonLines, jsonl("{\"text\": \"a\", \"font_size\": 12} {}\n"),
       "2: more after the object"},
      {"size NaN", LabelFormat::JsonLines, jsonl("{\"text\": \"a\", \"font_size\": NaN}\n"),
       "2: font_size is not a number"},
      {"unterminated string", LabelFormat::JsonLines, jsonl("{\"text\": \"abc\n"),
       "2: EOF while parsing a string at column 14"},
      {"a quote missing", LabelFormat::JsonLines, jsonl("{\"text\": \"a, \"font_size\": 12\n"),
       "2: expected `,` or `}` at column 15"},
      {"invalid UTF-8", LabelFormat::JsonLines,
       jsonl("{\"text\": \"\xE2\x82\", \"font_size\": 12}\n"), "2: invalid UTF-8 at byte 11"},
      {"a line of over a megabyte", LabelFormat::JsonLines,
       jsonl("{\"text\": \"" + huge + "\", \"font_size\": 12}\n"),
       "2: line longer than 1048576 bytes"},
  };
  // Each case's message must match whole, line number included.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reading(c.text, c.format), c.message);
  }
}

// A record of exactly kMaxLabelRecordBytes bytes is read, and one of one, two or three bytes more
// is refused.
TEST(LabelFile, RecordsUpToTheBoundAreReadAndOneByteMoreIsNot) {
  // The record's own bytes: the text, its separators and the numbers, without the line end. The
  // last byte of each form is another step of the reader: a digit, a separator, a closing quote.
  using Record = std::string (*)(size_t);
  // Each form builds a record of exactly n bytes: for example "doubled quote" is 1 opening quote,
  // n - 9 letters, 3 quotes and ",12,9", so 1 + (n - 9) + 3 + 5 = n.
  const std::pair<const char*, Record> forms[] = {
      {"unquoted", [](size_t n) { return std::string(n - 5, 'y') + ",12,9"; }},
      {"quoted text", [](size_t n) { return '"' + std::string(n - 6, 'y') + "\",12,"; }},
      {"quoted width", [](size_t n) { return std::string(n - 7, 'y') + ",12,\"9\""; }},
      {"doubled quote", [](size_t n) { return '"' + std::string(n - 9, 'y') + "\"\"\",12,9"; }},
  };
  for (const auto& [name, record] : forms) {
    // The line end is not counted against the bound, and a record that ends the file with no line
    // end is held to the same bound.
    for (const char* end : {"\n", "\r\n", ""}) {
      SCOPED_TRACE(std::string(name) + (*end ? " with a line end" : " at the end of the file"));
      // Guards each form's arithmetic, so the fit case really sits at the bound.
      const std::string fits = record(kMaxLabelRecordBytes);
      ASSERT_EQ(fits.size(), kMaxLabelRecordBytes);
      EXPECT_EQ(read_labels(kHeader + fits + end, LabelFormat::Csv).size(), 1u);
      for (size_t over : {1, 2, 3}) {
        SCOPED_TRACE(over);
        EXPECT_EQ(reading(kHeader + record(kMaxLabelRecordBytes + over) + end, LabelFormat::Csv),
                  "2: record longer than 1048576 bytes");
      }
    }
  }
}

}  // namespace
}  // namespace text_export_spike::explore
