#include "glyphs.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace make_icons {
namespace {

using Rows = std::vector<std::string_view>;

// Seven rows each; '#' is a filled cell. Two-cell stems and one-cell counters keep the
// digits bold and their holes open at one pixel a cell.
Rows digit(char c) {
  switch (c) {
    case '1': return {"..##.", ".###.", "..##.", "..##.", "..##.", "..##.", "..##."};
    case '2': return {".###.", "##.##", "...##", "..##.", ".##..", "##...", "#####"};
    case '3': return {"####.", "...##", "...##", ".###.", "...##", "...##", "####."};
    case '4': return {"...##", "..###", ".#.##", "#..##", "#####", "...##", "...##"};
    case '5': return {"#####", "##...", "####.", "...##", "...##", "##.##", ".###."};
    case '6': return {".###.", "##...", "####.", "##.##", "##.##", "##.##", ".###."};
    case '7': return {"#####", "...##", "..##.", "..##.", ".##..", ".##..", ".##.."};
    case '8': return {".###.", "##.##", "##.##", ".###.", "##.##", "##.##", ".###."};
    case '9': return {".###.", "##.##", "##.##", "##.##", ".####", "...##", ".###."};
  }
  throw std::invalid_argument(std::string("no glyph for ") + c);
}

// "9+": the same nine, and a small plus beside it at mid height.
const Rows nine_plus{".###.....", "##.##....", "##.##..#.", "##.##.###", ".####..#.", "...##....",
                     ".###....."};

class CellGlyph final : public Shape {
 public:
  CellGlyph(Rows rows, Point centre, double cell)
      : rows_(std::move(rows)),
        cell_(cell),
        radius_(cell * 0.375),
        origin_{on_grid(centre.x - cell * static_cast<double>(rows_[0].size()) / 2),
                on_grid(centre.y - cell * static_cast<double>(rows_.size()) / 2)} {}

  bool contains(Point p) const override {
    const double u = (p.x - origin_.x) / cell_, v = (p.y - origin_.y) / cell_;
    if (u < 0 || v < 0) return false;
    const auto col = static_cast<int>(u), row = static_cast<int>(v);
    if (!filled(col, row)) return false;
    // Round a corner of the cell where nothing continues it: neither neighbour beside it.
    const double fx = (u - col) * cell_, fy = (v - row) * cell_;
    const int sx = fx < cell_ / 2 ? -1 : 1, sy = fy < cell_ / 2 ? -1 : 1;
    if (filled(col + sx, row) || filled(col, row + sy)) return true;
    const double dx = sx < 0 ? radius_ - fx : fx - (cell_ - radius_);
    const double dy = sy < 0 ? radius_ - fy : fy - (cell_ - radius_);
    return dx <= 0 || dy <= 0 || dx * dx + dy * dy <= radius_ * radius_;
  }

  Box bounds() const override {
    return {origin_.x, origin_.y, origin_.x + cell_ * static_cast<double>(rows_[0].size()),
            origin_.y + cell_ * static_cast<double>(rows_.size())};
  }

 private:
  bool filled(int col, int row) const {
    return row >= 0 && col >= 0 && static_cast<std::size_t>(row) < rows_.size() &&
           static_cast<std::size_t>(col) < rows_[row].size() && rows_[row][col] == '#';
  }

  // The nearest multiple of the cell, so that cells are pixels where a cell is one pixel.
  double on_grid(double at) const { return std::floor(at / cell_ + 0.5) * cell_; }

  Rows rows_;
  double cell_, radius_;
  Point origin_;
};

}  // namespace

ShapePtr badge_text(std::string_view text, Point centre, double cell) {
  if (text == "9+") return std::make_shared<CellGlyph>(nine_plus, centre, cell);
  if (text.size() != 1) throw std::invalid_argument("no glyphs for " + std::string(text));
  return std::make_shared<CellGlyph>(digit(text[0]), centre, cell);
}

}  // namespace make_icons
