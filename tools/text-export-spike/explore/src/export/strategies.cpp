// The strategies' and receivers' tables, and their names as messages list them.
#include "text_export_explore/export.h"

namespace text_export_spike::explore {
namespace {

std::unique_ptr<ExportReceiver> chromium(const PeerOptions& options) {
  return make_chromium_receiver(options);
}
std::unique_ptr<ExportReceiver> firefox(const PeerOptions& options) {
  return make_firefox_receiver(options);
}
std::unique_ptr<ExportReceiver> webkit(const PeerOptions& options) {
  return make_webkit_receiver(options);
}
std::unique_ptr<ExportReceiver> librsvg(const PeerOptions& options) {
  return make_librsvg_receiver(options);
}

// A new receiver is a row here and a class of its own beside the others. The web engines in the
// peers' order, then librsvg.
const ExportReceiverKind kExportReceiverKinds[] = {
    {"chromium", chromium},
    {"firefox", firefox},
    {"webkit", webkit},
    {"librsvg", librsvg},
};

template <typename Rows, typename Name>
std::string listed(const Rows& rows, Name name) {
  std::string names;
  for (size_t i = 0; i < std::size(rows); ++i) {
    if (i > 0) names += i + 1 == std::size(rows) ? " and " : ", ";
    names += name(rows[i]);
  }
  return names;
}

}  // namespace

std::span<const ExportReceiverKind> export_receiver_kinds() { return kExportReceiverKinds; }

std::string_view to_string(Selectable selectable) {
  switch (selectable) {
    case Selectable::Yes:
      return "yes";
    case Selectable::No:
      return "no";
    case Selectable::Partly:
      return "partly";
  }
  return "?";
}

std::string export_strategy_names() {
  return listed(kExportStrategies, [](const ExportStrategy& s) { return s.name; });
}

std::string export_receiver_names() {
  return listed(export_receiver_kinds(), [](const ExportReceiverKind& k) { return k.name; });
}

}  // namespace text_export_spike::explore
