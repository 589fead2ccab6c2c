#pragma once
// Lines of styled text, one per row, cut at the right edge (no wrapping).

#include <optional>
#include <vector>

#include "ui/block.h"
#include "ui/buffer.h"
#include "ui/text.h"

namespace talvex::ui {

struct Paragraph {
  std::vector<Line> lines;
  Style style;  // laid over the whole area first
  Alignment alignment = Alignment::Left;
  std::optional<Block> block;

  Paragraph() = default;
  explicit Paragraph(std::vector<Line> text) : lines(std::move(text)) {}
  explicit Paragraph(Line line) { lines.push_back(std::move(line)); }

  Paragraph& with_block(Block frame) {
    block = std::move(frame);
    return *this;
  }

  // Lines beyond the area's height are not drawn. A line wider than the
  // area is cut on the right (right-aligned lines: on the left).
  void render(Rect area, Buffer& buffer) const;
};

}  // namespace talvex::ui
