#pragma once
// The page's files, compiled in as brotli streams. The table is generated
// from the page build; keys are paths with a leading "/", sorted byte-wise.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veloran {

struct PageAsset {
  std::string_view key;
  const uint8_t* compressed;
  size_t compressed_size;
  size_t size;  // uncompressed
};

class PageAssetTable {
 public:
  explicit constexpr PageAssetTable(std::span<const PageAsset> assets) : assets_(assets) {}

  // The uncompressed bytes of `key`, or nothing when the key is absent or
  // its stream does not decompress. Every call decompresses afresh.
  std::optional<std::string> get(std::string_view key) const;

  std::span<const PageAsset> assets() const { return assets_; }

 private:
  std::span<const PageAsset> assets_;
};

// The table generated from this build of the page.
const PageAssetTable& page_asset_table();

}  // namespace veloran
