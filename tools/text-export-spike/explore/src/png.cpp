#include "text_export_explore/png.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "text_export_explore/output.h"

namespace text_export_spike::explore {
namespace {

// Deflate's fixed Huffman codes (RFC 1951, 3.2.6): no code tables to send, and a picture's
// symbols are mostly matches, for which the fixed codes are nearly as short as fitted ones.
constexpr std::array<uint16_t, 29> kLengthBase{3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                               15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                               67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> kDistanceBase{
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> kDistanceExtra{0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                 4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 258;
constexpr int kMaxDistance = 32768;

uint32_t reverse_bits(uint32_t code, int length) {
  uint32_t reversed = 0;
  for (int i = 0; i < length; ++i, code >>= 1) reversed = (reversed << 1) | (code & 1);
  return reversed;
}

// A code as it goes into the stream: Huffman codes are sent from their top bit, the stream is
// filled from each byte's bottom bit, so codes are stored reversed.
struct Code {
  uint32_t bits = 0;
  uint8_t length = 0;

  // This code followed by `next`, as one.
  Code then(Code next) const {
    return Code{bits | next.bits << length, static_cast<uint8_t>(length + next.length)};
  }
};

struct FixedCodes {
  std::array<Code, 288> literal{};
  std::array<Code, 30> distance{};
  // For each match length 3..258: its symbol's code followed by its extra bits.
  std::array<Code, kMaxMatch + 1> length{};

  FixedCodes() {
    for (uint32_t symbol = 0; symbol < 288; ++symbol) {
      const auto [base, first, bits] = symbol < 144   ? std::array<uint32_t, 3>{0x30, 0, 8}
                                       : symbol < 256 ? std::array<uint32_t, 3>{0x190, 144, 9}
                                       : symbol < 280 ? std::array<uint32_t, 3>{0, 256, 7}
                                                      : std::array<uint32_t, 3>{0xC0, 280, 8};
      const int n = static_cast<int>(bits);
      literal[symbol] = Code{reverse_bits(base + symbol - first, n), static_cast<uint8_t>(n)};
    }
    for (uint32_t symbol = 0; symbol < 30; ++symbol) {
      distance[symbol] = Code{reverse_bits(symbol, 5), 5};
    }
    for (int n = kMinMatch; n <= kMaxMatch; ++n) {
      size_t i = kLengthBase.size() - 1;
      while (kLengthBase[i] > n) --i;
      length[n] =
          literal[257 + i].then(Code{static_cast<uint32_t>(n - kLengthBase[i]), kLengthExtra[i]});
    }
  }
};

const FixedCodes& fixed_codes() {
  static const FixedCodes codes;
  return codes;
}

class BitWriter {
 public:
  explicit BitWriter(std::string& out) : out_(out) {}
  // At most 32 bits at a time, so the buffer never holds more than 63.
  void put(uint32_t value, int length) {
    bits_ |= static_cast<uint64_t>(value) << count_;
    count_ += length;
    if (count_ >= 32) {
      // Gathered in a block of our own: one append to `out` per block, not per 32 bits.
      if (used_ == block_.size()) spill();
      const uint64_t bits = bits_;
      char* to = block_.data() + used_;
      to[0] = static_cast<char>(bits);
      to[1] = static_cast<char>(bits >> 8);
      to[2] = static_cast<char>(bits >> 16);
      to[3] = static_cast<char>(bits >> 24);
      used_ += 4;
      bits_ = bits >> 32;
      count_ -= 32;
    }
  }
  void put(Code code) { put(code.bits, code.length); }
  void flush() {
    spill();
    for (; count_ > 0; count_ -= 8, bits_ >>= 8) out_.push_back(static_cast<char>(bits_ & 0xFF));
    bits_ = 0;
    count_ = 0;
  }

 private:
  void spill() {
    out_.append(block_.data(), used_);
    used_ = 0;
  }

  std::string& out_;
  std::array<char, 4096> block_;
  size_t used_ = 0;
  uint64_t bits_ = 0;
  int count_ = 0;
};

// Adler-32 of the uncompressed stream, advanced by whole runs and whole repeated rows. The sums
// are taken modulo 65521 only when they grow large: a run adds at most 2^20 × 255 to a and
// 2^20 × a + 2^48 to b.
class Adler {
 public:
  static constexpr uint64_t kMod = 65521;
  // `count` bytes of `value`: a grows by count × value, b by count × a plus value × (1 + … +
  // count).
  void run(uint8_t value, uint32_t count) {
    if (count == 1) {  // most runs of ink
      a_ += value;
      b_ += a_;
      if (b_ > kReduceAt || a_ > kReduceAt >> 24) reduce();
      return;
    }
    for (uint64_t n; count > 0; count -= static_cast<uint32_t>(n)) {
      n = std::min<uint32_t>(count, kLongestRun);
      b_ += n * a_ + value * (n * (n + 1) / 2);
      a_ += n * value;
      if (b_ > kReduceAt || a_ > kReduceAt >> 24) reduce();
    }
  }
  // A sequence of `length` bytes whose own sums, started from zero, are `part`'s.
  void append(Adler part, uint64_t length) {
    reduce();
    part.reduce();
    b_ = (b_ + (length % kMod) * a_ + part.b_) % kMod;
    a_ = (a_ + part.a_) % kMod;
  }
  uint32_t value() {
    reduce();
    return static_cast<uint32_t>((b_ << 16) | a_);
  }
  static Adler zero() { return Adler(0); }
  Adler() = default;

 private:
  static constexpr uint64_t kReduceAt = uint64_t{1} << 60;
  static constexpr uint32_t kLongestRun = uint32_t{1} << 20;
  explicit Adler(uint64_t a) : a_(a) {}
  void reduce() {
    a_ %= kMod;
    b_ %= kMod;
  }
  uint64_t a_ = 1;
  uint64_t b_ = 0;
};

struct Run {
  uint8_t value = 0;
  uint32_t count = 0;
};

class Deflater {
 public:
  explicit Deflater(std::string& out) : bits_(out) {
    bits_.put(1, 1);  // the last block
    bits_.put(1, 2);  // fixed codes
  }

  void literal(uint8_t value) { bits_.put(codes_.literal[value]); }

  // A distance's code followed by its extra bits, looked up once for all the matches that use it.
  Code distance(uint32_t back) const {
    size_t d = kDistanceBase.size() - 1;
    while (kDistanceBase[d] > back) --d;
    return codes_.distance[d].then(Code{back - kDistanceBase[d], kDistanceExtra[d]});
  }

  // `count` bytes copied from `distance` back: deflate matches of 3..258 bytes, the last at least
  // 3 long (a shorter rest is taken from the match before it). A copy too short for a match (fewer
  // than 3 bytes in all) is sent as `value` that many times.
  void copy(uint32_t count, Code distance, uint8_t value) {
    if (count < kMinMatch) {
      for (uint32_t i = 0; i < count; ++i) literal(value);
      return;
    }
    while (count > 0) {
      uint32_t n = std::min<uint32_t>(count, kMaxMatch);
      if (count > n && count - n < kMinMatch) n = count - kMinMatch;
      // A whole match at once: at most 8 + 5 bits of length and 5 + 13 of distance.
      bits_.put(codes_.length[n].then(distance));
      count -= n;
    }
  }

  void run(const Run& run) {
    literal(run.value);
    copy(run.count - 1, previous_byte_, run.value);
  }

  void finish() {
    bits_.put(codes_.literal[256]);
    bits_.flush();
  }

 private:
  const FixedCodes& codes_ = fixed_codes();
  const Code previous_byte_ = distance(1);
  BitWriter bits_;
};

// Runs of one screen row of the picture, its filter byte first.
class RowRuns {
 public:
  explicit RowRuns(const Picture& picture) : picture_(picture) {}

  // Whether screen row `y` shows only enlarged pixels (no caption crosses it).
  bool plain(int y) const {
    return std::none_of(picture_.overlays.begin(), picture_.overlays.end(),
                        [&](const Picture::Overlay& o) { return y >= o.y && y < o.y + o.height; });
  }

  const std::vector<Run>& runs(int y) {
    runs_.assign(1, Run{0, 1});  // filter type 0: the row as it is
    const int scale = picture_.scale;
    const uint8_t* physical =
        picture_.physical.data() + static_cast<size_t>(y / scale) * picture_.physical_width;
    if (plain(y)) {
      add_physical(physical, picture_.physical_width, static_cast<uint32_t>(scale));
      return runs_;
    }
    // Captions cover a few hundred pixels of a row: the rest still goes by physical pixels.
    int x = 0;
    for (const Picture::Overlay& o : picture_.overlays) {
      if (y < o.y || y >= o.y + o.height) continue;
      const int begin = std::clamp(o.x, x, picture_.width);
      const int end = std::clamp(o.x + o.width, begin, picture_.width);
      add_enlarged(physical, x, begin);
      const uint8_t* line = o.indices.data() + static_cast<size_t>(y - o.y) * o.width;
      for (x = begin; x < end; ++x) {
        const uint8_t index = line[x - o.x];
        add(index != 0 ? index : physical[x / scale], 1);
      }
    }
    add_enlarged(physical, x, picture_.width);
    return runs_;
  }

 private:
  // Screen pixels [begin, end) of a row enlarged from `physical`.
  void add_enlarged(const uint8_t* physical, int begin, int end) {
    const int scale = picture_.scale;
    int x = begin;
    if (x < end && x % scale != 0) {  // the rest of a pixel a caption ended in
      const int next = std::min((x / scale + 1) * scale, end);
      add(physical[x / scale], static_cast<uint32_t>(next - x));
      x = next;
    }
    const int whole_end = std::max(x, end / scale * scale);
    add_physical(physical + x / scale, (whole_end - x) / scale, static_cast<uint32_t>(scale));
    if (whole_end < end) add(physical[whole_end / scale], static_cast<uint32_t>(end - whole_end));
  }
  // `n` physical pixels, each `scale` screen pixels wide. Paper is most of a picture: equal
  // pixels are passed over eight at a time.
  void add_physical(const uint8_t* pixels, int n, uint32_t scale) {
    for (int x = 0; x < n;) {
      const uint8_t value = pixels[x];
      const uint64_t eight = 0x0101010101010101ull * value;
      int end = x + 1;
      for (uint64_t word; end + 8 <= n; end += 8) {
        std::memcpy(&word, pixels + end, 8);
        if (word != eight) break;
      }
      while (end < n && pixels[end] == value) ++end;
      add(value, static_cast<uint32_t>(end - x) * scale);
      x = end;
    }
  }
  void add(uint8_t value, uint32_t count) {
    if (runs_.back().value == value) {
      runs_.back().count += count;
    } else {
      runs_.push_back(Run{value, count});
    }
  }

  const Picture& picture_;
  std::vector<Run> runs_ = std::vector<Run>(1024);  // capacity for a typical row's runs
};

// Appends the picture's rows, deflated, to `out`.
void zlib_stream(const Picture& picture, std::string& out) {
  out += {'\x78', '\x01'};  // deflate, 32 KiB window, no dictionary
  Deflater deflater(out);
  Adler adler;
  RowRuns rows(picture);
  const uint32_t row_bytes = static_cast<uint32_t>(picture.width) + 1;
  // A row repeating the one above is one copy from a row back, when a row fits the window.
  const bool copy_rows = row_bytes >= kMinMatch && row_bytes <= kMaxDistance;
  const Code row_above = deflater.distance(copy_rows ? row_bytes : 1);
  Adler row_sums = Adler::zero();
  // The physical row the previous screen row enlarged, if it was plain: paper rows and a row's
  // enlarged copies repeat it.
  const uint8_t* previous = nullptr;
  const size_t physical_width = static_cast<size_t>(picture.physical_width);
  for (int y = 0; y < picture.height; ++y) {
    const bool plain = rows.plain(y);
    const uint8_t* source =
        plain ? picture.physical.data() + static_cast<size_t>(y / picture.scale) * physical_width
              : nullptr;
    if (copy_rows && source != nullptr && previous != nullptr &&
        (source == previous || std::memcmp(source, previous, physical_width) == 0)) {
      deflater.copy(row_bytes, row_above, 0);
      adler.append(row_sums, row_bytes);
      continue;
    }
    row_sums = Adler::zero();
    for (const Run& run : rows.runs(y)) {
      deflater.run(run);
      row_sums.run(run.value, run.count);
    }
    adler.append(row_sums, row_bytes);
    previous = source;
  }
  deflater.finish();
  const uint32_t check = adler.value();
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(check >> shift));
}

void put_u32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// A chunk whose data `write` appends to `out` in place: the picture's data is never copied.
template <std::invocable<std::string&> Write>
void put_chunk(std::string& out, std::string_view type, Write&& write) {
  const size_t start = out.size();
  put_u32(out, 0);  // the length, once the data is there
  out.append(type);
  write(out);
  const size_t length = out.size() - start - 8;
  for (int i = 0; i < 4; ++i) out[start + i] = static_cast<char>(length >> (24 - 8 * i));
  put_u32(out, crc32(std::string_view(out).substr(start + 4)));
}

void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_chunk(out, type, [&](std::string& to) { to.append(data); });
}

}  // namespace

// Eight bytes a step, each through a table of its own: one table lookup per byte and no chain of
// shifts from one byte to the next.
uint32_t crc32(std::string_view bytes) {
  static constexpr auto tables = [] {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][n] = c;
    }
    // t[k][n]: byte n followed by k zero bytes.
    for (size_t k = 1; k < t.size(); ++k) {
      for (uint32_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    }
    return t;
  }();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  uint32_t c = 0xFFFFFFFFu;
  for (; n >= 8; n -= 8, p += 8) {
    const uint32_t low = c ^ (p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
    const uint32_t high = p[4] | p[5] << 8 | p[6] << 16 | static_cast<uint32_t>(p[7]) << 24;
    c = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
        tables[4][low >> 24] ^ tables[3][high & 0xFF] ^ tables[2][(high >> 8) & 0xFF] ^
        tables[1][(high >> 16) & 0xFF] ^ tables[0][high >> 24];
  }
  for (; n > 0; --n, ++p) c = tables[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string encode_png(const Picture& picture) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put_u32(header, static_cast<uint32_t>(picture.width));
  put_u32(header, static_cast<uint32_t>(picture.height));
  header += {8, 3, 0, 0, 0};  // 8-bit palette indices, deflate, no filtering choice, no interlace
  put_chunk(out, "IHDR", header);
  std::string palette;
  for (const Rgb& c : picture.palette) {
    palette += {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
  }
  put_chunk(out, "PLTE", palette);
  put_chunk(out, "IDAT", [&](std::string& to) { zlib_stream(picture, to); });
  put_chunk(out, "IEND", "");
  return out;
}

void write_png(const Picture& picture, const std::string& path, const std::string& shown_name) {
  const std::string bytes = encode_png(picture);
  File file = create_file(path, shown_name);
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    throw OutputError(shown_name + ": " + std::strerror(errno ? errno : EIO));
  }
  close_file(std::move(file), shown_name);
}

}  // namespace text_export_spike::explore
