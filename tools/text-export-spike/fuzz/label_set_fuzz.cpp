// Random label sequences: the corpus keeps exactly the first of each key, in addition order.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "text_export_spike/label_set.h"
#include "text_export_spike/sweep.h"

namespace {

using text_export_spike::Label;

// Each record: a text length byte, the text, a flags byte, then 4 bytes of size bits and, when
// flagged, 4 bytes of width bits. Few distinct texts and numbers so duplicates are common.
bool next_label(const uint8_t*& data, size_t& size, Label& label) {
  if (size < 2) return false;
  const size_t length = data[0] % 4;
  if (size < 2 + length) return false;
  label.text.assign(reinterpret_cast<const char*>(data + 1), length);
  const uint8_t flags = data[1 + length];
  data += 2 + length;
  size -= 2 + length;
  auto take_bits = [&](float& value) {
    uint32_t bits = 0;
    const size_t n = size < 4 ? size : 4;
    std::memcpy(&bits, data, n);
    data += n;
    size -= n;
    // Low entropy most of the time, raw bits (NaNs, -0, denormals) sometimes.
    value = (flags & 4) ? std::bit_cast<float>(bits) : static_cast<float>(bits % 3);
  };
  take_bits(label.font_size);
  label.wrap_width.reset();
  if (flags & 1) {
    float width = 0;
    take_bits(width);
    label.wrap_width = width;
  }
  return true;
}

bool same_key(const Label& a, const Label& b) {
  return text_export_spike::LabelKey(a) == text_export_spike::LabelKey(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  text_export_spike::LabelKeySet set;
  std::vector<Label> corpus;
  std::vector<Label> expected;  // the same rule, by brute force
  Label label;
  while (next_label(data, size, label)) {
    bool seen = false;
    for (const Label& e : expected) seen = seen || same_key(e, label);
    if (!seen) expected.push_back(label);
    text_export_spike::add_label(set, corpus, label);
  }
  if (corpus.size() != expected.size() || set.size() != corpus.size()) __builtin_trap();
  size_t wrapped = 0;
  for (size_t i = 0; i < corpus.size(); ++i) {
    if (!same_key(corpus[i], expected[i]) || corpus[i].text != expected[i].text) __builtin_trap();
    wrapped += expected[i].wrap_width.has_value();
  }
  if (text_export_spike::wrapped_count(corpus) != wrapped) __builtin_trap();
  return 0;
}
