#include "paint/font.h"

extern "C" const std::byte tamsel_roboto_begin[];
extern "C" const std::byte tamsel_roboto_end[];

namespace tamsel::paint {

const std::span<const std::byte> ROBOTO{tamsel_roboto_begin, tamsel_roboto_end};

}  // namespace tamsel::paint
