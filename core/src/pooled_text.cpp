#include "talvex/pooled_text.h"

#include <deque>
#include <mutex>
#include <ostream>
#include <unordered_map>

namespace talvex {
namespace {

using detail::PooledWord;

PooledWord word_of(std::string_view text) {
  return PooledWord{.text = std::string(text),
                    .meanings = {parse_side(text), parse_order_type(text), parse_tif(text),
                                 parse_position_effect(text), parse_order_status(text)}};
}

// Every word ever interned, and an index of them by text. A deque never
// moves what it holds, so both the words and the index's keys (views of
// the words' texts) stay valid.
class Pool {
 public:
  const PooledWord* intern(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (auto found = index_.find(text); found != index_.end()) return found->second;
    const auto& stored = words_.emplace_back(word_of(text));
    index_.emplace(*stored.text, &stored);
    return &stored;
  }

 private:
  std::mutex mutex_;
  std::deque<PooledWord> words_;
  std::unordered_map<std::string_view, const PooledWord*> index_;
};

Pool& pool() {
  static Pool* instance = new Pool;  // never destroyed: texts may be read while the program exits
  return *instance;
}

}  // namespace

PooledText::PooledText(std::string_view text) : word_(pool().intern(text)) {}

PooledText::PooledText(const Value& value) : PooledText() {
  if (value) word_ = pool().intern(*value);
}

std::ostream& operator<<(std::ostream& out, const PooledText& text) {
  if (text) out << *text;
  return out;
}

}  // namespace talvex
