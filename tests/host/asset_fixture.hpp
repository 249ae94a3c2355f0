#pragma once
// A small asset table built in the test, in the same form as the generated one.

#include <brotli/encode.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "config/page_asset_table.hpp"

namespace veloran::testing {

class AssetFixture {
 public:
  explicit AssetFixture(std::map<std::string, std::string> files) {
    for (auto& [key, data] : files) {
      std::string packed(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
      size_t size = packed.size();
      BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, data.size(), reinterpret_cast<const uint8_t*>(data.data()),
                            &size, reinterpret_cast<uint8_t*>(packed.data()));
      packed.resize(size);
      streams_.push_back({key, std::move(packed), data.size()});
    }
  }

  // Replaces a key's stream with bytes that are not brotli.
  void corrupt(const std::string& key) {
    for (Stream& s : streams_) {
      if (s.key == key) s.packed = "\xff\xff\xff not brotli";
    }
  }

  PageAssetTable table() {
    assets_.clear();
    for (const Stream& s : streams_) {
      assets_.push_back({s.key, reinterpret_cast<const uint8_t*>(s.packed.data()), s.packed.size(), s.size});
    }
    std::sort(assets_.begin(), assets_.end(), [](const PageAsset& a, const PageAsset& b) { return a.key < b.key; });
    return PageAssetTable(assets_);
  }

 private:
  struct Stream {
    std::string key;
    std::string packed;
    size_t size;
  };
  std::vector<Stream> streams_;
  std::vector<PageAsset> assets_;
};

}  // namespace veloran::testing
