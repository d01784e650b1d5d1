// A QML document generated from each member table binds every property,
// connects every callback and calls it, so a member QML cannot reach by its
// name fails here.

#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QQmlComponent>
#include <QQmlEngine>
#include <memory>
#include <string>

#include "desktop_qt/facade_kinds.hpp"

namespace korva::desktop::facades::test {
namespace {

// A JavaScript argument list for the callback's parameters.
std::string js_arguments(const QObject& facade, std::string_view name) {
  // Inherited methods count too, since the loop starts at index 0. The comparison reads name as a
  // C string, so the view must end in a null; generate_qml passes a std::string, which does.
  const QMetaObject* meta = facade.metaObject();
  for (int i = 0; i < meta->methodCount(); ++i) {
    const QMetaMethod method = meta->method(i);
    if (method.name() != name.data()) continue;
    std::string args;
    for (int p = 0; p < method.parameterCount(); ++p) {
      if (p) args += ", ";
      // Strings and ints have a literal, so parameters (QString, int) give "text", 1. Another type
      // records a failure and the loop goes on without adding an argument for it.
      switch (method.parameterMetaType(p).id()) {
        case QMetaType::QString:
          args += "\"text\"";
          break;
        case QMetaType::Int:
          args += "1";
          break;
        default:
          ADD_FAILURE() << "no argument for " << name << " parameter " << p;
      }
    }
    return args;
  }
  ADD_FAILURE() << "no method " << name;
  return {};
}

// Walks the member table once and sorts it into two texts: bindings for the object's body and
// statements for fire(). The statements keep table order, and the test rebuilds its expected list
// in that same order.
std::string generate_qml(const FacadeKind& kind, const QObject& facade) {
  std::string bindings;
  std::string calls;
  for (const FacadeMember& m : kind.members) {
    const std::string name(m.name);
    switch (m.kind) {
      case MemberKind::property:
      case MemberKind::image:
      case MemberKind::model:
        // The b_ prefix keeps a binding apart from the root's own names such as facade and seen. A
        // member title becomes "property var b_title: facade.title".
        bindings += "    property var b_" + name + ": facade." + name + "\n";
        break;
      case MemberKind::callback:
        // The handler is connected before the next statement emits the signal, otherwise nothing
        // would be pushed to seen.
        calls += "        facade." + name + ".connect(function() { root.seen.push(\"" + name +
                 "\") })\n";
        calls += "        facade." + name + "(" + js_arguments(facade, name) + ")\n";
        break;
      case MemberKind::call:
        // JavaScript turns the answer into text here, so false gives "name=false" and an empty
        // string gives "name=".
        calls += "        root.seen.push(\"" + name + "=\" + facade." + name + "(" +
                 js_arguments(facade, name) + "))\n";
        break;
    }
  }
  // A required property makes creation fail unless facade is given at creation, so the bindings
  // never run against a missing object.
  return "import QtQuick\nQtObject {\n    id: root\n    required property QtObject facade\n"
         "    property var seen: []\n" +
         bindings + "    function fire() {\n" + calls + "    }\n}\n";
}

class QmlMembers : public testing::TestWithParam<FacadeKind> {};

TEST_P(QmlMembers, EveryMemberIsReachableByName) {
  models::ImageStore store;
  auto facade = GetParam().make(&store);
  QQmlEngine engine;
  QStringList warnings;
  // Warnings go to the list instead of stderr. The connection is made before the component exists,
  // so errors from the first evaluation of the bindings are caught too.
  engine.setOutputWarningsToStandardError(false);
  QObject::connect(&engine, &QQmlEngine::warnings, [&](const QList<QQmlError>& list) {
    for (const QQmlError& e : list) warnings << e.toString();
  });
  const std::string qml = generate_qml(GetParam(), *facade);
  QQmlComponent component(&engine);
  component.setData(QByteArray::fromStdString(qml), QUrl(QStringLiteral("generated.qml")));
  std::unique_ptr<QObject> root(component.createWithInitialProperties(
      {{QStringLiteral("facade"), QVariant::fromValue(facade.get())}}));
  ASSERT_TRUE(root) << component.errorString().toStdString() << "\n" << qml;

  // Every binding follows its member.
  int serial = 1000;
  for (const FacadeMember& m : GetParam().members) {
    // Models are not replaced, so the binding is checked by identity: it must hold the very object
    // the facade returns.
    if (m.kind == MemberKind::model) {
      EXPECT_EQ(root->property(("b_" + std::string(m.name)).c_str()).value<QObject*>(),
                facade->property(m.name.data()).value<QObject*>())
          << m.name;
      continue;
    }
    if (m.kind != MemberKind::property && m.kind != MemberKind::image) continue;
    const QVariant next = different_value(m, facade->property(m.name.data()), serial++);
    // The binding was evaluated at creation, so it shows the new value only if the facade notifies
    // the change. A property without a working notify signal would leave the old value in b_ and
    // fail the next check.
    ASSERT_TRUE(GetParam().set_member(facade.get(), m.name, next));
    EXPECT_EQ(root->property(("b_" + std::string(m.name)).c_str()), facade->property(m.name.data()))
        << m.name;
  }

  // Every callback fires from QML; every call answers its zero value.
  ASSERT_TRUE(QMetaObject::invokeMethod(root.get(), "fire"));
  QStringList expected;
  for (const FacadeMember& m : GetParam().members) {
    if (m.kind == MemberKind::callback) expected << QString::fromUtf8(m.name.data(), m.name.size());
    if (m.kind == MemberKind::call) {
      QString zero = QString::fromUtf8(m.name.data(), m.name.size()) + QStringLiteral("=");
      // A bool call must answer false; a call of another type must answer something that joins as
      // empty text.
      if (m.type == "bool") zero += QStringLiteral("false");
      expected << zero;
    }
  }
  EXPECT_EQ(root->property("seen").toStringList(), expected);
  // Checked last, so warnings from creation, from the changed values and from fire() all count.
  EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(All, QmlMembers, testing::ValuesIn(all_facade_kinds()), kind_name);

}  // namespace
}  // namespace korva::desktop::facades::test
