/*
 * Tests how a draw-list file becomes the front of the label corpus, and how reading that file
 * fails. labels_from is expected to put each distinct text operation first, in document order,
 * followed by the built-in labels (235 of them when nothing repeats). add_draw_list_labels must
 * leave the set and the corpus empty when it throws. A failed labels_from ends the process with
 * status 101 and "path: reason" on standard error. read_utf8_file and read_whole_file are checked
 * against a byte bound on regular files, on FIFOs fed by a thread, and on a FIFO that never ends
 * under an address-space limit.
 */
#include "text_export_spike/draw_list_labels.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "child_process.h"
#include "paint/testing/draw_list_writer.h"
#include "text_export_spike/corpus.h"
#include "text_export_spike/driver.h"
#include "text_export_spike/text_file.h"

namespace text_export_spike {
namespace {

namespace fs = std::filesystem;

class DrawListLabelsTest : public testing::Test {
 protected:
  void SetUp() override {
    // The name includes the process id and the test name, so parallel test processes and different
    // tests never share a directory; TearDown removes the directory with everything in it.
    dir_ =
        fs::temp_directory_path() / ("draw_list_labels_" + std::to_string(::getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& content) {
    const fs::path path = dir_ / name;
    // Binary mode writes the bytes unchanged, which the invalid UTF-8 case and the exact-size
    // cases rely on.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  fs::path dir_;
};

namespace paint = tamsel::paint;
using paint::DrawOp;
using paint::testing::Form;
using tamsel::geom::Align;

paint::Font proportional(float size) { return {size, paint::family::Proportional{}}; }

DrawOp text_op(const std::string& text, float size) {
  return paint::op::Text{
      {{0, 0}, {10, 10}}, {Align::Min, Align::Center}, text, proportional(size), {1, 2, 3, 255}};
}
DrawOp rotated_op(const std::string& text, float size) {
  return paint::op::RotatedText{
      {5, 6}, {Align::Max, Align::Max}, text, proportional(size), {0, 0, 0, 255}, 1.5f};
}
DrawOp wrapped_op(const std::string& text, float size, float max_width) {
  // This uses a named family rather than the proportional one; the expected labels hold only text,
  // wrap width and size, so the family plays no part in the comparisons below.
  const paint::Font inter{size, paint::family::Named{std::make_shared<const std::string>("Inter")}};
  return paint::op::TextWrapped{
      {{0, 0}, {1, 1}}, {Align::Min, Align::Min}, text, inter, {9, 9, 9, 9}, max_width};
}
DrawOp circle_op() { return paint::op::Circle{{1, 1}, 2, {0, 0, 0, 0}, {1, {0, 0, 0, 255}}}; }
std::string written(const DrawOp& op) { return paint::testing::write_draw_op(op, Form::Object); }

// The message add_draw_list_labels throws for `path`, checking that it added nothing; "" when it
// reads.
std::string failure_of(const std::string& path) {
  LabelKeySet set;
  std::vector<Label> corpus;
  try {
    add_draw_list_labels(path, set, corpus);
  } catch (const tamsel::base::Error& e) {
    // Both checks run before the message is returned, because a failed read must leave no partial
    // labels behind.
    EXPECT_TRUE(corpus.empty());
    EXPECT_TRUE(set.empty());
    return e.message();
  }
  return "";
}

TEST_F(DrawListLabelsTest, TextOperationsBecomeLabelsInDocumentOrderWithoutDuplicates) {
  const std::string row6 = std::string(BUILT_IN_LABELS[5].text);
  struct Case {
    const char* name;
    std::vector<DrawOp> ops;
    std::vector<Label> front;  // the draw-list labels at the front of the corpus
    size_t total;
  };
  // Every total starts from the 235 built-in labels, adds one per distinct draw-list label, and
  // subtracts one for any draw-list label equal to a built-in one. For example, "office affinity"
  // at 48 is itself built in, so 235 + 2 − 1 = 236; row 6 at width 63 is a point of its own sweep,
  // so 235 + 1 − 1 = 235.
  const std::vector<Case> cases = {
      {"empty array", {}, {}, 235},
      {"no text operations", {circle_op(), circle_op()}, {}, 235},
      {"Text and RotatedText with equal text and size",
       {text_op("Zürich", 12), rotated_op("Zürich", 12)},
       {{"Zürich", std::nullopt, 12}},
       236},
      {"Text and TextWrapped",
       {text_op("Αθήνα", 12), wrapped_op("Αθήνα", 12, 200)},
       {{"Αθήνα", std::nullopt, 12}, {"Αθήνα", 200.0f, 12}},
       237},
      {"widths 200 and 200.5",
       {wrapped_op("Москва", 12, 200), wrapped_op("Москва", 12, 200.5f)},
       {{"Москва", 200.0f, 12}, {"Москва", 200.5f, 12}},
       237},
      {"empty text kept, texts unchanged",
       {text_op("", 9), text_op("  padded  ", 9.5f)},
       {{"", std::nullopt, 9}, {"  padded  ", std::nullopt, 9.5f}},
       237},
      {"a built-in label stays at its draw-list position",
       {text_op("first", 10), text_op("office affinity", 48)},
       {{"first", std::nullopt, 10}, {"office affinity", std::nullopt, 48}},
       236},
      {"a sweep point taken by the draw list",
       {wrapped_op(row6, 12, 63)},
       {{row6, 63.0f, 12}},
       235},
  };
  for (const Case& c : cases) {
    // Each case runs with the draw list written in both forms, and both must give the same corpus.
    for (const Form form : {Form::Object, Form::Array}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(form == Form::Object ? "object form" : "array form");
      const std::string path = write("world.json", paint::testing::write_draw_list(c.ops, form));
      const std::vector<Label> corpus = labels_from(path);
      ASSERT_EQ(corpus.size(), c.total);
      for (size_t i = 0; i < c.front.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(corpus[i].text, c.front[i].text);
        EXPECT_EQ(corpus[i].wrap_width, c.front[i].wrap_width);
        EXPECT_EQ(corpus[i].font_size, c.front[i].font_size);
      }
      // The first built-in row directly follows the draw-list labels, so nothing else was inserted
      // between them.
      EXPECT_EQ(corpus[c.front.size()].text, BUILT_IN_LABELS[0].text);
    }
  }
}

TEST_F(DrawListLabelsTest, SweepSkipsAWidthTheDrawListAlreadyHas) {
  const std::string row6 = std::string(BUILT_IN_LABELS[5].text);
  const std::vector<Label> corpus = labels_from(
      write("w.json", paint::testing::write_draw_list({wrapped_op(row6, 12, 63)}, Form::Array)));
  size_t row6_labels = 0;
  for (const Label& label : corpus) row6_labels += label.text == row6;
  // The sweep holds 114 points from 60 to 399. Row 6 adds its own width 180 first, then the 112
  // points left after removing 180 and the draw list's 63, so 1 + 1 + 112 = 114.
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
      {"endless device", "/dev/zero", "not a regular file or a pipe"},
      {"terminal-like device", "/dev/null", "not a regular file or a pipe"},
      {"syntax error",
       write("syntax.json", "[\n" + written(circle_op()) + "\n" + written(circle_op()) + "]"),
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
    // Standard error holds exactly the path, a colon and a space, the same description failure_of
    // returned, and one newline.
    EXPECT_EQ(run.err, c.path + ": " + c.description + "\n");
  }
  if (::geteuid() != 0) {  // root reads whatever the mode bits say
    const std::string locked = write("locked.json", "[]");
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(failure_of(locked), "Permission denied");
  }
}

// A pipe is read as its writer produces it, within the same bound as a file.
TEST_F(DrawListLabelsTest, PipesAreReadWithinTheBound) {
  std::signal(SIGPIPE, SIG_IGN);  // the writer below outlives the reader that gives up
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The writer's open blocks until read_utf8_file opens the FIFO for reading. It then writes in
  // pieces of at most 4096 bytes and stops at the first failed write, which happens once the
  // reader gives up at the bound.
  const auto feed = [&](std::string text) {
    return std::thread([&fifo, text = std::move(text)] {
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      for (size_t at = 0; fd >= 0 && at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, std::min<size_t>(4096, text.size() - at));
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      if (fd >= 0) ::close(fd);
    });
  };
  struct Case {
    const char* name;
    std::string text;
    size_t bound;
    std::string expected;  // the text, or the message
  };
  const std::string scene = paint::testing::write_draw_list({text_op("piped", 12)}, Form::Array);
  std::string blocks;  // read in blocks of growing size, joined in order
  // Numbers and spaces are appended until the text reaches at least 300,000 bytes, so it spans
  // many reads and any lost or reordered block would change the result.
  for (int i = 0; blocks.size() < 300'000; ++i) blocks += std::to_string(i) + ' ';
  // The bound is inclusive: 1000 bytes come back whole, while 1001 bytes are refused with the
  // bound named in the message.
  const Case cases[] = {
      {"within the bound", scene, 1 << 20, scene},
      {"over several blocks", blocks, 1 << 20, blocks},
      {"exactly the bound", std::string(1000, ' '), 1000, std::string(1000, ' ')},
      {"one byte beyond", std::string(1001, ' '), 1000, "larger than 1000 bytes"},
      {"far beyond", std::string(1 << 20, ' '), 1000, "larger than 1000 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::thread writer = feed(c.text);
    std::string got;
    try {
      got = read_utf8_file(fifo, c.bound);
    } catch (const tamsel::base::Error& e) {
      got = e.message();
    }
    writer.join();  // a reader that gave up early leaves it a broken pipe
    EXPECT_EQ(got, c.expected);
  }
  // A regular file beyond the bound is refused by its size, before it is read.
  EXPECT_THROW(read_utf8_file(write("big.json", std::string(2000, ' ')), 1000),
               tamsel::base::Error);
}

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ASAN 1
#endif
#endif

// A pipe that never ends is refused at the bound, holding little more than the bound: under an
// address-space limit of the bound and a half beyond what the reader starts with, it still ends
// with the message rather than a failed allocation.
TEST_F(DrawListLabelsTest, AnEndlessPipeIsRefusedAtTheBoundWithinItsMemory) {
#ifdef UNDER_ASAN
  GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than any limit allows";
#else
  const std::string fifo = (dir_ / "endless").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // 96 MiB is 100663296 bytes, the number the message is expected to carry.
  constexpr size_t kBound = size_t{96} << 20;
  const auto outcome = testing_support::run_in_child([&] {
    // run_in_child restores the default SIGPIPE action before the body runs. Ignoring it again
    // turns the writer's write after the reader gives up into a failed write, instead of a signal
    // that kills the child.
    std::signal(SIGPIPE, SIG_IGN);
    // The writer allocates nothing: a thread's first allocation would reserve an arena of its own.
    static char chunk[1 << 16];
    std::fill(std::begin(chunk), std::end(chunk), ' ');
    const std::string path = fifo;
    std::thread([&path] {
      const int fd = ::open(path.c_str(), O_WRONLY);
      while (::write(fd, chunk, sizeof chunk) > 0) {
      }
    }).detach();
    // What the reader starts with, the writer's stack included.
    std::ifstream status("/proc/self/status");
    size_t vm_kib = 0;
    for (std::string line; std::getline(status, line);) {
      // substr(7) drops the "VmSize:" label; stoul skips the spaces and stops at " kB", leaving
      // the size in kibibytes.
      if (line.starts_with("VmSize:")) vm_kib = std::stoul(line.substr(7));
    }
    // The room beyond the starting size is one and a half bounds (144 MiB for the 96 MiB bound),
    // so a reader that held much more than the bound would hit bad_alloc.
    const rlim_t limit = vm_kib * 1024 + kBound + kBound / 2;
    const rlimit as{limit, limit};
    // Status 4 separates a failed set-up from 3 (bad_alloc), 5 (nothing thrown) and 0 (the
    // expected message).
    if (vm_kib == 0 || ::setrlimit(RLIMIT_AS, &as) != 0) return 4;
    try {
      read_whole_file(fifo, kBound);
    } catch (const tamsel::base::Error& e) {
      // No newline is added, so standard error must equal the message exactly.
      std::fprintf(stderr, "%s", e.message().c_str());
      return 0;
    } catch (const std::bad_alloc&) {
      return 3;
    }
    return 5;
  });
  EXPECT_EQ(outcome.exit_code(), 0) << "3: an allocation failed";
  EXPECT_EQ(outcome.err, "larger than " + std::to_string(kBound) + " bytes");
#endif
}

// The program on a broken scene: status 101, the message on standard error, nothing on standard
// output, with real pipes in a child process.
TEST_F(DrawListLabelsTest, ProgramStopsWith101AndWritesNothing) {
  const std::string op = written(text_op("a", 12));
  const std::string path = write("broken.json", "[" + op + ",]");
  const testing_support::ChildOutcome run =
      testing_support::run_in_child([&] { return run_program([&] { return labels_from(path); }); });
  const int status = run.status;
  const std::string& stdout_text = run.out;
  const std::string& stderr_text = run.err;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_EQ(stdout_text, "");
  // The column is the comma's. The '[' is column 1 and the operation fills columns 2 to op.size()
  // + 1, so a 20-byte operation puts the comma at column 22.
  EXPECT_EQ(stderr_text,
            path + ": trailing comma at line 1 column " + std::to_string(op.size() + 2) + "\n");
}

TEST(DrawListPath, IsTheSceneBesideThisToolWithItsDotDot) {
  const std::string path = DRAW_LIST_PATH;
  // The path must be absolute and must keep its ".." component as written, not resolved.
  EXPECT_TRUE(path.starts_with("/")) << path;
  EXPECT_TRUE(path.ends_with("/tools/text-export-spike/../tessellation-bench/drawlist_world.json"))
      << path;
}

}  // namespace
}  // namespace text_export_spike
