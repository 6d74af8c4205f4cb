#include "text_export_spike/driver.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/fatal.h"
#include "text_export_spike/sweep.h"

namespace text_export_spike {
namespace {

// Writes one line and its newline straight to the descriptor, so each line is out before the next
// pass starts and a failed write is seen at once.
void write_line(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line).push_back('\n');
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking pipe that is full has a slow reader, not a broken one: wait for room.
      pollfd out{STDOUT_FILENO, POLLOUT, 0};
      while (::poll(&out, 1, -1) < 0 && errno == EINTR) {
      }
      continue;
    }
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      tamsel::base::fatal(std::string("failed to write to standard output: ") +
                          std::strerror(error));
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

int run_program(const std::function<std::vector<Label>()>& make_corpus) {
  // A closed pipe, or a file that reached its size limit, must end the run through the write
  // failure, not the signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    const std::vector<Label> corpus = make_corpus();
    run_sweep(corpus, write_line);
  } catch (const std::length_error& e) {
    tamsel::base::fatal(std::string("requested allocation size too large: ") + e.what());
  } catch (const std::bad_array_new_length& e) {
    tamsel::base::fatal(std::string("requested allocation size too large: ") + e.what());
  }
  return 0;
}

}  // namespace text_export_spike
