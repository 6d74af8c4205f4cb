/*
 * Looks up variants by name in kVariants and turns engine settings, passes and run keys into the
 * text the report shows as headings, anchors and picture file names. Picture names are built on
 * the anchor, so every picture of a run shares its lowercased prefix.
 */
#include "text_export_explore/variants.h"

#include "text_export_spike/report.h"

namespace text_export_spike::explore {

// Linear search; returns null when no variant has exactly this name.
const Variant* find_variant(std::string_view name) {
  for (const Variant& variant : kVariants) {
    if (variant.name == name) return &variant;
  }
  return nullptr;
}

std::string engine_options_text(const EngineSettings& settings) {
  std::string text;
  for (const EngineOption& option : kEngineOptions) {
    if (!text.empty()) text += ", ";
    // Each option names a member of EngineSettings that is read through the member pointer;
    // options appear in kEngineOptions' order, each followed by " on" or " off".
    text.append(option.name).append(settings.*option.value ? " on" : " off");
  }
  return text;
}

std::string pass_name(const Pass& pass) {
  return format_pixel_ratio(pass.zoom * 100.0f) + " % at dpr " +
         format_pixel_ratio(pass.pixel_ratio);
}

std::string RunKey::title() const {
  return std::string(variant->name) + " · hinting " + std::string(to_string(hinting));
}

std::string RunKey::anchor() const {
  std::string out = std::string(variant->name) + "-" + std::string(to_string(hinting));
  // Only ASCII A to Z are lowercased; every other byte, including UTF-8 in a variant name, passes
  // through unchanged.
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

std::string RunKey::picture_name(const Pass& pass, size_t label) const {
  return anchor() + "-z" + format_pixel_ratio(pass.zoom * 100.0f) + "-r" +
         format_pixel_ratio(pass.pixel_ratio) + "-" + std::to_string(label) + ".png";
}

}  // namespace text_export_spike::explore
