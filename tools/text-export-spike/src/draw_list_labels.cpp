#include "text_export_spike/draw_list_labels.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "paint/record.h"
#include "text/failure.h"
#include "text_export_spike/text_file.h"

namespace text_export_spike {

const char* const DRAW_LIST_PATH = TES_DRAW_LIST_PATH;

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

std::optional<std::string> add_draw_list_labels(const std::string& path, LabelKeySet& set,
                                                std::vector<Label>& corpus) {
  auto file = read_utf8_file(path);
  if (file.index() == 1) return path + ": " + std::get<1>(file);
  // The whole list is read before the first label is made, so a failure adds nothing.
  auto list = tamsel::paint::read_draw_list(std::get<0>(file));
  if (auto* message = std::get_if<std::string>(&list)) return path + ": " + *message;
  std::get<0>(file) = {};

  for (tamsel::paint::DrawOp& op : std::get<std::vector<tamsel::paint::DrawOp>>(list)) {
    if (std::optional<Label> label = take_label(op)) add_label(set, corpus, std::move(*label));
    op = tamsel::paint::DrawOp{};  // visited: release its strings and points now
  }
  return std::nullopt;
}

std::vector<Label> labels_from(const std::string& draw_list_path) {
  LabelKeySet set;
  std::vector<Label> corpus;
  if (std::optional<std::string> failure = add_draw_list_labels(draw_list_path, set, corpus)) {
    tamsel::text::fatal(*failure);
  }
  add_built_in_labels(set, corpus);
  return corpus;
}

}  // namespace text_export_spike
