#include "loopback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "browser_page.h"
#include "browser_process.h"
#include "format.h"
#include "text_export_explore/output.h"

namespace text_export_spike::explore::detail {

// One request at a time per connection, answered and closed: a page asks for itself, its fonts
// and perhaps an icon, and posts once.
struct LoopbackListener::Connection {
  int fd = -1;
  std::string request;  // the head, then the body as it comes
  size_t head_end = 0;  // past the blank line; 0 while the head is incomplete
  size_t body_length = 0;
  std::string head_out;
  std::span<const std::byte> body_out;
  size_t sent = 0;
  bool answering = false;
  bool done = false;
  ~Connection() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

// A request that grows past this many bytes without a blank line is dropped unanswered.
constexpr size_t kMaxHeadBytes = 64 * 1024;

[[noreturn]] void cannot_listen(const std::string& why) {
  throw OutputError("cannot listen on 127.0.0.1 for a page's results: " + why + ": " +
                    std::strerror(errno));
}

// Checks each header line after the request line, ignoring the case of the name, and reads the
// digits after any leading spaces. Anything left after the digits, or a number too large, gives
// nullopt. A head with no such header gives 0, as a GET has. The head passed in ends with CRLF, so
// its last line is found too.
std::optional<size_t> content_length(std::string_view head) {
  for (size_t at = head.find("\r\n"); at != std::string_view::npos;
       at = head.find("\r\n", at + 2)) {
    std::string_view line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
    constexpr std::string_view kName = "content-length:";
    if (line.size() < kName.size()) continue;
    std::string name(line.substr(0, kName.size()));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    if (name != kName) continue;
    line.remove_prefix(kName.size());
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    size_t n = 0;
    const auto [ptr, error] = std::from_chars(line.data(), line.data() + line.size(), n);
    if (error != std::errc() || ptr != line.data() + line.size()) return std::nullopt;
    return n;
  }
  return size_t{0};
}

}  // namespace

LoopbackListener::LoopbackListener(std::vector<Resource> resources)
    : resources_(std::move(resources)) {
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket_ < 0) cannot_listen("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname reads back which one it chose.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket_, 16) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // close may change errno, so the failing call's error is kept for the message.
    const int error = errno;
    ::close(socket_);
    errno = error;
    cannot_listen("bind");
  }
  port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
  connections_.clear();
  ::close(socket_);
}

std::string LoopbackListener::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Reads until the socket has no more for now or the whole request is in, then answers it. The
// connection is marked done on end of stream, a read error, an overlong head, an unreadable or
// too-large length, and once the answer is sent or a send fails.
void LoopbackListener::step(Connection& c) {
  if (!c.answering) {
    char buffer[1 << 16];
    while (true) {
      const ssize_t n = ::read(c.fd, buffer, sizeof buffer);
      // EINTR and EAGAIN only leave the loop, and the next poll resumes reading; an end of stream
      // or any other error drops the connection.
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        c.done = true;
        return;
      }
      if (n < 0) break;
      c.request.append(buffer, static_cast<size_t>(n));
      if (c.head_end == 0) {
        const size_t blank = c.request.find("\r\n\r\n");
        if (blank == std::string::npos) {
          if (c.request.size() > kMaxHeadBytes) c.done = true;
          if (c.done) return;
          continue;
        }
        // For example, a head of 100 bytes with Content-Length 20 makes the request whole once 120
        // bytes are in.
        c.head_end = blank + 4;
        const std::optional<size_t> length =
            content_length(std::string_view(c.request).substr(0, blank + 2));
        if (!length || *length > kMaxResultBytes) {
          c.done = true;
          return;
        }
        c.body_length = *length;
      }
      if (c.request.size() >= c.head_end + c.body_length) break;
    }
    if (c.head_end == 0 || c.request.size() < c.head_end + c.body_length) return;
    // "GET /font0 HTTP/1.1" gives method GET and target /font0; a request line with no space gets
    // an empty target.
    const std::string_view line = std::string_view(c.request).substr(0, c.request.find("\r\n"));
    const size_t space = line.find(' ');
    const std::string_view method = line.substr(0, space);
    const std::string_view target =
        space == std::string_view::npos
            ? ""
            : line.substr(space + 1, line.find(' ', space + 1) - space - 1);
    std::string status = "404 Not Found";
    std::string_view type = "text/plain";
    if (method == "POST" && target == "/result") {
      // Only the first posted body is kept, and later posts still get 204.
      if (!result_) result_ = c.request.substr(c.head_end, c.body_length);
      status = "204 No Content";
    } else if (method == "GET") {
      for (const Resource& resource : resources_) {
        if (resource.path == target) {
          status = "200 OK";
          type = resource.content_type;
          c.body_out = resource.body;
        }
      }
    }
    c.head_out = "HTTP/1.1 " + status + "\r\nContent-Type: " + std::string(type) +
                 "\r\nContent-Length: " + std::to_string(c.body_out.size()) +
                 "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    c.answering = true;
  }
  // sent counts across the head and then the body as one stream. With a 150-byte head, sent = 200
  // resumes at the body's 50th byte.
  while (c.sent < c.head_out.size() + c.body_out.size()) {
    const bool head = c.sent < c.head_out.size();
    const void* from =
        head ? static_cast<const void*>(c.head_out.data() + c.sent)
             : static_cast<const void*>(c.body_out.data() + (c.sent - c.head_out.size()));
    const size_t left =
        head ? c.head_out.size() - c.sent : c.body_out.size() - (c.sent - c.head_out.size());
    const ssize_t n = ::send(c.fd, from, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // done stays false, so serve polls for POLLOUT next time and the send resumes.
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) break;
    c.sent += static_cast<size_t>(n);
  }
  c.done = true;
}

// fds[0] is the listener and fds[i] is connections_[i - 1]. Connections are stepped before any new
// ones are accepted, so that pairing still holds while stepping. accept4 loops until the
// nonblocking listener runs dry. The stored result is returned whichever call took it in.
std::optional<std::string> LoopbackListener::serve(std::chrono::milliseconds wait) {
  std::vector<pollfd> fds;
  fds.push_back({socket_, POLLIN, 0});
  for (const auto& c : connections_) {
    fds.push_back({c->fd, static_cast<short>(c->answering ? POLLOUT : POLLIN), 0});
  }
  if (::poll(fds.data(), fds.size(), static_cast<int>(wait.count())) > 0) {
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents) step(*connections_[i - 1]);
    }
    if (fds[0].revents & POLLIN) {
      for (int fd;
           (fd = ::accept4(socket_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
        connections_.push_back(std::make_unique<Connection>());
        connections_.back()->fd = fd;
      }
    }
    std::erase_if(connections_, [](const auto& c) { return c->done; });
  }
  return result_;
}

std::string await_posted_results(const PostingBrowser& browser, LoopbackListener& listener,
                                 const std::string& url, const std::string& stderr_path,
                                 std::string_view where,
                                 std::chrono::steady_clock::time_point deadline,
                                 std::chrono::seconds timeout) {
  std::vector<std::string> args = browser.args;
  args.push_back(url);
  std::optional<std::string> results;
  int status = 0;
  bool exited = false;
  {
    BrowserProcess process(browser.engine, args, browser.env, stderr_path, browser.package);
    // Serving 50 ms at a time, the loop notices an exit or the deadline soon after it happens. A
    // result found in the same round wins over an exit.
    while (!results && !exited && std::chrono::steady_clock::now() < deadline) {
      results = listener.serve(std::chrono::milliseconds(50));
      exited = !results && process.exited(status);
    }
  }
  const auto cannot = [&](const std::string& why) {
    throw OutputError(browser.engine + ": " + why);
  };
  if (exited) {
    const std::string said = last_line(stderr_path);
    cannot(exit_description(status) + " " + std::string(where) +
           " before the page gave its results" + (said.empty() ? "" : ": " + said));
  }
  if (!results) {
    cannot("no answer within " + std::to_string(timeout.count()) + " s " + std::string(where) +
           "; the browser was ended (--peer-timeout gives it longer)");
  }
  return *results;
}

std::vector<PeerLayout> lay_in_posting_browser(const PostingBrowser& browser,
                                               const std::string& dir, const PeerWork& work,
                                               const std::vector<LayouterFont>& chain,
                                               float pixel_ratio, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string ratio = number(pixel_ratio);
  const std::string html = browser_page(work, chain, "/result");
  std::vector<LoopbackListener::Resource> resources = {
      {"/page.html", "text/html; charset=utf-8", std::as_bytes(std::span(html))}};
  // Fonts are served as /font0, /font1 and so on in chain order. The resources borrow html's and
  // the chain's bytes, and both outlive the listener.
  for (size_t i = 0; i < chain.size(); ++i) {
    resources.push_back({"/font" + std::to_string(i), "application/octet-stream", chain[i].bytes});
  }
  LoopbackListener listener(std::move(resources));
  const std::string results =
      await_posted_results(browser, listener, listener.url("/page.html"), dir + "/stderr.txt",
                           "at pixel ratio " + ratio, deadline, timeout);
  std::vector<PeerLayout> layouts = parse_browser_results(results, work, chain, browser.engine);
  // The page measures in CSS pixels; a device pixel is 1 / ratio of one.
  for (PeerLayout& layout : layouts) {
    // A width of 100 CSS px at ratio 2 becomes 200 device pixels.
    for (double& width : layout.widths_px) width *= pixel_ratio;
  }
  return layouts;
}

}  // namespace text_export_spike::explore::detail
