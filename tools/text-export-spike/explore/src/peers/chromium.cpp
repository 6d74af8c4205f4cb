// A browser engine as a receiving page lays text out: Debian's chromium, headless, as a child
// process. One start per pixel ratio: a generated page loads our fonts by @font-face from files
// of the run, lays every label out, reads its rows from character rectangles and writes the
// results into the DOM, which --dump-dom prints.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common.h"
#include "text_export_explore/interruption.h"
#include "text_export_explore/output.h"
#include "text_export_explore/peers.h"

namespace text_export_spike::explore {
namespace {

[[noreturn]] void cannot_measure(const std::string& why) { throw OutputError("chromium: " + why); }

// A JavaScript string literal that is safe inside a <script> element: everything but plain ASCII
// letters, digits and spaces as \u escapes (UTF-16, as JavaScript strings are).
void append_js_string(std::string& out, std::string_view text) {
  out += '"';
  detail::for_each_char(text, [&](char32_t c) {
    const auto unit = [&](unsigned u) {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", u & 0xFFFFu);
      out += buffer;
    };
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ') {
      out += static_cast<char>(c);
    } else if (c >= 0x10000) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(static_cast<unsigned>(c));
    }
  });
  out += '"';
}

// CSS pixels: the page's lengths before the device scale factor.
void append_number(std::string& out, double value) {
  out += detail::fixed(std::isfinite(value) ? std::clamp(value, 0.0, 1e6) : 0.0, 9);
}

// The page's head: one @font-face per font of the chain (T1Peer0, T1Peer1, …), named in its order
// wherever text is laid out.
std::string page_start(const std::vector<LayouterFont>& chain) {
  std::string html = "<!doctype html>\n<html><head><meta charset=\"utf-8\"><style>\n";
  std::string families;
  for (size_t i = 0; i < chain.size(); ++i) {
    const std::string family = "T1Peer" + std::to_string(i);
    const bool cff =
        chain[i].bytes.size() >= 4 && std::memcmp(chain[i].bytes.data(), "OTTO", 4) == 0;
    html += "@font-face{font-family:" + family + ";src:url(font" + std::to_string(i) +
            ") format(\"" + (cff ? "opentype" : "truetype") + "\")}\n";
    families += (i ? "," : "") + family;
  }
  html += "body{margin:0;font-family:" + families + "}\n";
  html += ".w{position:absolute;left:0;top:0;font-family:" + families +
          ";white-space:pre-wrap;overflow-wrap:anywhere;line-height:normal}\n";
  html += ".l{position:absolute;left:0;top:0;font-family:" + families + ";white-space:pre}\n";
  return html + "</style></head><body><pre id=\"out\">T1PEER-UNFINISHED</pre><script>\n";
}

// Rows from character rectangles: a row starts at a character whose box starts below the row's
// top by more than half the font size; a line feed ends one (it has no box of its own). Tops only
// grow along a paragraph, so each row's end is found by bisection: a few rectangles per row, not
// one per character. Rows are given as code point ranges of the text.
constexpr const char* kScript = R"(
async function main() {
  const out = document.getElementById('out');
  // Every face loaded now, each on its own: a fallback face would otherwise be fetched only when
  // a character needs it, and one that cannot load would go unnoticed.
  const faces = [];
  document.fonts.forEach(f => {
    const m = /^T1Peer([0-9]+)$/.exec(f.family.replace(/"/g, ''));
    if (m) faces[Number(m[1])] = f;
  });
  await Promise.all(faces.map(f => f && f.load().catch(() => {})));
  const status = [];
  for (let i = 0; i < D.fonts; ++i) status.push(i + ':' + (faces[i] ? faces[i].status : 'missing'));
  if (status.some(s => !s.endsWith(':loaded'))) {
    out.textContent = 'T1PEER-BEGIN\nFONT-NOT-LOADED ' + status.join(' ') + '\nT1PEER-END';
    return;
  }
  const lines = ['T1PEER-BEGIN', 'FONT-LOADED'];
  const range = document.createRange();
  for (let z = 0; z < D.zooms.length; ++z) {
    const zoom = D.zooms[z];
    lines.push('Z ' + z);
    // Every label and line of the zoom at once: one layout, then only reading.
    const holder = document.createElement('div');
    const boxes = D.wrapped.map(([text, size, width]) => {
      const box = document.createElement('div');
      box.className = 'w';
      box.style.fontSize = (size * zoom) + 'px';
      box.style.width = (width * zoom) + 'px';
      box.textContent = text;
      return holder.appendChild(box);
    });
    const spans = D.lines.map(([text, size]) => {
      const line = document.createElement('div');
      line.className = 'l';
      const span = document.createElement('span');
      span.style.fontSize = (size * zoom) + 'px';
      span.textContent = text;
      line.appendChild(span);
      holder.appendChild(line);
      return span;
    });
    document.body.appendChild(holder);
    for (let i = 0; i < D.wrapped.length; ++i) {
      const [text, size] = D.wrapped[i];
      const node = boxes[i].firstChild;
      const half = size * zoom / 2;
      // Code unit offset of each code point, and the end.
      const at = [];
      for (let u = 0; u < text.length; u += text.codePointAt(u) > 0xffff ? 2 : 1) at.push(u);
      at.push(text.length);
      // The top of code point c's box, or null when it has none.
      const top = c => {
        range.setStart(node, at[c]);
        range.setEnd(node, at[c + 1]);
        const rects = range.getClientRects();
        return rects.length ? rects[0].top : null;
      };
      const rows = [];
      for (let start = 0; node && start < at.length; ) {
        let end = start;  // the paragraph's end: the next line feed or the text's end
        while (end < at.length - 1 && text[at[end]] !== '\n') ++end;
        let row = start, rowTop = null;
        for (let c = start; c < end && rowTop === null; ++c) rowTop = top(c);
        while (rowTop !== null) {
          // Whether c lies on a later row than `row`: judged by the last box at or before it
          // after lo (a character without a box stays on the row of the one before it).
          let lo = row, hi = end;
          const later = c => {
            for (let d = c; d > lo; --d) {
              const t = top(d);
              if (t !== null) return t > rowTop + half;
            }
            return false;
          };
          while (hi - lo > 1) {
            const mid = (lo + hi) >> 1;
            if (later(mid)) hi = mid; else lo = mid;
          }
          if (hi >= end) break;
          rows.push(row, hi);
          row = hi;
          rowTop = top(hi);
        }
        rows.push(row, end);
        start = end + 1;
      }
      if (!node) rows.push(0, 0);
      lines.push('R ' + i + ' ' + rows.join(' '));
    }
    for (let i = 0; i < spans.length; ++i) {
      lines.push('W ' + i + ' ' + spans[i].getBoundingClientRect().width);
    }
    holder.remove();
  }
  lines.push('T1PEER-END');
  out.textContent = lines.join('\n');
}
main();
</script></body></html>
)";

std::string page(const PeerWork& work, const std::vector<LayouterFont>& chain) {
  std::string html = page_start(chain);
  html += "const D = {fonts: " + std::to_string(chain.size()) + ",\nzooms: [";
  for (size_t z = 0; z < work.zooms.size(); ++z) {
    if (z) html += ',';
    append_number(html, work.zooms[z]);
  }
  html += "],\nwrapped: [";
  for (size_t i = 0; i < work.wrapped.size(); ++i) {
    const Label& label = work.wrapped[i];
    html += i ? ",\n[" : "\n[";
    append_js_string(html, detail::peer_text(label.text));
    html += ',';
    append_number(html, label.font_size);
    html += ',';
    append_number(html, label.wrap_width.value_or(1e6));
    html += ']';
  }
  html += "],\nlines: [";
  for (size_t i = 0; i < work.lines.size(); ++i) {
    html += i ? ",\n[" : "\n[";
    append_js_string(html, detail::peer_text(work.lines[i].text));
    html += ',';
    append_number(html, work.lines[i].font_size);
    html += ']';
  }
  html += "]};\n";
  return html + kScript;
}

// The browser and everything it started: a process group of its own, ended on every way out.
class Browser {
 public:
  // Runs in `cwd`, so that relative paths in `env` stay short however deep it lies.
  Browser(const std::vector<std::string>& args, const std::vector<std::string>& env,
          const std::string& cwd, const std::string& stderr_path,
          const std::string& shown_program) {
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int out[2], status[2];
    if (::pipe2(out, O_CLOEXEC) != 0) cannot_measure(std::string("pipe: ") + std::strerror(errno));
    if (::pipe2(status, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      cannot_measure(std::string("pipe: ") + std::strerror(errno));
    }
    const int err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The group is listed as it starts: a run stopped by a signal ends it too.
    auto held = interruption::hold();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls until exec.
      interruption::unblock_in_child();
      ::setpgid(0, 0);
      ::dup2(out[1], STDOUT_FILENO);
      if (err >= 0) ::dup2(err, STDERR_FILENO);
      const int null = ::open("/dev/null", O_RDONLY);
      if (null >= 0) ::dup2(null, STDIN_FILENO);
      if (::chdir(cwd.c_str()) == 0) ::execvpe(argv[0], argv.data(), envp.data());
      const int e = errno;
      [[maybe_unused]] const ssize_t n = ::write(status[1], &e, sizeof e);
      ::_exit(127);
    }
    const int fork_error = errno;
    ::close(out[1]);
    ::close(status[1]);
    if (err >= 0) ::close(err);
    if (pid_ < 0) {
      ::close(out[0]);
      ::close(status[0]);
      cannot_measure(std::string("fork: ") + std::strerror(fork_error));
    }
    // Either side may set the group first; both do, so no signal can miss the browser.
    ::setpgid(pid_, pid_);
    interruption::add_group(pid_);
    held.unlock();
    out_ = out[0];
    int exec_error = 0;
    const ssize_t n = ::read(status[0], &exec_error, sizeof exec_error);
    ::close(status[0]);
    if (n == sizeof exec_error) {
      end();
      cannot_measure("cannot start '" + shown_program + "': " + std::strerror(exec_error) +
                     " (Debian's chromium package provides it)");
    }
  }
  ~Browser() { end(); }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Reads standard output until the browser exits or `timeout` passes; nullopt on the timeout.
  // `status` is waitpid's.
  std::optional<std::string> run(std::chrono::seconds timeout, int& status) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string text;
    char buffer[1 << 16];
    ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK);
    bool open = true;
    while (true) {
      // The browser's helpers may hold the pipe open after it exits: its exit ends the reading,
      // checked without reaping it, so its group is still there to be ended.
      siginfo_t info{};
      const bool exited =
          ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid_;
      while (open) {
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n > 0) {
          text.append(buffer, static_cast<size_t>(n));
          if (text.size() > (size_t{1} << 30)) cannot_measure("more than 1 GiB of output");
        } else if (n == 0) {
          open = false;
        } else if (errno != EINTR) {
          break;
        }
      }
      if (exited) break;
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
      pollfd fd{out_, POLLIN, 0};
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
      ::poll(&fd, open ? 1 : 0, static_cast<int>(std::min<long long>(wait, 50)));
    }
    end();
    status = status_;
    return text;
  }

 private:
  void end() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
      }
      const auto held = interruption::hold();
      interruption::remove_group(pid_);
      pid_ = -1;
    }
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = 0;
};

// The last line of the file at `path` as one printable line of at most kShownBytes: terminal
// escape sequences dropped, other control bytes and broken UTF-8 as U+FFFD, the end cut at a
// character with "…".
constexpr size_t kShownBytes = 300;

std::string last_line(const std::string& path) {
  // The start of each line, enough of it for kShownBytes once escapes are dropped.
  constexpr size_t kKept = size_t{64} << 10;
  std::string line, last;
  if (const File file{std::fopen(path.c_str(), "rb")}) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
      for (const char c : std::string_view(buffer, n)) {
        if (c == '\n' || c == '\r') {
          if (!line.empty()) last.swap(line);
          line.clear();
        } else if (line.size() < kKept) {
          line += c;
        }
      }
    }
  }
  return detail::printable_line(line.empty() ? last : line, kShownBytes);
}

// The byte offset of each code point of `text` (well-formed UTF-8), and its end.
std::vector<size_t> code_point_offsets(std::string_view text) {
  std::vector<size_t> offsets;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) offsets.push_back(i);
  }
  offsets.push_back(text.size());
  return offsets;
}

// Longer than 80 lines: one reader of the page's record format, each record kind a few lines.
std::vector<PeerLayout> parse(std::string_view dump, const PeerWork& work,
                              const std::vector<LayouterFont>& chain) {
  const size_t begin = dump.find("T1PEER-BEGIN\n");
  const size_t end = dump.find("T1PEER-END");
  if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) {
    cannot_measure("the page gave no results (its script did not finish)");
  }
  std::string_view body = dump.substr(begin, end - begin);
  std::vector<std::string> texts;
  std::vector<std::vector<size_t>> offsets;
  for (const Label& label : work.wrapped) {
    texts.push_back(detail::peer_text(label.text));
    offsets.push_back(code_point_offsets(texts.back()));
  }
  std::vector<PeerLayout> layouts;
  const auto bad = [](std::string_view line) {
    cannot_measure("unreadable result line '" + std::string(line.substr(0, 80)) + "'");
  };
  bool font_loaded = false;
  while (!body.empty()) {
    const size_t eol = body.find('\n');
    const std::string_view line = body.substr(0, eol);
    body.remove_prefix(eol == std::string_view::npos ? body.size() : eol + 1);
    std::vector<double> values;
    for (std::string_view rest = line.size() > 2 ? line.substr(2) : "";
         !rest.empty() && line[1] == ' ';) {
      const size_t space = rest.find(' ');
      const std::string_view item = rest.substr(0, space);
      double value = 0;
      const auto [ptr, error] = std::from_chars(item.data(), item.data() + item.size(), value);
      if (error != std::errc() || ptr != item.data() + item.size()) bad(line);
      values.push_back(value);
      rest.remove_prefix(space == std::string_view::npos ? rest.size() : space + 1);
    }
    if (line.starts_with("FONT-NOT-LOADED")) {
      // "index:status" per font of the chain: the first that did not load is named.
      std::string_view rest = line.substr(std::min(line.size(), size_t{16}));
      std::string said(rest);
      while (!rest.empty()) {
        const std::string_view item = rest.substr(0, rest.find(' '));
        rest.remove_prefix(std::min(rest.size(), item.size() + 1));
        const size_t colon = item.find(':');
        if (colon == std::string_view::npos) bad(line);
        size_t i = 0;
        const auto [ptr, error] = std::from_chars(item.data(), item.data() + colon, i);
        if (error != std::errc() || ptr != item.data() + colon || i >= chain.size()) bad(line);
        if (item.substr(colon + 1) != "loaded") {
          said = chain[i].name + ": " + std::string(item.substr(colon + 1));
          break;
        }
      }
      cannot_measure("the font did not load in the page (" + said +
                     "); rows laid out in a fallback font would not be comparable");
    } else if (line == "FONT-LOADED") {
      font_loaded = true;
    } else if (line.starts_with("Z ")) {
      layouts.emplace_back();
    } else if (line.starts_with("R ") && !layouts.empty() && values.size() >= 3 &&
               values.size() % 2 == 1) {
      const auto i = static_cast<size_t>(values[0]);
      if (i != layouts.back().rows.size() || i >= texts.size()) bad(line);
      std::vector<std::string>& rows = layouts.back().rows.emplace_back();
      for (size_t v = 1; v + 1 < values.size(); v += 2) {
        const auto from = static_cast<size_t>(values[v]);
        const auto to = static_cast<size_t>(values[v + 1]);
        if (from > to || to >= offsets[i].size()) bad(line);
        rows.push_back(texts[i].substr(offsets[i][from], offsets[i][to] - offsets[i][from]));
      }
    } else if (line.starts_with("W ") && !layouts.empty() && values.size() == 2) {
      if (static_cast<size_t>(values[0]) != layouts.back().widths_px.size()) bad(line);
      layouts.back().widths_px.push_back(values[1]);
    } else if (line != "T1PEER-BEGIN") {
      bad(line);
    }
  }
  if (!font_loaded) cannot_measure("the page did not say whether the font loaded");
  if (layouts.size() != work.zooms.size())
    cannot_measure("the page gave results for too few zooms");
  for (const PeerLayout& layout : layouts) {
    if (layout.rows.size() != work.wrapped.size() || layout.widths_px.size() != work.lines.size()) {
      cannot_measure("the page gave results for too few labels");
    }
  }
  return layouts;
}

class ChromiumPeer final : public Peer {
 public:
  explicit ChromiumPeer(ChromiumSettings settings)
      : settings_(std::move(settings)), chain_(detail::peer_chain(settings_.fonts)) {
    for (const LayouterFont& font : chain_) {
      if (detail::is_collection(font.bytes)) {
        throw OutputError("chromium: " + font.name +
                              " is a font collection, and a page's @font-face cannot choose one of "
                              "its faces: --peers chromium takes no collection in --font",
                          2);
      }
    }
  }

  std::string_view name() const override { return "chromium"; }

  std::vector<PeerLayout> lay(const PeerWork& work, float pixel_ratio) override {
    // Profile, page, font and the browser's own caches: all inside one directory of the run's,
    // removed on every way out, after the browser has ended.
    const TempDir dir("t1_zoom_explore-chromium-");
    for (size_t i = 0; i < chain_.size(); ++i)
      dir.write("font" + std::to_string(i), chain_[i].bytes);
    const std::string html = page(work, chain_);
    const std::string page_path =
        dir.write("page.html", std::as_bytes(std::span(html.data(), html.size())));
    const std::string ratio = detail::number(pixel_ratio);
    const std::vector<std::string> args = {settings_.program,
                                           "--headless",
                                           "--no-sandbox",
                                           "--disable-gpu",
                                           "--disable-quic",
                                           "--no-first-run",
                                           "--disable-background-networking",
                                           "--disable-component-update",
                                           "--disable-sync",
                                           "--allow-file-access-from-files",
                                           "--user-data-dir=" + dir.path() + "/profile",
                                           "--force-device-scale-factor=" + ratio,
                                           "--virtual-time-budget=600000",
                                           "--dump-dom",
                                           "file://" + page_path};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string_view var(*e);
      if (var.starts_with("HOME=") || var.starts_with("XDG_CONFIG_HOME=") ||
          var.starts_with("XDG_CACHE_HOME=") || var.starts_with("TMPDIR=")) {
        continue;
      }
      env.emplace_back(var);
    }
    env.push_back("HOME=" + dir.path());
    env.push_back("XDG_CONFIG_HOME=" + dir.path() + "/config");
    env.push_back("XDG_CACHE_HOME=" + dir.path() + "/cache");
    // The browser's own temporary folder (its socket's among them) inside ours, so that it goes
    // when ours does, even after the browser was ended or aborted. Relative to the browser's
    // working directory: a socket's path takes 107 bytes, which a long TMPDIR would exceed.
    dir.make_directory("t");
    env.push_back("TMPDIR=t");
    const std::string stderr_path = dir.path() + "/stderr.txt";
    int status = 0;
    std::optional<std::string> dump;
    {
      Browser browser(args, env, dir.path(), stderr_path, settings_.program);
      dump = browser.run(settings_.timeout, status);
    }
    if (!dump) {
      cannot_measure("no answer within " + std::to_string(settings_.timeout.count()) +
                     " s at pixel ratio " + ratio +
                     "; the browser was ended (--peer-timeout gives it longer)");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      const std::string how = WIFSIGNALED(status)
                                  ? "ended by signal " + std::to_string(WTERMSIG(status))
                                  : "exited with status " + std::to_string(WEXITSTATUS(status));
      const std::string said = last_line(stderr_path);
      cannot_measure(how + " at pixel ratio " + ratio + (said.empty() ? "" : ": " + said));
    }
    std::vector<PeerLayout> layouts = parse(*dump, work, chain_);
    // The page measures in CSS pixels; a device pixel is 1 / ratio of one.
    for (PeerLayout& layout : layouts) {
      for (double& width : layout.widths_px) width *= pixel_ratio;
    }
    return layouts;
  }

 private:
  ChromiumSettings settings_;
  std::vector<LayouterFont> chain_;
};

}  // namespace

std::unique_ptr<Peer> make_chromium_peer(const ChromiumSettings& settings) {
  return std::make_unique<ChromiumPeer>(settings);
}

}  // namespace text_export_spike::explore
