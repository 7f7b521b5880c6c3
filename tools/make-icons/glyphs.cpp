#include "glyphs.hpp"

#include <stdexcept>
#include <string>
#include <vector>

namespace make_icons {
namespace {

using Polyline = std::vector<Point>;
using Glyph = std::vector<Polyline>;

// Our own sine: libm's may differ by an ulp between versions, which would move a sample.
double sine_of_degrees(double degrees) {
  while (degrees > 180) degrees -= 360;
  while (degrees < -180) degrees += 360;
  const double x = degrees * (3.14159265358979323846 / 180);
  double term = x, sum = x;
  for (int k = 1; k < 14; ++k) {
    term *= -(x * x) / ((2.0 * k) * (2.0 * k + 1));
    sum += term;
  }
  return sum;
}

double cosine_of_degrees(double degrees) { return sine_of_degrees(degrees + 90); }

// Builds centrelines in the glyph cell: 6 wide, 10 high, y down. Angles in degrees,
// 0 pointing right, 90 pointing down.
class Pen {
 public:
  Pen& move(double x, double y) {
    glyph_.push_back({{x, y}});
    return *this;
  }
  Pen& line(double x, double y) {
    glyph_.back().push_back({x, y});
    return *this;
  }
  // An elliptical arc; starts a new polyline unless one is open.
  Pen& arc(double cx, double cy, double rx, double ry, double from, double to) {
    if (glyph_.empty() || fresh_) glyph_.emplace_back();
    fresh_ = false;
    const double sweep = to - from;
    const int steps = static_cast<int>((sweep < 0 ? -sweep : sweep) / 6) + 1;
    for (int i = 0; i <= steps; ++i) {
      const double t = from + sweep * i / steps;
      glyph_.back().push_back({cx + rx * cosine_of_degrees(t), cy + ry * sine_of_degrees(t)});
    }
    return *this;
  }
  // The next arc begins its own polyline.
  Pen& lift() {
    fresh_ = true;
    return *this;
  }
  Glyph done() { return std::move(glyph_); }

 private:
  Glyph glyph_;
  bool fresh_ = true;
};

struct Drawn {
  Glyph lines;
  double width;  // of the centrelines' cell, for the layout
};

Drawn glyph(char c) {
  Pen pen;
  switch (c) {
    case '1':
      return {pen.move(0.6, 2.2).line(3.4, 0).line(3.4, 10).done(), 4.2};
    case '2':
      return {pen.arc(3, 3.1, 3, 3.1, 165, 395).line(0, 10).line(6, 10).done(), 6};
    case '3':
      return {pen.arc(2.9, 2.45, 2.6, 2.45, 195, 450)
                  .arc(2.9, 7.35, 3.1, 2.65, 270, 520)
                  .done(),
              6};
    case '4':
      return {pen.move(4.4, 10).line(4.4, 0).line(0, 7).line(6.2, 7).done(), 6.2};
    case '5':
      return {pen.move(5.6, 0).line(1, 0).line(0.6, 4.7).arc(3, 6.75, 3, 3.25, 226, 510).done(),
              6};
    case '6':
      return {pen.arc(3, 7, 3, 3, 0, 360).lift().arc(6.6, 7.2, 6.6, 7.2, 180, 256).done(), 6};
    case '7':
      return {pen.move(0, 0).line(6, 0).line(2.2, 10).done(), 6};
    case '8':
      return {pen.arc(3, 2.45, 2.55, 2.45, 0, 360).lift().arc(3, 7.3, 3, 2.7, 0, 360).done(), 6};
    case '9':
      return {pen.arc(3, 3, 3, 3, 0, 360).lift().arc(-0.6, 2.8, 6.6, 7.2, 0, 76).done(), 6};
    case '+':
      return {pen.move(0, 5).line(5.4, 5).move(2.7, 2.3).line(2.7, 7.7).done(), 5.4};
  }
  throw std::invalid_argument(std::string("no glyph for ") + c);
}

}  // namespace

ShapePtr badge_text(std::string_view text, Point centre, double height, double weight) {
  const double scale = height / 10;
  const double gap = weight * 0.35;
  std::vector<Drawn> glyphs;
  double total = 0;
  for (char c : text) {
    glyphs.push_back(glyph(c));
    total += glyphs.back().width * scale + weight + (glyphs.size() > 1 ? gap : 0);
  }
  std::vector<Polyline> lines;
  double x = centre.x - total / 2 + weight / 2;
  const double top = centre.y - height / 2;
  for (const Drawn& g : glyphs) {
    for (const Polyline& line : g.lines) {
      Polyline placed;
      for (Point p : line) placed.push_back({x + p.x * scale, top + p.y * scale});
      lines.push_back(std::move(placed));
    }
    x += g.width * scale + weight + gap;
  }
  return stroke(lines, weight);
}

}  // namespace make_icons
