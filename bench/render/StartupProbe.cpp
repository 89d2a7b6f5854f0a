// Opens the SDL platform with the renderer, presents one frame of a small
// scene with a label, writes one byte to file descriptor 3 and exits: the
// start-up benchmark times process start to that byte.
#include <unistd.h>

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/platform/sdl/SdlPlatform.h"
#include "engine/render/Camera.h"
#include "engine/render/MeshRenderer.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Text.h"

int main() {
  using namespace engine;
  Engine e(std::make_unique<SdlPlatform>());
  e.Start();
  GameObject::Create("Camera").AddComponent<Camera>();
  auto& box = GameObject::Create("Box").AddComponent<MeshRenderer>();
  box.mesh = Mesh::Cube();
  box.transform().localPosition = {0.0f, 0.0f, 5.0f};
  auto& canvas = GameObject::Create("Canvas");
  canvas.AddComponent<Canvas>();
  GameObject::Create("Label", &canvas.transform()).AddComponent<Text>().text = "Brimple";
  e.Step();  // renders and presents the first frame
  const char byte = 1;
  if (write(3, &byte, 1) != 1) return 1;
  return 0;
}
