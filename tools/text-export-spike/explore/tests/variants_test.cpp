#include "text_export_explore/variants.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace text_export_spike::explore {
namespace {

// A variant and hinting mode has one index, title, anchor and picture name, as the page, the
// pictures and the progress bar spell them.
TEST(RunKey, NamesAVariantInAHintingModeTheOneWay) {
  const struct {
    const char* variant;
    Hinting hinting;
    size_t index;
    std::string title, anchor, picture;
  } cases[] = {
      {"measured", Hinting::Off, 0, "measured · hinting Off", "measured-off",
       "measured-off-z50-r2-7.png"},
      {"measured", Hinting::On, 1, "measured · hinting On", "measured-on",
       "measured-on-z50-r2-7.png"},
      {"scale-true", Hinting::On, 11, "scale-true · hinting On", "scale-true-on",
       "scale-true-on-z50-r2-7.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const RunKey key{find_variant(c.variant), c.hinting};
    EXPECT_EQ(key.index(), c.index);
    EXPECT_EQ(key.title(), c.title);
    EXPECT_EQ(key.anchor(), c.anchor);
    EXPECT_EQ(key.picture_name(Pass{0.5f, 2.0f}, 7), c.picture);
  }
  // Every pair its own index below kRunKeys.
  std::set<size_t> indices;
  for (const Variant& variant : kVariants) {
    for (Hinting hinting : kHintingModes) indices.insert(RunKey{&variant, hinting}.index());
  }
  EXPECT_EQ(indices.size(), kRunKeys);
  EXPECT_EQ(*indices.rbegin(), kRunKeys - 1);
  EXPECT_EQ(find_variant("none"), nullptr);
}

}  // namespace
}  // namespace text_export_spike::explore
