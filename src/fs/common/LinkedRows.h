// Every parser keeps its entries as rows linked parent -> first child ->
// next sibling, so a folder's children are walked without searching. This
// is the one place those links are followed, with one "none" value and one
// guard against chains that loop or leave the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace brindle {

inline constexpr int64_t kNoRow = -1;

// The rows of a chain from `first` on, `next(row)` giving the row after each
// (kNoRow at the end). It ends at kNoRow, at a row outside [0, rowCount) and
// before the first row it has met already.
template <class Next>
std::vector<int64_t> followChain(int64_t first, size_t rowCount, Next&& next) {
  std::vector<int64_t> out;
  std::unordered_set<int64_t> seen;
  for (int64_t row = first; row >= 0 && static_cast<size_t>(row) < rowCount && seen.insert(row).second;
       row = next(row))
    out.push_back(row);
  return out;
}

// The links of a table of rows, kept beside it. Appends are constant time
// (each parent's last child is kept).
class ChildChains {
 public:
  explicit ChildChains(size_t rows = 0) { reset(rows); }
  void reset(size_t rows);
  size_t size() const { return first_.size(); }

  // Puts `child` at the end (or the front) of `parent`'s chain. A row is
  // never its own child and never linked twice.
  void append(int64_t parent, int64_t child);
  void prepend(int64_t parent, int64_t child);

  int64_t firstChild(int64_t row) const { return valid(row) ? first_[static_cast<size_t>(row)] : kNoRow; }
  int64_t nextSibling(int64_t row) const { return valid(row) ? next_[static_cast<size_t>(row)] : kNoRow; }
  bool hasChildren(int64_t row) const { return firstChild(row) != kNoRow; }
  std::vector<int64_t> children(int64_t row) const;

 private:
  bool valid(int64_t row) const { return row >= 0 && static_cast<size_t>(row) < first_.size(); }
  bool linkable(int64_t parent, int64_t child) const;
  std::vector<int64_t> first_, next_, last_;
  std::vector<bool> linked_;
};

}  // namespace brindle
