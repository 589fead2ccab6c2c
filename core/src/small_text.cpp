/*
 * Stores a short text inside the object itself and a longer one in a heap array that the object
 * owns. The state byte tells which: it is the length of an inline text, or else kOnHeap or
 * kAbsent.
 */
#include "talvex/small_text.h"

#include <cstring>
#include <ostream>
#include <utility>

namespace talvex {

SmallText::Heap SmallText::heap() const noexcept {
  // Copied out bytewise because the same buffer also holds inline characters.
  Heap heap;
  std::memcpy(&heap, bytes_, sizeof heap);
  return heap;
}

void SmallText::set_heap(Heap heap) noexcept {
  std::memcpy(bytes_, &heap, sizeof heap);
}

void SmallText::release() noexcept {
  if (state() == kOnHeap) delete[] heap().data;
}

// Overwrites the old state without freeing anything, so a heap text must be released before this
// is called.
void SmallText::assign(std::string_view text) {
  if (text.size() <= kInline) {
    std::memcpy(bytes_, text.data(), text.size());
    state() = static_cast<uint8_t>(text.size());
    return;
  }
  char* data = new char[text.size()];
  std::memcpy(data, text.data(), text.size());
  set_heap({data, text.size()});
  state() = kOnHeap;
}

SmallText::SmallText(SmallText&& other) noexcept {
  std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  // Ownership of any heap array has moved here; without this both objects would delete it.
  other.state() = kAbsent;
}

SmallText& SmallText::operator=(const SmallText& other) {
  if (this == &other) return *this;
  // The copy is made before the old text is released, so a failed allocation leaves this object
  // unchanged.
  SmallText copy(other);
  return *this = std::move(copy);
}

SmallText& SmallText::operator=(SmallText&& other) noexcept {
  if (this == &other) return *this;
  release();
  std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  other.state() = kAbsent;
  return *this;
}

std::string_view SmallText::operator*() const noexcept {
  if (state() == kAbsent) return {};
  if (state() == kOnHeap) {
    const Heap text = heap();
    return {text.data, text.size};
  }
  return {bytes_, state()};
}

void SmallText::reset() noexcept {
  release();
  state() = kAbsent;
}

std::optional<std::string> SmallText::optional() const {
  if (!has_value()) return std::nullopt;
  return std::string(**this);
}

std::ostream& operator<<(std::ostream& out, const SmallText& text) {
  if (text) out << *text;
  return out;
}

}  // namespace talvex
