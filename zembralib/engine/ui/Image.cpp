#include "zembralib/engine/ui/Image.h"

namespace zembra::engine {

namespace {
// Versions are unique across images, so a cache keyed by version never
// mistakes a new image's icon for an old one's.
std::uint64_t g_iconVersions = 0;
}  // namespace

void Image::SetIcon(IconPainter painter) {
  icon_ = std::move(painter);
  iconVersion_ = ++g_iconVersions;
}

}  // namespace zembra::engine
