#include "text_export_spike/draw_list_labels.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "child_process.h"
#include "text_export_spike/corpus.h"
#include "text_export_spike/driver.h"

namespace text_export_spike {
namespace {

namespace fs = std::filesystem;

class DrawListLabelsTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("draw_list_labels_" + std::to_string(::getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& content) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  fs::path dir_;
};

std::string font(double size) {
  return R"({"size": )" + std::to_string(size) + R"(, "family": "Proportional"})";
}
std::string text_op(const std::string& text, double size) {
  return R"({"Text": {"rect": {"min": {"x": 0, "y": 0}, "max": {"x": 10, "y": 10}}, )"
         R"("anchor": ["Min", "Center"], "text": ")" +
         text + R"(", "font": )" + font(size) + R"(, "color": [1, 2, 3, 255]}})";
}
std::string rotated_op(const std::string& text, double size) {
  return R"({"RotatedText": {"pos": {"x": 5, "y": 6}, "anchor": ["Max", "Max"], "text": ")" + text +
         R"(", "font": )" + font(size) + R"(, "color": [0, 0, 0, 255], "angle": 1.5}})";
}
std::string wrapped_op(const std::string& text, double size, const std::string& max_width) {
  // Array form, as a different writer might produce it.
  return R"({"TextWrapped": [{"min": {"x": 0, "y": 0}, "max": {"x": 1, "y": 1}}, ["Min", "Min"], ")" +
         text + R"(", [)" + std::to_string(size) + R"(, {"Named": "Inter"}], [9, 9, 9, 9], )" +
         max_width + "]}";
}
std::string circle_op() {
  return R"({"Circle": {"center": {"x": 1, "y": 1}, "radius": 2, "fill": [0, 0, 0, 0], )"
         R"("stroke": {"width": 1, "color": [0, 0, 0, 255]}}})";
}
// The message add_draw_list_labels throws for `path`, checking that it added nothing; "" when it
// reads.
std::string failure_of(const std::string& path) {
  LabelKeySet set;
  std::vector<Label> corpus;
  try {
    add_draw_list_labels(path, set, corpus);
  } catch (const tamsel::base::Error& e) {
    EXPECT_TRUE(corpus.empty());
    EXPECT_TRUE(set.empty());
    return e.message();
  }
  return "";
}
std::string document(const std::vector<std::string>& ops) {
  std::string text = "[\n";
  for (size_t i = 0; i < ops.size(); ++i) text.append(i ? ",\n" : "").append(ops[i]);
  return text.append("\n]\n");
}

TEST_F(DrawListLabelsTest, TextOperationsBecomeLabelsInDocumentOrderWithoutDuplicates) {
  const std::string row6 = std::string(BUILT_IN_LABELS[5].text);
  struct Case {
    const char* name;
    std::vector<std::string> ops;
    std::vector<Label> front;  // the draw-list labels at the front of the corpus
    size_t total;
  };
  const std::vector<Case> cases = {
      {"empty array", {}, {}, 235},
      {"no text operations", {circle_op(), circle_op()}, {}, 235},
      {"Text and RotatedText with equal text and size",
       {text_op("Zürich", 12), rotated_op("Zürich", 12)},
       {{"Zürich", std::nullopt, 12}},
       236},
      {"Text and TextWrapped",
       {text_op("Αθήνα", 12), wrapped_op("Αθήνα", 12, "200")},
       {{"Αθήνα", std::nullopt, 12}, {"Αθήνα", 200.0f, 12}},
       237},
      {"widths 200 and 200.5",
       {wrapped_op("Москва", 12, "200"), wrapped_op("Москва", 12, "200.5")},
       {{"Москва", 200.0f, 12}, {"Москва", 200.5f, 12}},
       237},
      {"empty text kept, texts unchanged",
       {text_op("", 9), text_op("  padded  ", 9.5)},
       {{"", std::nullopt, 9}, {"  padded  ", std::nullopt, 9.5f}},
       237},
      {"a built-in label stays at its draw-list position",
       {text_op("first", 10), text_op("office affinity", 48)},
       {{"first", std::nullopt, 10}, {"office affinity", std::nullopt, 48}},
       236},
      {"a sweep point taken by the draw list",
       {wrapped_op(row6, 12, "63")},
       {{row6, 63.0f, 12}},
       235},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Label> corpus = labels_from(write("world.json", document(c.ops)));
    ASSERT_EQ(corpus.size(), c.total);
    for (size_t i = 0; i < c.front.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(corpus[i].text, c.front[i].text);
      EXPECT_EQ(corpus[i].wrap_width, c.front[i].wrap_width);
      EXPECT_EQ(corpus[i].font_size, c.front[i].font_size);
    }
    EXPECT_EQ(corpus[c.front.size()].text, BUILT_IN_LABELS[0].text);
  }
}

TEST_F(DrawListLabelsTest, SweepSkipsAWidthTheDrawListAlreadyHas) {
  const std::string row6 = std::string(BUILT_IN_LABELS[5].text);
  const std::vector<Label> corpus =
      labels_from(write("w.json", document({wrapped_op(row6, 12, "63")})));
  size_t row6_labels = 0;
  for (const Label& label : corpus) row6_labels += label.text == row6;
  EXPECT_EQ(row6_labels, 114u) << "113 from the sweep plus the draw list's own";
}

TEST_F(DrawListLabelsTest, FailuresNameThePathAndTheReason) {
  const std::string directory = (dir_ / "a_directory").string();
  fs::create_directory(directory);
  struct Case {
    const char* name;
    std::string path;
    std::string description;
  };
  const std::vector<Case> cases = {
      {"missing file", (dir_ / "missing.json").string(), "No such file or directory"},
      {"directory", directory, "Is a directory"},
      {"invalid UTF-8", write("latin1.json", "[{\"Text\": \"Z\xFCrich\"}]"),
       "invalid UTF-8 at byte offset 12"},
      {"object document", write("object.json", "{}"),
       "invalid type: map, expected a sequence at line 1 column 1"},
      {"number document", write("number.json", " 42"),
       "invalid type: integer `42`, expected a sequence at line 1 column 2"},
      {"empty file", write("empty.json", ""), "EOF while parsing a value at line 1 column 1"},
      {"syntax error", write("syntax.json", "[\n" + circle_op() + "\n" + circle_op() + "]"),
       "expected `,` or `]` at line 3 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_of(c.path), c.description);
    // The corpus is where the path is added and the program stops.
    const testing_support::ChildOutcome run = testing_support::run_in_child([&] {
      labels_from(c.path);
      return 0;
    });
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 101);
    EXPECT_EQ(run.err, c.path + ": " + c.description + "\n");
  }
  if (::geteuid() != 0) {  // root reads whatever the mode bits say
    const std::string locked = write("locked.json", "[]");
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(failure_of(locked), "Permission denied");
  }
}

// The program on a broken scene: status 101, the message on standard error, nothing on standard
// output, with real pipes in a child process.
TEST_F(DrawListLabelsTest, ProgramStopsWith101AndWritesNothing) {
  const std::string path =
      write("broken.json", std::string("[").append(text_op("a", 12)).append(",]"));
  const testing_support::ChildOutcome run =
      testing_support::run_in_child([&] { return run_program([&] { return labels_from(path); }); });
  const int status = run.status;
  const std::string& stdout_text = run.out;
  const std::string& stderr_text = run.err;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_EQ(stdout_text, "");
  EXPECT_EQ(stderr_text, path + ": trailing comma at line 1 column 196\n");
}

TEST(DrawListPath, IsTheSceneBesideThisToolWithItsDotDot) {
  const std::string path = DRAW_LIST_PATH;
  EXPECT_TRUE(path.starts_with("/")) << path;
  EXPECT_TRUE(path.ends_with("/tools/text-export-spike/../tessellation-bench/drawlist_world.json"))
      << path;
}

}  // namespace
}  // namespace text_export_spike
