#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace text_export_spike::explore {

// A directory of the run's own under $TMPDIR (or /tmp), removed with everything in it when this
// goes, on every path out.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes `bytes` to `name` inside it; the path written.
  std::string write(std::string_view name, std::span<const std::byte> bytes) const;

 private:
  std::string path_;
};

}  // namespace text_export_spike::explore
