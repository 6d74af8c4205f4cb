// Hostile scene files through the whole program (a forked child running it on the file, real
// pipes): each gives the complete report or the path, a message and status 101, never a signal.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "text_export_spike/corpus.h"
#include "text_export_spike/driver.h"

namespace text_export_spike {
namespace {

namespace fs = std::filesystem;

// Writes the document in pieces so that the large ones never sit in the test's memory whole.
using Writer = std::function<void(std::ostream&)>;

struct Case {
  std::string name;
  Writer document;
  // Complete report with this many labels (0: any), or a failure whose message (after the path
  // and ": ") matches `failure`.
  size_t labels = 0;
  std::string failure;
};

const std::string kRect = R"({"min": {"x": 0, "y": 0}, "max": {"x": 100, "y": 20}})";
const std::string kFont12 = R"({"size": 12, "family": "Proportional"})";

std::string text_op(const std::string& json_text, const std::string& size = "12") {
  return R"({"Text": {"rect": )" + kRect + R"(, "anchor": ["Min", "Min"], "text": )" + json_text +
         R"(, "font": {"size": )" + size +
         R"(, "family": "Proportional"}, "color": [0, 0, 0, 255]}})";
}
std::string wrapped_op(const std::string& json_text, const std::string& size,
                       const std::string& width) {
  return R"({"TextWrapped": {"rect": )" + kRect + R"(, "anchor": ["Min", "Min"], "text": )" +
         json_text + R"(, "font": {"size": )" + size +
         R"(, "family": "Proportional"}, "color": [0, 0, 0, 255], "max_width": )" + width + "}}";
}
std::string circle_op() {
  return R"({"Circle": {"center": {"x": 1, "y": 2}, "radius": 3, "fill": [0, 0, 0, 0], )"
         R"("stroke": {"width": 1, "color": [9, 9, 9, 255]}}})";
}

Writer ops(std::vector<std::string> list) {
  return [list = std::move(list)](std::ostream& out) {
    out << '[';
    for (size_t i = 0; i < list.size(); ++i) out << (i ? ",\n" : "") << list[i];
    out << ']';
  };
}
Writer raw(std::string bytes) {
  return [bytes = std::move(bytes)](std::ostream& out) { out << bytes; };
}

Case report(std::string name, Writer document, size_t labels) {
  return Case{std::move(name), std::move(document), labels, ""};
}
Case failure(std::string name, Writer document, std::string message) {
  return Case{std::move(name), std::move(document), 0, std::move(message)};
}

std::vector<Case> cases() {
  std::vector<Case> all;
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  all.push_back(report("nesting of a million levels inside a skipped value",
                       ops({R"({"Text": {"comment": )" + deep + R"(, "rect": )" + kRect +
                            R"(, "anchor": ["Min", "Min"], "text": "deep", "font": )" + kFont12 +
                            R"(, "color": [0, 0, 0, 255]}})"}),
                       236));
  all.push_back(failure("a million unclosed levels inside a skipped value",
                        raw(R"([{"Text": {"comment": )" + std::string(1'000'000, '[')),
                        R"(EOF while parsing .* at line 1 column 1000023)"));
  all.push_back(report(
      "document of 200 MB",
      [](std::ostream& out) {
        out << '[' << text_op(R"("after the points")") << ",\n";
        const std::string point = R"({"x": 1234.5, "y": -678.25}, )";
        const std::string chunk = [&] {
          std::string c;
          for (int i = 0; i < 10'000; ++i) c += point;
          return c;
        }();
        for (int line = 0; line < 20; ++line) {
          out << R"({"Line": {"points": [)";
          for (size_t written = 0; written < 10'000'000; written += chunk.size()) {
            out << chunk;
          }
          out << R"({"x": 0, "y": 0}], "stroke": {"width": 1, "color": [0, 0, 0, 255]}}},)" << '\n';
        }
        out << circle_op() << ']';
      },
      236));
  all.push_back(report(
      "a million operations, a tenth of them text with 100 distinct labels",
      [](std::ostream& out) {
        out << '[';
        for (int i = 0; i < 1'000'000; ++i) {
          out << (i ? ",\n" : "")
              << (i % 10 == 0 ? text_op("\"tick " + std::to_string(i / 10 % 100) + "\"")
                              : circle_op());
        }
        out << ']';
      },
      335));
  all.push_back(failure("integer of 100,000 digits",
                        ops({wrapped_op(R"("x")", "12", "9" + std::string(99'999, '9'))}),
                        R"(number out of range at line 1 column \d+)"));
  all.push_back(report("fraction of 100,000 digits",
                       ops({wrapped_op(R"("x")", "12", "0." + std::string(99'998, '0') + "1")}),
                       236));
  all.push_back(report(
      "100,000 digits in a skipped value",
      ops({R"({"Circle": {"note": 1)" + std::string(99'999, '0') +
           R"(, "center": {"x": 1, "y": 2}, "radius": 3, "fill": [0, 0, 0, 0], "stroke": {"width": 1, "color": [0, 0, 0, 255]}}})"}),
      235));
  {
    std::string escaped = "\"";
    for (int c = 0; c < 0x20; ++c) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      escaped += buffer;
    }
    all.push_back(report("every control character, escaped", ops({text_op(escaped + "\"")}), 236));
  }
  for (int c = 0; c < 0x20; ++c) {
    all.push_back(failure("raw control character " + std::to_string(c),
                          ops({text_op(std::string("\"a") + static_cast<char>(c) + "b\"")}),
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
    all.push_back(failure(std::string("UTF-8: ") + name, ops({text_op("\"ok" + bytes + "\"")}),
                          R"(invalid UTF-8 at byte offset \d+)"));
  }
  all.push_back(failure("NUL byte outside a string", raw(std::string("[\0]", 3)),
                        R"(.* at line 1 column 2)"));
  all.push_back(
      report("sizes and widths at the edges",
             ops({text_op(R"("size 0")", "0"), text_op(R"("size -0")", "-0"),
                  text_op(R"("negative")", "-12"), text_op(R"("tiny")", "1e-45"),
                  text_op(R"("huge")", "3.4e38"), text_op(R"("beyond")", "1e39"),
                  wrapped_op(R"("width 0")", "12", "0"), wrapped_op(R"("width -0")", "12", "-0"),
                  wrapped_op(R"("negative width")", "12", "-50"),
                  wrapped_op(R"("tiny width")", "12", "1e-45"),
                  wrapped_op(R"("huge width")", "3.4e38", "3.4e38"),
                  wrapped_op(R"("width beyond")", "12", "1e39")}),
             247));
  all.push_back(report(
      "one label of 1 MB",
      [](std::ostream& out) {
        std::string text = "\"";
        while (text.size() < 1'000'000) text += "lorem ipsum dolor sit amet ";
        out << '[' << text_op(text + "\"") << ',' << wrapped_op(text + "\"", "12", "300") << ']';
      },
      237));
  return all;
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Adversarial : public testing::TestWithParam<Case> {};

TEST_P(Adversarial, ReportOrMessageNeverASignal) {
  const Case& c = GetParam();
  const fs::path path =
      fs::temp_directory_path() / ("adversarial_" + std::to_string(::getpid()) + ".json");
  {
    std::ofstream out(path, std::ios::binary);
    c.document(out);
    ASSERT_TRUE(out.good());
  }
  const std::string scene = path.string();
  const testing_support::ChildOutcome run = testing_support::run_in_child(
      [&] { return run_program([&] { return labels_from(scene); }); });
  const int status = run.status;
  const std::string& report = run.out;
  const std::string& message = run.err;
  const rusage& usage = run.usage;
  fs::remove(path);
  std::cout << "[ figures  ] " << c.name << ": peak " << usage.ru_maxrss / 1024 << " MB, "
            << static_cast<double>(usage.ru_utime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec) / 1e6
            << " s user\n";

  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status) << "\n" << message;
  if (c.failure.empty()) {
    EXPECT_EQ(WEXITSTATUS(status), 0) << message;
    EXPECT_EQ(message, "");
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 36);
    if (c.labels != 0) {
      EXPECT_TRUE(report.starts_with(std::to_string(c.labels) + " distinct labels, "))
          << report.substr(0, 80);
    }
  } else {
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
                           for (char ch : param.param.name)
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

}  // namespace
}  // namespace text_export_spike
