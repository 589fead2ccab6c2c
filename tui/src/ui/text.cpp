/*
 * Measures and flattens styled text span by span; a line's width is the sum of its spans' display
 * columns.
 */
#include "ui/text.h"

#include "talvex/unicode.h"

namespace talvex::ui {

size_t Span::width() const {
  return display_width(content);
}

size_t Line::width() const {
  size_t total = 0;
  for (const Span& span : spans) total += span.width();
  return total;
}

std::string Line::plain() const {
  std::string text;
  for (const Span& span : spans) text += span.content;
  return text;
}

}  // namespace talvex::ui
