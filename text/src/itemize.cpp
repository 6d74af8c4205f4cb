#include "itemize.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>

#include "shaped_paragraph.h"
#include "shaping_font.h"

namespace tamsel::text {

bool draws_nothing(char32_t c) {
  const UChar32 u = static_cast<UChar32>(c);
  return u_charType(u) == U_CONTROL_CHAR ||
         u_hasBinaryProperty(u, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

namespace {

bool covers(const ShapingFont& font, std::span<const char32_t> cluster) {
  for (const char32_t c : cluster) {
    if (!font.has_glyph(c) && !draws_nothing(c)) return false;
  }
  return true;
}

constexpr size_t kKept = size_t{1} << 16;

template <typename T>
void release_if_huge(std::vector<T>& v) {
  if (v.capacity() > kKept) std::vector<T>().swap(v);
}

}  // namespace

bool Itemizer::simple(std::span<const char32_t> chars, std::span<ShapingFont* const> chain) {
  for (const char32_t c : chars) {
    if (c >= 0x0370) return false;
  }
  if (chain.size() == 1) return true;
  for (const char32_t c : chars) {
    if (!chain[0]->has_glyph(c) && !draws_nothing(c)) return false;
  }
  return true;
}

hb_script_t Itemizer::hb_script(int code) {
  if (code < 0) return HB_SCRIPT_INVALID;
  const auto index = static_cast<size_t>(code);
  if (index >= hb_scripts_.size()) hb_scripts_.resize(index + 1, HB_SCRIPT_UNKNOWN);
  if (hb_scripts_[index] == HB_SCRIPT_UNKNOWN) {
    const char* name = uscript_getShortName(static_cast<UScriptCode>(code));
    hb_scripts_[index] = name ? hb_script_from_string(name, -1) : HB_SCRIPT_INVALID;
  }
  return hb_scripts_[index];
}

bool Itemizer::itemize(std::span<const char32_t> chars, std::span<const uint8_t> grapheme_starts,
                       std::span<ShapingFont* const> chain) {
  const size_t n = chars.size();
  runs_.clear();
  levels_.clear();
  paragraph_level_ = 0;
  if (n == 0) return false;

  // Scripts: a common or inherited character takes the script before it (the first strong one
  // after it at the paragraph's start); a paragraph without a strong script is left to HarfBuzz.
  scripts_.assign(n, HB_SCRIPT_INVALID);
  hb_script_t current = HB_SCRIPT_INVALID;
  size_t leading = n;  // characters before the first strong script
  for (size_t i = 0; i < n; ++i) {
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode code = uscript_getScript(static_cast<UChar32>(chars[i]), &status);
    if (U_SUCCESS(status) && code != USCRIPT_COMMON && code != USCRIPT_INHERITED &&
        code != USCRIPT_UNKNOWN) {
      current = hb_script(code);
      if (leading == n) leading = i;
    }
    scripts_[i] = current;
  }
  if (leading != n) std::fill_n(scripts_.begin(), leading, scripts_[leading]);

  // Fonts, per grapheme cluster: the first of the chain that has every character of it, or the
  // previous cluster's font when that has them and the cluster has no script of its own (a space
  // or digit between words of a fallback font stays in that font).
  fonts_.assign(n, 0);
  if (chain.size() > 1) {
    uint32_t previous = 0;
    for (size_t begin = 0; begin < n;) {
      size_t end = begin + 1;
      while (end < n && !grapheme_starts[end]) ++end;
      const std::span<const char32_t> cluster = chars.subspan(begin, end - begin);
      UErrorCode status = U_ZERO_ERROR;
      const UScriptCode code = uscript_getScript(static_cast<UChar32>(cluster[0]), &status);
      const bool neutral = code == USCRIPT_COMMON || code == USCRIPT_INHERITED;
      uint32_t font = 0;
      if (begin > 0 && neutral && previous != 0 && covers(*chain[previous], cluster)) {
        font = previous;
      } else {
        uint32_t f = 0;
        while (f < chain.size() && !covers(*chain[f], cluster)) ++f;
        if (f == chain.size()) {  // no font has all of it: the first with its base character
          f = 0;
          while (f < chain.size() && !chain[f]->has_glyph(cluster[0])) ++f;
          if (f == chain.size()) f = 0;
        }
        font = f;
      }
      std::fill(fonts_.begin() + static_cast<std::ptrdiff_t>(begin),
                fonts_.begin() + static_cast<std::ptrdiff_t>(end), font);
      previous = font;
      begin = end;
    }
  }

  // Levels, only where something may be right to left. ubidi counts in int32_t: a paragraph is
  // leveled in parts of kMaxRunChars, like its shaping runs.
  if (Bidi::needed(chars)) {
    std::vector<uint8_t> part;
    for (size_t begin = 0; begin < n; begin += kMaxRunChars) {
      const size_t end = std::min(n, begin + kMaxRunChars);
      const uint8_t level = bidi_.levels(chars.subspan(begin, end - begin), part);
      if (begin == 0) paragraph_level_ = level;
      levels_.insert(levels_.end(), part.begin(), part.end());
    }
    if (std::none_of(levels_.begin(), levels_.end(), [](uint8_t l) { return (l & 1) != 0; })) {
      levels_.clear();
      paragraph_level_ = 0;
    }
  }

  for (size_t i = 0; i < n; ++i) {
    const bool rtl = !levels_.empty() && (levels_[i] & 1) != 0;
    if (!runs_.empty()) {
      TextRun& last = runs_.back();
      if (last.font == fonts_[i] && last.script == scripts_[i] && last.right_to_left == rtl &&
          i - last.begin < kMaxRunChars) {
        last.end = i + 1;
        continue;
      }
    }
    runs_.push_back(TextRun{i, i + 1, fonts_[i], scripts_[i], rtl});
  }
  return !(runs_.size() == 1 && runs_[0].font == 0 && !runs_[0].right_to_left);
}

void Itemizer::trim() {
  release_if_huge(runs_);
  release_if_huge(levels_);
  release_if_huge(scripts_);
  release_if_huge(fonts_);
}

}  // namespace tamsel::text
