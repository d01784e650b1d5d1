#pragma once

// The five facades behind one interface, so tests can run over all of them.

#include <gtest/gtest.h>

#include <QObject>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/gui/facades/facades.hpp"

namespace korva::desktop::facades::test {

struct FacadeKind {
  std::string name;
  std::function<std::unique_ptr<QObject>(models::ImageStore*)> make;
  std::span<const FacadeMember> members;
  std::function<bool(QObject*, std::string_view, const QVariant&)> set_member;
};

template <class F>
FacadeKind facade_kind(std::string name) {
  return {std::move(name), [](models::ImageStore* store) { return std::make_unique<F>(store); },
          F::members(),
          [](QObject* o, std::string_view member, const QVariant& value) {
            return static_cast<F*>(o)->set_member(member, value);
          }};
}

inline std::vector<FacadeKind> all_facade_kinds() {
  return {facade_kind<MainWindow>("MainWindow"),
          facade_kind<TransferTasksWindow>("TransferTasksWindow"),
          facade_kind<IncomingRequestWindow>("IncomingRequestWindow"),
          facade_kind<QuitConfirmWindow>("QuitConfirmWindow"),
          facade_kind<AnnouncementWindow>("AnnouncementWindow")};
}

inline void PrintTo(const FacadeKind& kind, std::ostream* os) { *os << kind.name; }

inline std::string kind_name(const testing::TestParamInfo<FacadeKind>& info) {
  return info.param.name;
}

// A value of the member's type that differs from `current`; `serial` makes
// successive images differ.
QVariant different_value(const FacadeMember& member, const QVariant& current, int serial);

}  // namespace korva::desktop::facades::test
