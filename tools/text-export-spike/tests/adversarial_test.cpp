// Hostile scene files through the whole program (a forked child running it on the file, real
// pipes): each gives the complete report or the path, a message and status 101, never a signal.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "paint/testing/draw_list_writer.h"
#include "text_export_spike/corpus.h"
#include "text_export_spike/driver.h"

namespace text_export_spike {
namespace {

namespace fs = std::filesystem;

// Writes the document in pieces so that the large ones never sit in the test's memory whole.
using Writer = std::function<void(std::ostream&)>;

// One scene file and the outcome the program must give for it.
struct Case {
  std::string name;
  Writer document;
  // Complete report with this many labels (0: any), or a failure whose message (after the path
  // and ": ") matches `failure`.
  size_t labels = 0;
  // Empty means a complete report is expected; otherwise it holds a regex for the message text.
  std::string failure;
};

namespace paint = tamsel::paint;
using paint::DrawOp;
using tamsel::geom::Align;

// Every text operation shares this rectangle, the top-left alignment and black; only the string,
// size and wrap width vary.
const tamsel::geom::Rect kRect{{0, 0}, {100, 20}};
const paint::Color kBlack{0, 0, 0, 255};

paint::Font proportional(float size) { return {size, paint::family::Proportional{}}; }

DrawOp text_op(std::string text, float size = 12) {
  return paint::op::Text{
      kRect, {Align::Min, Align::Min}, std::move(text), proportional(size), kBlack};
}
DrawOp wrapped_op(std::string text, float size, float width) {
  return paint::op::TextWrapped{
      kRect, {Align::Min, Align::Min}, std::move(text), proportional(size), kBlack, width};
}
// A shape with no text, so it adds no label.
DrawOp circle_op() { return paint::op::Circle{{1, 2}, 3, {0, 0, 0, 0}, {1, {9, 9, 9, 255}}}; }

// One element of a draw list, as the writer writes it.
std::string written(const DrawOp& op) {
  return paint::testing::write_draw_op(op, paint::testing::Form::Object);
}

// `op` written out with the one spelling `from` replaced by `to`: for what no writer writes, such
// as raw control characters in a string or numbers of 100,000 digits.
std::string respelled(const DrawOp& op, std::string_view from, std::string_view to) {
  std::string text = written(op);
  const size_t at = text.find(from);
  // Aborts unless `from` occurs exactly once, so a respelling can neither hit the wrong spot nor
  // silently change nothing.
  if (at == std::string::npos || text.find(from, at + 1) != std::string::npos) {
    std::fprintf(stderr, "`%.*s` is not written once\n", static_cast<int>(from.size()),
                 from.data());
    std::abort();
  }
  return text.replace(at, from.size(), to);
}

// `op` written out with an unknown field holding `value` in front of its own fields.
std::string with_unknown_field(const DrawOp& op, std::string_view value) {
  std::string text = written(op);
  // Searching from index 1 skips the outer object's brace and lands on the operation's own object,
  // so the unknown field comes first among its fields.
  return text.insert(text.find('{', 1) + 1, "\"comment\":" + std::string(value) + ",");
}

Writer raw(std::string bytes) {
  return [bytes = std::move(bytes)](std::ostream& out) { out << bytes; };
}
Writer ops(const std::vector<DrawOp>& list) {
  return raw(paint::testing::write_draw_list(list, paint::testing::Form::Object));
}
// Elements already written, some of them respelled.
Writer ops(std::vector<std::string> list) {
  return [list = std::move(list)](std::ostream& out) {
    out << '[';
    for (size_t i = 0; i < list.size(); ++i) out << (i ? ",\n" : "") << list[i];
    out << ']';
  };
}

Case report(std::string name, Writer document, size_t labels) {
  return Case{std::move(name), std::move(document), labels, ""};
}
Case failure(std::string name, Writer document, std::string message) {
  return Case{std::move(name), std::move(document), 0, std::move(message)};
}

std::vector<Case> cases() {
  constexpr float kTiny = std::numeric_limits<float>::denorm_min();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  std::vector<Case> all;
  // A million opening and a million closing brackets, balanced, placed where the parser must skip
  // them.
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  all.push_back(report("nesting of a million levels inside a skipped value",
                       ops({with_unknown_field(text_op("deep"), deep)}), 236));
  all.push_back(failure("a million unclosed levels inside a skipped value",
                        raw(R"([{"Text": {"comment": )" + std::string(1'000'000, '[')),
                        R"(EOF while parsing .* at line 1 column 1000023)"));
  all.push_back(report(
      "document of 200 MB",
      [](std::ostream& out) {
        // Twenty lines of 10 MB each, written from one operation.
        paint::op::Line line{std::vector<tamsel::geom::Pos2>(400'000, {1234.5f, -678.25f}),
                             {1, kBlack}};
        // 400,000 equal points plus one, written once and repeated twenty times, so only one copy
        // of the text is ever held.
        line.points.push_back({0, 0});
        const std::string line_text = written(line);
        // A text operation before the large lines and a circle after them mean the whole document
        // has to be parsed; 236 shows that the one label was kept.
        out << '[' << written(text_op("after the points")) << ",\n";
        for (int i = 0; i < 20; ++i) out << line_text << ",\n";
        out << written(circle_op()) << ']';
      },
      236));
  all.push_back(report(
      "a million operations, a tenth of them text with 100 distinct labels",
      [](std::ostream& out) {
        const std::string circle = written(circle_op());
        out << '[';
        for (int i = 0; i < 1'000'000; ++i) {
          // Every tenth operation is text, and its label cycles through i / 10 % 100: i = 10 and i
          // = 1010 both give tick 1. That leaves 100 distinct labels, and 235 + 100 = 335.
          out << (i ? ",\n" : "")
              << (i % 10 == 0 ? written(text_op("tick " + std::to_string(i / 10 % 100))) : circle);
        }
        out << ']';
      },
      335));
  all.push_back(
      failure("integer of 100,000 digits",
              ops({respelled(wrapped_op("x", 12, 12345.5f), "12345.5", std::string(100'000, '9'))}),
              R"(number out of range at line 1 column \d+)"));
  all.push_back(report("fraction of 100,000 digits",
                       ops({respelled(wrapped_op("x", 12, 12345.5f), "12345.5",
                                      "0." + std::string(99'998, '0') + "1")}),
                       236));
  all.push_back(report("100,000 digits in a skipped value",
                       ops({with_unknown_field(circle_op(), "1" + std::string(99'999, '0'))}),
                       235));
  {
    std::string controls;
    // Covers all 32 control characters, 0 to 31; the writer escapes them, so the document is
    // valid.
    for (char c = 0; c < 0x20; ++c) controls += c;
    all.push_back(report("every control character, escaped", ops({text_op(controls)}), 236));
  }
  for (int c = 0; c < 0x20; ++c) {
    all.push_back(failure(
        "raw control character " + std::to_string(c),
        ops({respelled(text_op("a_b"), "a_b", std::string("a") + static_cast<char>(c) + "b")}),
        R"(.* at line 1 column \d+)"));
  }
  const std::pair<const char*, std::string> bad_utf8[] = {
      {"overlong slash", "\xC0\xAF"},
      {"overlong three-byte", "\xE0\x80\xAF"},
      {"surrogate", "\xED\xA0\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"truncated at the end", "\xE2\x82"},
      {"lone continuation", "\x80"},
      {"byte FF", "\xFF"},
  };
  for (const auto& [name, bytes] : bad_utf8) {
    // Each named byte sequence is appended to the valid prefix "ok"; the message must give a byte
    // offset.
    all.push_back(failure(std::string("UTF-8: ") + name, ops({text_op("ok" + bytes)}),
                          R"(invalid UTF-8 at byte offset \d+)"));
  }
  // The explicit length keeps the NUL, where a C string would end; it sits in column 2.
  all.push_back(failure("NUL byte outside a string", raw(std::string("[\0]", 3)),
                        R"(.* at line 1 column 2)"));
  all.push_back(report(
      "sizes and widths at the edges",
      ops({text_op("size 0", 0), text_op("size -0", -0.0f), text_op("negative", -12),
           text_op("tiny", kTiny), text_op("huge", 3.4e38f), text_op("beyond", kInf),
           wrapped_op("width 0", 12, 0), wrapped_op("width -0", 12, -0.0f),
           wrapped_op("negative width", 12, -50), wrapped_op("tiny width", 12, kTiny),
           wrapped_op("huge width", 3.4e38f, 3.4e38f), wrapped_op("width beyond", 12, kInf)}),
      247));
  all.push_back(report(
      "one label of 1 MB",
      [](std::ostream& out) {
        std::string text;
        while (text.size() < 1'000'000) text += "lorem ipsum dolor sit amet ";
        out << paint::testing::write_draw_list({text_op(text), wrapped_op(text, 12, 300)},
                                               paint::testing::Form::Object);
      },
      237));
  // Shaped in pieces of 30 marks: linear time, where one run would take HarfBuzz seconds.
  all.push_back(report(
      "one label of 20,000 combining marks",
      [](std::ostream& out) {
        std::string text = "a";
        // U+0301 takes two bytes in UTF-8, so the label is 40,001 bytes long.
        for (int i = 0; i < 20'000; ++i) text += "\u0301";
        out << paint::testing::write_draw_list({text_op(text), wrapped_op(text, 12, 300)},
                                               paint::testing::Form::Object);
      },
      237));
  return all;
}

// gtest prints a parameter with this function, so failures show the case name rather than the
// document.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Adversarial : public testing::TestWithParam<Case> {};

TEST_P(Adversarial, ReportOrMessageNeverASignal) {
  const Case& c = GetParam();
  // The process id keeps separate test processes running at once from sharing one file.
  const fs::path path =
      fs::temp_directory_path() / ("adversarial_" + std::to_string(::getpid()) + ".json");
  {
    std::ofstream out(path, std::ios::binary);
    c.document(out);
    // A failed write would mean testing a truncated document, so the case stops here.
    ASSERT_TRUE(out.good());
  }
  const std::string scene = path.string();
  const testing_support::ChildOutcome run = testing_support::run_in_child(
      [&] { return run_program([&] { return labels_from(scene); }); });
  const int status = run.status;
  const std::string& report = run.out;
  const std::string& message = run.err;
  const rusage& usage = run.usage;
  // The file is removed before any assertion, since a failing assertion would return early and
  // leave it behind.
  fs::remove(path);
  // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives megabytes.
  std::cout << "[ figures  ] " << c.name << ": peak " << usage.ru_maxrss / 1024 << " MB, "
            << static_cast<double>(usage.ru_utime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec) / 1e6
            << " s user\n";

  // A signal fails the case at once; the exit code below means something only after a normal exit.
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status) << "\n" << message;
  if (c.failure.empty()) {
    EXPECT_EQ(WEXITSTATUS(status), 0) << message;
    EXPECT_EQ(message, "");
    // A complete report has exactly 36 lines.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 36);
    if (c.labels != 0) {
      EXPECT_TRUE(report.starts_with(std::to_string(c.labels) + " distinct labels, "))
          << report.substr(0, 80);
    }
  } else {
    // A reported failure exits with 101 and must leave stdout empty, with no partial report.
    EXPECT_EQ(WEXITSTATUS(status), 101);
    EXPECT_EQ(report, "");
    EXPECT_TRUE(std::regex_match(
        message, std::regex(std::regex_replace(path.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"),
                                               R"(\$&)") +
                            ": " + c.failure + "\n")))
        << message.substr(0, 300);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenes, Adversarial, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& param) {
                           std::string name;
                           // Test names must be identifiers, so each character that is not
                           // alphanumeric becomes an underscore: "document of 200 MB" becomes
                           // document_of_200_MB. The unsigned char cast keeps isalnum's argument
                           // in its valid range.
                           for (char ch : param.param.name)
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

}  // namespace
}  // namespace text_export_spike
