#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace korva::desktop {

// The first entry of a list under each name drawn from its entries, made on
// first use and made again whenever the list is not the one it was made for
// (another buffer or another length). For lists that are not edited in place
// once made, such as a job's send list.
class NameIndex {
 public:
  template <class List, class NameOf>
  std::optional<size_t> find(const List& list, std::string_view name, NameOf name_of) {
    if (!made_ || data_ != static_cast<const void*>(list.data()) || size_ != list.size()) {
      make(list, name_of);
    }
    auto it = first_.find(name);
    // A list assigned over the old one in the same buffer shows here.
    if (it != first_.end() && name_of(list[it->second]) != name) {
      make(list, name_of);
      it = first_.find(name);
    }
    if (it == first_.end()) return std::nullopt;
    return it->second;
  }

  // A copy looks again: it indexes another list.
  NameIndex() = default;
  NameIndex(const NameIndex&) {}
  NameIndex& operator=(const NameIndex&) {
    made_ = false;
    return *this;
  }

 private:
  template <class List, class NameOf>
  void make(const List& list, NameOf name_of) {
    first_.clear();
    for (size_t i = 0; i < list.size(); ++i) first_.emplace(std::string(name_of(list[i])), i);
    data_ = list.data();
    size_ = list.size();
    made_ = true;
  }

  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, size_t, Hash, std::equal_to<>> first_;
  const void* data_ = nullptr;
  size_t size_ = 0;
  bool made_ = false;
};

}  // namespace korva::desktop
