#pragma once
// Styled text: a Span is one run of text in one style, a Line a row of spans.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/style.h"

namespace talvex::ui {

enum class Alignment { Left, Center, Right };

struct Span {
  std::string content;
  Style style;

  Span() = default;
  Span(std::string text, Style span_style = {}) : content(std::move(text)), style(span_style) {}  // NOLINT
  Span(const char* text, Style span_style = {}) : content(text), style(span_style) {}             // NOLINT

  size_t width() const;
};

struct Line {
  std::vector<Span> spans;
  Style style;                         // laid under every span
  std::optional<Alignment> alignment;  // absent: the paragraph's alignment

  Line() = default;
  Line(std::vector<Span> line_spans) : spans(std::move(line_spans)) {}  // NOLINT
  Line(Span span) { spans.push_back(std::move(span)); }                 // NOLINT
  Line(std::string text, Style text_style = {}) {
    spans.emplace_back(std::move(text), text_style);
  }                                                                                        // NOLINT
  Line(const char* text, Style text_style = {}) { spans.emplace_back(text, text_style); }  // NOLINT

  Line aligned(Alignment how) const {
    Line line = *this;
    line.alignment = how;
    return line;
  }
  size_t width() const;
  // The text without styles.
  std::string plain() const;
};

}  // namespace talvex::ui
