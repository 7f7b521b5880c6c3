/*
 * Rasterises scenes of vector shapes into RGBA pixels, and scales images down by area. A shape
 * answers three queries: contains tests one point, covers claims a whole box is filled, and bounds
 * gives an enclosing box. Union, Translated and Scaled wrap other shapes and pass these queries on
 * in their own coordinates. render uses bounds and covers to skip layers and to stop at one that
 * fills a pixel, and samples only the rest on a 16 by 16 grid. scale_area averages source pixels
 * weighted by overlap and alpha.
 */
#include "raster.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace make_icons {
namespace {

// Sixteen samples an axis give 256 a pixel, so coverage moves in steps of 1/256, close to one step
// of a byte alpha.
constexpr int samples_per_axis = 16;
constexpr int samples_per_pixel = samples_per_axis * samples_per_axis;

bool overlaps(const Box& a, const Box& b) {
  // The comparisons are strict, so a box that only shares an edge with a pixel does not overlap it
  // and its layer is skipped there.
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// For convex shapes a box is inside exactly when its four corners are.
bool corners_inside(const Shape& shape, const Box& box) {
  return shape.contains({box.x0, box.y0}) && shape.contains({box.x1, box.y0}) &&
         shape.contains({box.x0, box.y1}) && shape.contains({box.x1, box.y1});
}

class RoundedRect final : public Shape {
 public:
  RoundedRect(Box box, double radius) : box_(box), r_(radius) {}
  bool contains(Point p) const override {
    if (p.x < box_.x0 || p.x > box_.x1 || p.y < box_.y0 || p.y > box_.y1) return false;
    // dx and dy measure how far p lies beyond the rectangle inset by r, zero between the straight
    // edges, so only corner regions meet the circle test; for box 0..10 with r=2, (0.5, 0.5) gives
    // 1.5² + 1.5² = 4.5 > 4, outside.
    const double dx = std::max({box_.x0 + r_ - p.x, 0.0, p.x - (box_.x1 - r_)});
    const double dy = std::max({box_.y0 + r_ - p.y, 0.0, p.y - (box_.y1 - r_)});
    return dx * dx + dy * dy <= r_ * r_;
  }
  Box bounds() const override { return box_; }
  // A rounded rectangle is convex, so testing the box's four corners is enough.
  bool covers(const Box& box) const override { return corners_inside(*this, box); }

 private:
  Box box_;
  double r_;
};

class Disc final : public Shape {
 public:
  Disc(Point centre, double radius) : c_(centre), r_(radius) {}
  bool contains(Point p) const override {
    const double dx = p.x - c_.x, dy = p.y - c_.y;
    return dx * dx + dy * dy <= r_ * r_;
  }
  Box bounds() const override { return {c_.x - r_, c_.y - r_, c_.x + r_, c_.y + r_}; }
  bool covers(const Box& box) const override { return corners_inside(*this, box); }

 private:
  Point c_;
  double r_;
};

class Polygon final : public Shape {
 public:
  explicit Polygon(std::vector<Point> points) : pts_(std::move(points)) {
    // Needs at least one point; the bounds start from the first point and grow to take in each
    // point.
    bounds_ = {pts_[0].x, pts_[0].y, pts_[0].x, pts_[0].y};
    for (const Point& p : pts_) {
      bounds_ = {std::min(bounds_.x0, p.x), std::min(bounds_.y0, p.y),
                 std::max(bounds_.x1, p.x), std::max(bounds_.y1, p.y)};
    }
  }
  bool contains(Point p) const override {
    bool inside = false;
    for (std::size_t i = 0, j = pts_.size() - 1; i < pts_.size(); j = i++) {
      const Point& a = pts_[i];
      const Point& b = pts_[j];
      // Even-odd rule: each edge crossed by a ray running right from p flips inside. The half-open
      // test on y counts a vertex shared by two edges once, and it skips horizontal edges, so the
      // division never has a.y equal to b.y.
      if ((a.y > p.y) != (b.y > p.y) && p.x < a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y)) {
        inside = !inside;
      }
    }
    return inside;
  }
  // Polygon keeps the default covers, so render samples it in every pixel its bounds reach.
  Box bounds() const override { return bounds_; }

 private:
  std::vector<Point> pts_;
  Box bounds_{};
};

class Union final : public Shape {
 public:
  explicit Union(std::vector<ShapePtr> parts) : parts_(std::move(parts)) {
    // Needs at least one part; the bounds start from the first part's and grow to take in each
    // part's.
    bounds_ = parts_[0]->bounds();
    for (const auto& part : parts_) {
      const Box b = part->bounds();
      bounds_ = {std::min(bounds_.x0, b.x0), std::min(bounds_.y0, b.y0),
                 std::max(bounds_.x1, b.x1), std::max(bounds_.y1, b.y1)};
    }
  }
  bool contains(Point p) const override {
    return std::any_of(parts_.begin(), parts_.end(),
                       [&](const ShapePtr& s) { return s->contains(p); });
  }
  Box bounds() const override { return bounds_; }
  // A box counts as covered only when one part covers it alone; a box filled by several parts
  // together is sampled instead.
  bool covers(const Box& box) const override {
    return std::any_of(parts_.begin(), parts_.end(),
                       [&](const ShapePtr& s) { return s->covers(box); });
  }

 private:
  std::vector<ShapePtr> parts_;
  Box bounds_{};
};

class Translated final : public Shape {
 public:
  Translated(ShapePtr shape, Point offset) : shape_(std::move(shape)), d_(offset) {}
  // The query point is moved back by the offset instead of moving the shape.
  bool contains(Point p) const override { return shape_->contains({p.x - d_.x, p.y - d_.y}); }
  Box bounds() const override {
    const Box b = shape_->bounds();
    return {b.x0 + d_.x, b.y0 + d_.y, b.x1 + d_.x, b.y1 + d_.y};
  }
  bool covers(const Box& box) const override {
    return shape_->covers({box.x0 - d_.x, box.y0 - d_.y, box.x1 - d_.x, box.y1 - d_.y});
  }

 private:
  ShapePtr shape_;
  Point d_;
};

class Scaled final : public Shape {
 public:
  Scaled(ShapePtr shape, double factor) : shape_(std::move(shape)), f_(factor) {}
  // Points are divided by the factor to reach the inner shape's units: with factor 2, (10, 4) is
  // tested as (5, 2).
  bool contains(Point p) const override { return shape_->contains({p.x / f_, p.y / f_}); }
  Box bounds() const override {
    const Box b = shape_->bounds();
    return {b.x0 * f_, b.y0 * f_, b.x1 * f_, b.y1 * f_};
  }
  bool covers(const Box& box) const override {
    return shape_->covers({box.x0 / f_, box.y0 / f_, box.x1 / f_, box.y1 / f_});
  }

 private:
  ShapePtr shape_;
  double f_;
};

}  // namespace

// The default claims no box, so render samples every pixel for a shape that does not override
// covers.
bool Shape::covers(const Box&) const { return false; }

ShapePtr rounded_rect(Box box, double radius) { return std::make_shared<RoundedRect>(box, radius); }
ShapePtr disc(Point centre, double radius) { return std::make_shared<Disc>(centre, radius); }
ShapePtr polygon(std::vector<Point> points) { return std::make_shared<Polygon>(std::move(points)); }
ShapePtr union_of(std::vector<ShapePtr> parts) { return std::make_shared<Union>(std::move(parts)); }
ShapePtr translated(ShapePtr shape, Point offset) {
  return std::make_shared<Translated>(std::move(shape), offset);
}
ShapePtr scaled(ShapePtr shape, double factor) {
  return std::make_shared<Scaled>(std::move(shape), factor);
}

// scale is pixels per scene unit: pixel (px, py) spans scene units px/scale to (px+1)/scale, so at
// 128 pixels for 55 units pixel 0 covers 0 to about 0.43.
Pixels render(const Scene& scene, std::uint32_t width, std::uint32_t height, double scale) {
  Pixels out;
  out.width = width;
  out.height = height;
  out.rgba.reserve(std::size_t{width} * height * 4);
  std::vector<Box> bounds;
  // Each layer's bounds are computed once per render, not once per pixel.
  for (const Layer& layer : scene.layers) bounds.push_back(layer.shape->bounds());

  std::vector<std::size_t> live;
  for (std::uint32_t py = 0; py < height; ++py) {
    for (std::uint32_t px = 0; px < width; ++px) {
      const Box pixel{px / scale, py / scale, (px + 1) / scale, (py + 1) / scale};
      // The layers that touch this pixel, above the topmost one that fills it.
      std::optional<Rgb> base = scene.background;
      live.clear();
      // Walks from the top layer down. A layer covering the pixel hides all below it, becomes the
      // base and ends the walk. Layers above it that only touch the pixel stay in live, top first.
      for (std::size_t i = scene.layers.size(); i-- > 0;) {
        if (!overlaps(bounds[i], pixel)) continue;
        if (scene.layers[i].shape->covers(pixel)) {
          base = scene.layers[i].colour;
          break;
        }
        live.push_back(i);
      }
      // Colour summed over the covered samples only, so that an edge over nothing keeps its
      // colour and takes its coverage as alpha.
      std::uint32_t r = 0, g = 0, b = 0, covered = 0;
      const auto add = [&](const std::optional<Rgb>& c, std::uint32_t samples) {
        if (!c) return;
        r += c->r * samples;
        g += c->g * samples;
        b += c->b * samples;
        covered += samples;
      };
      // With no partly covering layer the pixel needs no sampling; it takes the base at full
      // weight, or stays transparent when there is no background and no covering layer.
      if (live.empty()) add(base, samples_per_pixel);
      for (int sy = 0; sy < samples_per_axis && !live.empty(); ++sy) {
        for (int sx = 0; sx < samples_per_axis; ++sx) {
          const Point p{(px + (sx + 0.5) / samples_per_axis) / scale,
                        (py + (sy + 0.5) / samples_per_axis) / scale};
          std::optional<Rgb> c = base;
          for (std::size_t i : live) {
            // live is ordered top first, so the first layer containing the sample is the visible
            // one.
            if (scene.layers[i].shape->contains(p)) {
              c = scene.layers[i].colour;
              break;
            }
          }
          add(c, 1);
        }
      }
      if (covered == 0) {
        out.rgba.insert(out.rgba.end(), {0, 0, 0, 0});
        continue;
      }
      const auto mean = [covered](std::uint32_t sum) {
        // Rounds to the nearest value: a sum of 500 over 3 covered samples gives (500 + 1) / 3 =
        // 167.
        return static_cast<std::uint8_t>((sum + covered / 2) / covered);
      };
      // Coverage becomes alpha with rounding: 128 of 256 samples gives (32640 + 128) / 256 = 128.
      const auto alpha =
          static_cast<std::uint8_t>((covered * 255 + samples_per_pixel / 2) / samples_per_pixel);
      out.rgba.insert(out.rgba.end(), {mean(r), mean(g), mean(b), alpha});
    }
  }
  return out;
}

namespace {

// For each target pixel along one axis, the source pixels it covers and by how much.
std::vector<std::vector<std::pair<std::uint32_t, double>>> area_weights(std::uint32_t from,
                                                                        std::uint32_t to) {
  // step is source pixels per target pixel, and target i spans step·i to step·(i+1); 128 down to
  // 22 gives a step of about 5.82, so target 0 takes sources 0 to 4 whole and source 5 at about
  // 0.82.
  std::vector<std::vector<std::pair<std::uint32_t, double>>> weights(to);
  const double step = static_cast<double>(from) / to;
  for (std::uint32_t i = 0; i < to; ++i) {
    const double lo = i * step, hi = (i + 1) * step;
    // s < from keeps an end that rounds just past the source width from reading beyond the last
    // source pixel.
    for (auto s = static_cast<std::uint32_t>(lo); s < from && s < hi; ++s) {
      const double w = std::min(hi, s + 1.0) - std::max(lo, static_cast<double>(s));
      if (w > 0) weights[i].push_back({s, w});
    }
  }
  return weights;
}

}  // namespace

Pixels scale_area(const Pixels& source, std::uint32_t width, std::uint32_t height) {
  const auto across = area_weights(source.width, width);
  const auto down = area_weights(source.height, height);
  Pixels out;
  out.width = width;
  out.height = height;
  out.rgba.reserve(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      double r = 0, g = 0, b = 0, a = 0, area = 0;
      for (const auto& [sy, wy] : down[y]) {
        for (const auto& [sx, wx] : across[x]) {
          const std::uint8_t* p = &source.rgba[(std::size_t{sy} * source.width + sx) * 4];
          // Colour is weighted by alpha as well as area, so fully transparent pixels add area but
          // no colour and an edge keeps its hue instead of fading towards black.
          const double w = wx * wy, wa = w * p[3];
          r += wa * p[0];
          g += wa * p[1];
          b += wa * p[2];
          a += wa;
          area += w;
        }
      }
      // Rounds half up and clamps at 255 against floating-point overshoot.
      const auto byte = [](double v) { return static_cast<std::uint8_t>(std::min(v + 0.5, 255.0)); };
      // When every covered source pixel is fully transparent, the target is written as all zero.
      if (a <= 0) {
        out.rgba.insert(out.rgba.end(), {0, 0, 0, 0});
      } else {
        // Dividing colour by the alpha weight undoes the premultiplying; alpha is that weight over
        // the area, so half the area at 255 and half at 0 gives 127.5, stored as 128.
        out.rgba.insert(out.rgba.end(), {byte(r / a), byte(g / a), byte(b / a), byte(a / area)});
      }
    }
  }
  return out;
}

}  // namespace make_icons
