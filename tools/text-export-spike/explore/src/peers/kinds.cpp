/*
 * Builds each peer from the run's options, keyed by name: each row of the table pairs a name with
 * a function that passes the program path, timeout and fonts that peer's settings take. The
 * table's order is the order peer_kinds gives and peer_names lists, and peer_font hands out the
 * built-in Roboto bytes.
 */
#include "paint/font.h"
#include "text_export_explore/peers.h"

namespace text_export_spike::explore {

std::span<const std::byte> peer_font() { return tamsel::paint::ROBOTO; }

namespace {

std::unique_ptr<Peer> pango(const PeerOptions& options) {
  return make_pango_peer({.fonts = options.fonts, .timeout = options.timeout});
}

std::unique_ptr<Peer> chromium(const PeerOptions& options) {
  return make_chromium_peer(
      {.program = options.chromium, .timeout = options.timeout, .fonts = options.fonts});
}

std::unique_ptr<Peer> firefox(const PeerOptions& options) {
  return make_firefox_peer(
      {.program = options.firefox, .timeout = options.timeout, .fonts = options.fonts});
}

std::unique_ptr<Peer> webkit(const PeerOptions& options) {
  return make_webkit_peer(
      {.program = options.webkit, .timeout = options.timeout, .fonts = options.fonts});
}

// A new peer is a row here and a class of its own beside the others.
constexpr PeerKind kPeerKinds[] = {
    {"pango", pango},
    {"chromium", chromium},
    {"firefox", firefox},
    {"webkit", webkit},
};

}  // namespace

std::span<const PeerKind> peer_kinds() { return kPeerKinds; }

std::string peer_names() {
  std::string names;
  for (size_t i = 0; i < std::size(kPeerKinds); ++i) {
    // Puts a comma before each name but the first, and "and" before the last, so the four rows
    // give "pango, chromium, firefox and webkit".
    if (i > 0) names += i + 1 == std::size(kPeerKinds) ? " and " : ", ";
    names += kPeerKinds[i].name;
  }
  return names;
}

}  // namespace text_export_spike::explore
