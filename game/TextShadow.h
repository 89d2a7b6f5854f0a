#pragma once
// A soft drop shadow under a label, so white text stays readable on a bright
// sky. It lives on its own object drawn before the label's and mirrors the
// label every frame: its text, whether it shows, and its alpha (times
// `strength`), so fades and hiding of the label carry over to the shadow.
#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/Handle.h"
#include "zembralib/engine/EngineAlias.h"

namespace zembra::engine {
class Text;
}

class TextShadow : public engine::Component {
 public:
  engine::Handle<engine::Text> label;
  float strength = 0.35f;

  void LateUpdate() override;
  // Copies the label's state now (also done every frame after the tweens).
  void Mirror();

 private:
  // The shadow's own Text on this object, looked up once and again only
  // after it is gone (not once a frame).
  engine::Text* ShadowText();
  engine::Handle<engine::Text> shadow_;
};
