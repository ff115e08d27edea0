/*
 * Keeps the first-child, next-sibling and last-child links of a row table. Both insertions pass
 * linkable() first, and children() walks the links through followChain.
 */
#include "fs/common/LinkedRows.h"

namespace brindle {

void ChildChains::reset(size_t rows) {
  first_.assign(rows, kNoRow);
  next_.assign(rows, kNoRow);
  last_.assign(rows, kNoRow);
  linked_.assign(rows, false);
}

bool ChildChains::linkable(int64_t parent, int64_t child) const {
  return valid(parent) && valid(child) && parent != child && !linked_[static_cast<size_t>(child)];
}

// Appending goes through last_ and never walks the chain: with children 3 then 5, appending 7 sets
// next_[5] = 7 and last_ = 7.
void ChildChains::append(int64_t parent, int64_t child) {
  if (!linkable(parent, child)) return;
  const auto p = static_cast<size_t>(parent);
  if (first_[p] == kNoRow)
    first_[p] = child;
  else
    next_[static_cast<size_t>(last_[p])] = child;
  last_[p] = child;
  linked_[static_cast<size_t>(child)] = true;
}

void ChildChains::prepend(int64_t parent, int64_t child) {
  if (!linkable(parent, child)) return;
  const auto p = static_cast<size_t>(parent);
  next_[static_cast<size_t>(child)] = first_[p];
  // The tail changes only when the chain was empty.
  if (first_[p] == kNoRow) last_[p] = child;
  first_[p] = child;
  linked_[static_cast<size_t>(child)] = true;
}

std::vector<int64_t> ChildChains::children(int64_t row) const {
  return followChain(firstChild(row), first_.size(), [this](int64_t r) { return nextSibling(r); });
}

}  // namespace brindle
