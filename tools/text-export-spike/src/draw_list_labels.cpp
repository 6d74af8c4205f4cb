#include "text_export_spike/draw_list_labels.h"

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "paint/record.h"
#include "text_export_spike/text_file.h"

namespace text_export_spike {
namespace {

// The label an operation gives, taking its text over; only the text operations give one.
std::optional<Label> take_label(tamsel::paint::DrawOp& op) {
  namespace op_ = tamsel::paint::op;
  return std::visit(
      [](auto& alternative) -> std::optional<Label> {
        using T = std::decay_t<decltype(alternative)>;
        if constexpr (std::is_same_v<T, op_::Text> || std::is_same_v<T, op_::RotatedText>) {
          return Label{std::move(alternative.text), std::nullopt, alternative.font.size};
        } else if constexpr (std::is_same_v<T, op_::TextWrapped>) {
          return Label{std::move(alternative.text), alternative.max_width, alternative.font.size};
        } else {
          return std::nullopt;
        }
      },
      op);
}

}  // namespace

void add_draw_list_labels(const std::string& path, LabelKeySet& set, std::vector<Label>& corpus) {
  // The whole list is read before the first label is made, so a failure adds nothing.
  std::vector<tamsel::paint::DrawOp> list = tamsel::paint::read_draw_list(read_utf8_file(path));
  for (tamsel::paint::DrawOp& op : list) {
    if (std::optional<Label> label = take_label(op)) add_label(set, corpus, std::move(*label));
    op = tamsel::paint::DrawOp{};  // visited: release its strings and points now
  }
}

}  // namespace text_export_spike
