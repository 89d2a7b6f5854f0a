/*
 * Stores an Image's icon painter and advances iconVersion_ on every call.
 */
#include "engine/ui/Image.h"

namespace engine {

void Image::SetIcon(IconPainter painter) {
  icon_ = std::move(painter);
  ++iconVersion_;
}

}  // namespace engine
