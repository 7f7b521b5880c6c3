#pragma once
// Shapes and a supersampling rasteriser. Every test is a comparison of products and sums
// of doubles taken at dyadic sample points, so the same scene gives the same bytes on any
// IEEE machine; nothing here calls libm beyond sqrt.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace make_icons {

struct Point {
  double x, y;
};

struct Box {
  double x0, y0, x1, y1;
};

struct Rgb {
  std::uint8_t r, g, b;
};

class Shape {
 public:
  virtual ~Shape() = default;
  virtual bool contains(Point p) const = 0;
  virtual Box bounds() const = 0;
  // True only when the whole box is inside; false when that is not known. Lets the
  // rasteriser fill the inside of a shape without sampling it.
  virtual bool covers(const Box& box) const;
};

using ShapePtr = std::shared_ptr<const Shape>;

ShapePtr rounded_rect(Box box, double radius);
ShapePtr disc(Point centre, double radius);
// Any simple polygon, even-odd rule.
ShapePtr polygon(std::vector<Point> points);
ShapePtr union_of(std::vector<ShapePtr> parts);
ShapePtr translated(ShapePtr shape, Point offset);
ShapePtr scaled(ShapePtr shape, double factor);

// A layer without a colour clears what is below it.
struct Layer {
  ShapePtr shape;
  std::optional<Rgb> colour;
};

// Layers are painted in order over an opaque background, or over nothing: then a pixel's
// alpha is the share of its samples that some layer covers.
struct Scene {
  std::optional<Rgb> background;
  std::vector<Layer> layers;
};

struct Pixels {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// Draws the scene at `scale` pixels per scene unit, 16 by 16 samples per pixel.
Pixels render(const Scene& scene, std::uint32_t width, std::uint32_t height, double scale);

// Scales down as a tray host does with an area (box) filter: each pixel is the mean of the
// source area it covers, weighted by alpha so that nothing bleeds in from transparent pixels.
Pixels scale_area(const Pixels& source, std::uint32_t width, std::uint32_t height);

}  // namespace make_icons
