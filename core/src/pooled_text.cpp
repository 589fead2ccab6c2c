#include "talvex/pooled_text.h"

#include <deque>
#include <mutex>
#include <ostream>
#include <unordered_map>

namespace talvex {
namespace {

// Every value ever interned, and an index of them by text. A deque never
// moves what it holds, so both the values and the index's keys (views of
// the values' texts) stay valid.
class Pool {
 public:
  const PooledText::Value* intern(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (auto found = index_.find(text); found != index_.end()) return found->second;
    const auto& stored = values_.emplace_back(std::string(text));
    index_.emplace(*stored, &stored);
    return &stored;
  }

 private:
  std::mutex mutex_;
  std::deque<PooledText::Value> values_;
  std::unordered_map<std::string_view, const PooledText::Value*> index_;
};

Pool& pool() {
  static Pool* instance = new Pool;  // never destroyed: texts may be read while the program exits
  return *instance;
}

}  // namespace

PooledText::PooledText(std::string_view text) : value_(pool().intern(text)) {}

PooledText::PooledText(const Value& value) : PooledText() {
  if (value) value_ = pool().intern(*value);
}

std::ostream& operator<<(std::ostream& out, const PooledText& text) {
  if (text) out << *text;
  return out;
}

}  // namespace talvex
