// The page's files, embedded in the binary at build time from
// tools/serve/page/ (embed_assets.cmake): nothing is fetched at run time.
#ifndef TQLOGCTL_SERVE_ASSETS_H
#define TQLOGCTL_SERVE_ASSETS_H

#include <cstddef>

namespace tqlogctl {

struct Asset {
    const char* path;  // "/index.html"
    const char* contentType;
    const unsigned char* bytes;
    std::size_t size;
};

extern const Asset kAssets[];
extern const std::size_t kAssetCount;

// The asset served at path ("/" is /index.html), or null.
const Asset* FindAsset(const char* path);

}  // namespace tqlogctl

#endif
