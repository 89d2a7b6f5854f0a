// brimple-icon: draws the game's icon, a tower of bricks in the game's own
// look, as a PNG for each size the desktop needs, or as the scalable SVG the
// same drawing makes (an OUT ending in .svg; SIZE is then its nominal size):
//
//   brimple-icon GRADIENTS_JSON SIZE OUT.png
//   brimple-icon GRADIENTS_JSON SIZE OUT.svg
//
// The bricks are unit squares seen from the game's isometric camera, each
// level coloured along the first gradient of assets/gradients.json as the
// game colours a tower, on a rounded tile of that gradient's sky. Every
// pixel averages 8 x 8 samples, so the edges are smooth at any size.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

struct Rgb {
  double r = 0, g = 0, b = 0;
};

Rgb Mix(const Rgb& a, const Rgb& b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb Scaled(const Rgb& c, double f) { return {c.r * f, c.g * f, c.b * f}; }

Rgb FromHex(const std::string& hex) {
  if (hex.size() != 7 || hex[0] != '#') throw std::runtime_error("not a colour: " + hex);
  const auto part = [&](int at) { return std::stoi(hex.substr(static_cast<std::size_t>(at), 2), nullptr, 16) / 255.0; };
  return {part(1), part(3), part(5)};
}

// The colour keys of one gradient, sorted by time.
struct Gradient {
  std::vector<std::pair<double, Rgb>> keys;
  Rgb At(double t) const {
    t = std::clamp(t, 0.0, 1.0);
    if (t <= keys.front().first) return keys.front().second;
    for (std::size_t i = 1; i < keys.size(); ++i) {
      if (t <= keys[i].first) {
        const double span = keys[i].first - keys[i - 1].first;
        return Mix(keys[i - 1].second, keys[i].second, span > 0 ? (t - keys[i - 1].first) / span : 0);
      }
    }
    return keys.back().second;
  }
};

Gradient FirstGradient(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  const nlohmann::json doc = nlohmann::json::parse(text.str());
  Gradient gradient;
  for (const auto& key : doc.at("gradients").at(0).at("colorKeys"))
    gradient.keys.emplace_back(key.at("time").get<double>(), FromHex(key.at("color").get<std::string>()));
  if (gradient.keys.empty()) throw std::runtime_error(path + ": the first gradient has no colour keys");
  std::sort(gradient.keys.begin(), gradient.keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return gradient;
}

struct Point {
  double x = 0, y = 0;
};

// A convex polygon in screen space, filled with one colour.
struct Face {
  std::vector<Point> corners;
  Rgb colour;
  bool Contains(const Point& p) const {
    bool positive = false, negative = false;
    for (std::size_t i = 0; i < corners.size(); ++i) {
      const Point& a = corners[i];
      const Point& b = corners[(i + 1) % corners.size()];
      const double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
      positive = positive || cross > 0;
      negative = negative || cross < 0;
    }
    return !(positive && negative);
  }
};

// The game's camera looks down at 35.26 degrees from yaw 225: x and z run
// down-right and down-left at 30 degrees, y straight up.
Point Project(double x, double y, double z) {
  const double c = std::cos(M_PI / 6.0), s = std::sin(M_PI / 6.0);
  return {(x - z) * c, (x + z) * s - y};
}

// The three faces the camera sees of the brick [x0,x1] x [y0,y1] x [z0,z1],
// lit as the game lights its tower: the top brightest, the sides darker.
void AddBrick(std::vector<Face>& faces, double x0, double z0, double width, double depth, double y0, double height,
              const Rgb& colour) {
  const double x1 = x0 + width, z1 = z0 + depth, y1 = y0 + height;
  faces.push_back({{Project(x0, y1, z0), Project(x1, y1, z0), Project(x1, y1, z1), Project(x0, y1, z1)}, colour});
  faces.push_back({{Project(x1, y0, z0), Project(x1, y1, z0), Project(x1, y1, z1), Project(x1, y0, z1)}, Scaled(colour, 0.78)});
  faces.push_back({{Project(x0, y0, z1), Project(x1, y0, z1), Project(x1, y1, z1), Project(x0, y1, z1)}, Scaled(colour, 0.6)});
}

// Coverage of the rounded tile at p (tile 0..1 in both axes).
bool InTile(double x, double y, double radius) {
  const double cx = std::clamp(x, radius, 1.0 - radius), cy = std::clamp(y, radius, 1.0 - radius);
  return x >= 0 && x <= 1 && y >= 0 && y <= 1 && (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

unsigned char Byte(double v) { return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

std::string Hex(const Rgb& c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", Byte(c.r), Byte(c.g), Byte(c.b));
  return text;
}

// The same drawing as vectors: the tile a rounded square with the sky's
// gradient, each face a polygon, later faces over earlier ones.
void WriteSvg(const std::string& path, int size, const std::vector<Face>& faces, const Rgb& skyTop,
              const Rgb& skyBottom, double radius) {
  std::ofstream out(path);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << size << "\" height=\"" << size
      << "\" viewBox=\"0 0 1 1\">\n"
      << "<defs><linearGradient id=\"sky\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\"><stop offset=\"0\" stop-color=\""
      << Hex(skyTop) << "\"/><stop offset=\"1\" stop-color=\"" << Hex(skyBottom) << "\"/></linearGradient></defs>\n"
      << "<rect width=\"1\" height=\"1\" rx=\"" << radius << "\" fill=\"url(#sky)\"/>\n";
  for (const Face& f : faces) {
    out << "<polygon fill=\"" << Hex(f.colour) << "\" points=\"";
    for (const Point& p : f.corners) out << p.x << "," << p.y << " ";
    out << "\"/>\n";
  }
  out << "</svg>\n";
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: brimple-icon GRADIENTS_JSON SIZE OUT.png|OUT.svg\n");
    return 2;
  }
  try {
    const Gradient gradient = FirstGradient(argv[1]);
    const int size = std::stoi(argv[2]);
    if (size < 16 || size > 1024) throw std::runtime_error("the size must be 16 to 1024 pixels");

    // A tower of five placed levels, two of them cut where the player
    // missed, on the base the game builds on, and the next brick sliding in
    // above it.
    struct Level {
      double x, z, width, depth;
    };
    const std::array<Level, 5> levels{{{0.0, 0.0, 1.0, 1.0},
                                       {0.0, 0.0, 1.0, 1.0},
                                       {0.14, 0.0, 0.86, 1.0},
                                       {0.14, 0.0, 0.86, 1.0},
                                       {0.14, 0.12, 0.86, 0.88}}};
    const double brickHeight = 0.3;
    const double seam = 0.035;  // a darker band at the foot of each brick keeps the levels apart
    std::vector<Face> faces;
    const auto brick = [&](const Level& l, double y0, const Rgb& colour) {
      AddBrick(faces, l.x, l.z, l.width, l.depth, y0, seam, Scaled(colour, 0.7));
      AddBrick(faces, l.x, l.z, l.width, l.depth, y0 + seam, brickHeight - seam, colour);
    };
    AddBrick(faces, 0.0, 0.0, 1.0, 1.0, -0.6, 0.6, Scaled(gradient.At(0.0), 0.55));
    for (std::size_t i = 0; i < levels.size(); ++i) {
      brick(levels[i], brickHeight * static_cast<double>(i), gradient.At(0.05 + 0.09 * static_cast<double>(i)));
    }
    brick({-0.55, 0.12, 0.86, 0.88}, brickHeight * static_cast<double>(levels.size()) + 0.22,
          gradient.At(0.05 + 0.09 * static_cast<double>(levels.size())));

    // Fit the drawing into the tile with a margin, centred.
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    for (const Face& f : faces) {
      for (const Point& p : f.corners) {
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
      }
    }
    const double margin = 0.15;
    const double scale = (1.0 - 2 * margin) / std::max(maxX - minX, maxY - minY);
    const double offsetX = 0.5 - (minX + maxX) / 2 * scale, offsetY = 0.5 - (minY + maxY) / 2 * scale;
    for (Face& f : faces) {
      for (Point& p : f.corners) p = {p.x * scale + offsetX, p.y * scale + offsetY};
    }

    // The sky: a later colour of the same gradient, darkened as the game's
    // sky is, lighter towards the top.
    const Rgb skyTop = Scaled(Mix(gradient.At(0.72), {1, 1, 1}, 0.45), 0.9);
    const Rgb skyBottom = Scaled(gradient.At(0.75), 0.6);
    const double radius = 0.18;
    const std::string target = argv[3];
    if (target.size() > 4 && target.compare(target.size() - 4, 4, ".svg") == 0) {
      WriteSvg(target, size, faces, skyTop, skyBottom, radius);
      return 0;
    }
    const int samples = 8;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
    for (int py = 0; py < size; ++py) {
      for (int px = 0; px < size; ++px) {
        Rgb sum;
        int covered = 0;
        for (int sy = 0; sy < samples; ++sy) {
          for (int sx = 0; sx < samples; ++sx) {
            const double x = (px + (sx + 0.5) / samples) / size, y = (py + (sy + 0.5) / samples) / size;
            if (!InTile(x, y, radius)) continue;
            Rgb colour = Mix(skyTop, skyBottom, y);
            for (const Face& f : faces) {
              if (f.Contains({x, y})) colour = f.colour;
            }
            sum = {sum.r + colour.r, sum.g + colour.g, sum.b + colour.b};
            ++covered;
          }
        }
        unsigned char* out = &pixels[(static_cast<std::size_t>(py) * static_cast<std::size_t>(size) + static_cast<std::size_t>(px)) * 4];
        if (covered > 0) {
          out[0] = Byte(sum.r / covered);
          out[1] = Byte(sum.g / covered);
          out[2] = Byte(sum.b / covered);
        }
        out[3] = Byte(static_cast<double>(covered) / (samples * samples));
      }
    }
    if (stbi_write_png(argv[3], size, size, 4, pixels.data(), size * 4) == 0)
      throw std::runtime_error(std::string("cannot write ") + argv[3]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brimple-icon: %s\n", e.what());
    return 1;
  }
  return 0;
}
