// A QML document generated from each member table binds every property,
// connects every callback and calls it, so a member QML cannot reach by its
// name fails here. And every member the UI module's QML files never name is
// listed below with the reason it stays.

#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QQmlComponent>
#include <QQmlEngine>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "desktop_qt/facades/facade_kinds.hpp"

namespace korva::desktop::facades::test {
namespace {

// A JavaScript argument list for the callback's parameters.
std::string js_arguments(const QObject& facade, std::string_view name) {
  // The first method with this name decides the list: parameters of QString and int give "text",
  // 1. The name is compared through data(), so it has to end with a terminator.
  const QMetaObject* meta = facade.metaObject();
  for (int i = 0; i < meta->methodCount(); ++i) {
    const QMetaMethod method = meta->method(i);
    if (method.name() != name.data()) continue;
    std::string args;
    for (int p = 0; p < method.parameterCount(); ++p) {
      if (p) args += ", ";
      switch (method.parameterMetaType(p).id()) {
        case QMetaType::QString:
          args += "\"text\"";
          break;
        case QMetaType::Int:
          args += "1";
          break;
        default:
          // The loop carries on after the failure, so the list comes out short; a new parameter
          // type needs a case above.
          ADD_FAILURE() << "no argument for " << name << " parameter " << p;
      }
    }
    return args;
  }
  ADD_FAILURE() << "no method " << name;
  return {};
}

// Writes one document per facade kind. A readable member called title becomes the line property
// var b_title: facade.title, and callbacks and calls go into the function fire(). The b_ prefix
// keeps the generated names apart from facade, seen and fire, which the document declares itself.
std::string generate_qml(const FacadeKind& kind, const QObject& facade) {
  std::string bindings;
  std::string calls;
  for (const FacadeMember& m : kind.members) {
    const std::string name(m.name);
    switch (m.kind) {
      case MemberKind::property:
      case MemberKind::image:
      case MemberKind::model:
        bindings += "    property var b_" + name + ": facade." + name + "\n";
        break;
      case MemberKind::callback:
        // The connection is made before the call on the next line, so the handler runs during that
        // call and adds the name to seen at once. This keeps seen in table order.
        calls += "        facade." + name + ".connect(function() { root.seen.push(\"" + name +
                 "\") })\n";
        calls += "        facade." + name + "(" + js_arguments(facade, name) + ")\n";
        break;
      case MemberKind::call:
        // Joining the result to a string makes it comparable as text: a false answer adds
        // name=false and an empty string adds name= with nothing after it.
        calls += "        root.seen.push(\"" + name + "=\" + facade." + name + "(" +
                 js_arguments(facade, name) + "))\n";
        break;
    }
  }
  return "import QtQuick\nQtObject {\n    id: root\n    required property QtObject facade\n"
         "    property var seen: []\n" +
         bindings + "    function fire() {\n" + calls + "    }\n}\n";
}

class QmlMembers : public testing::TestWithParam<FacadeKind> {};

// A name that QML cannot resolve reads as undefined and does not stop the document from being
// created, so the proof lies in comparing each b_ property with the facade's own value after a
// write.
TEST_P(QmlMembers, EveryMemberIsReachableByName) {
  // The store and facade are declared before the engine and the root object, so the bindings are
  // destroyed before the objects they read.
  models::ImageStore store;
  auto facade = GetParam().make(&store);
  QQmlEngine engine;
  QStringList warnings;
  engine.setOutputWarningsToStandardError(false);
  // A script error in a binding or in fire() is reported through this signal and does not end the
  // test, so the messages are gathered here and the list must be empty at the end.
  QObject::connect(&engine, &QQmlEngine::warnings, [&](const QList<QQmlError>& list) {
    for (const QQmlError& e : list) warnings << e.toString();
  });
  const std::string qml = generate_qml(GetParam(), *facade);
  QQmlComponent component(&engine);
  // The document exists only in memory; the URL is the name its error messages carry.
  component.setData(QByteArray::fromStdString(qml), QUrl(QStringLiteral("generated.qml")));
  // facade is a required property, so it has to be given at creation and cannot be set afterwards.
  // The caller owns the created root, hence the unique_ptr, while the facade goes in as a bare
  // pointer.
  std::unique_ptr<QObject> root(component.createWithInitialProperties(
      {{QStringLiteral("facade"), QVariant::fromValue(facade.get())}}));
  ASSERT_TRUE(root) << component.errorString().toStdString() << "\n" << qml;

  // Every binding follows its member.
  int serial = 1000;
  for (const FacadeMember& m : GetParam().members) {
    if (m.kind == MemberKind::model) {
      // Models are compared by address and not written: QML must see the very object that the
      // property gives to C++.
      EXPECT_EQ(root->property(("b_" + std::string(m.name)).c_str()).value<QObject*>(),
                facade->property(m.name.data()).value<QObject*>())
          << m.name;
      continue;
    }
    if (m.kind != MemberKind::property && m.kind != MemberKind::image) continue;
    // The bindings re-evaluate while the notify signal is being delivered on this thread, so the
    // result can be read right after set_member without running an event loop.
    const QVariant next = different_value(m, facade->property(m.name.data()), serial++);
    ASSERT_TRUE(GetParam().set_member(facade.get(), m.name, next));
    EXPECT_EQ(root->property(("b_" + std::string(m.name)).c_str()), facade->property(m.name.data()))
        << m.name;
  }

  // Every callback fires from QML; every call answers its zero value.
  ASSERT_TRUE(QMetaObject::invokeMethod(root.get(), "fire"));
  // Built from the table in the order generate_qml writes the calls. A callback title_clicked adds
  // its bare name, a bool call adds name=false and any other call adds name= for the empty string.
  // A missing, doubled or reordered entry fails the comparison.
  QStringList expected;
  for (const FacadeMember& m : GetParam().members) {
    if (m.kind == MemberKind::callback) expected << QString::fromUtf8(m.name.data(), m.name.size());
    if (m.kind == MemberKind::call) {
      QString zero = QString::fromUtf8(m.name.data(), m.name.size()) + QStringLiteral("=");
      if (m.type == "bool") zero += QStringLiteral("false");
      expected << zero;
    }
  }
  EXPECT_EQ(root->property("seen").toStringList(), expected);
  EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(All, QmlMembers, testing::ValuesIn(all_facade_kinds()), kind_name);

// The names QML files use for members: after a dot (read, write, call), in
// quotes (a Binding's property) and in handlers (onX, onXChanged).
std::set<std::string> names_in_qml(const std::string& text) {
  // This is a scan over plain characters, not a QML parser, so words in comments and strings are
  // read by the same rules. In facade.navigate("send") it takes navigate for its dot and send for
  // its quotes, but not facade.
  std::set<std::string> names;
  const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (std::size_t i = 0; i < text.size();) {
    // Moves on until i stands on the first character of a word. Then end runs past its last
    // character and the scan resumes there, so each word is examined once.
    if (!word(text[i]) || (i > 0 && word(text[i - 1]))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && word(text[end])) ++end;
    std::string id = text.substr(i, end - i);
    // A space stands in for the neighbour at either end of the text, so nothing outside the string
    // is read.
    const char before = i > 0 ? text[i - 1] : ' ';
    const char after = end < text.size() ? text[end] : ' ';
    // Both quotes must touch the word, so "two words" adds neither of its words.
    if (before == '.' || (before == '"' && after == '"')) names.insert(id);
    // onHide_clicked gives hide_clicked. onAllow_lan_discoveryChanged gives
    // allow_lan_discoveryChanged and, with seven characters cut, allow_lan_discovery as well. The
    // capital after on keeps words like online out, and the size test comes first so that id[2]
    // exists.
    if (id.size() > 2 && id.starts_with("on") && std::isupper(static_cast<unsigned char>(id[2]))) {
      std::string handled = id.substr(2);
      handled[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(handled[0])));
      names.insert(handled);
      if (handled.ends_with("Changed")) names.insert(handled.substr(0, handled.size() - 7));
    }
    i = end;
  }
  return names;
}

// One permitted exception. The facade and member are joined with a dot and must equal the kind's
// name and the table's name exactly; the reason is text for the reader and must not be empty.
struct KeptMember {
  std::string_view facade;
  std::string_view member;
  std::string_view reason;
};

constexpr std::string_view kRefreshOnly =
    "written by the refresh as the window's interface has it; no element reads it";
constexpr std::string_view kNoElement =
    "the window's interface gives it no element; the desktop handles it when it is raised";
constexpr std::string_view kShared =
    "a further name of a list the page shows under its own name; the interface has both";

// Members named by no QML file, each with why it stays.
const KeptMember kKeptMembers[] = {
    {"MainWindow", "send_page_rows", kShared},
    {"MainWindow", "settings_page_rows", kShared},
    {"MainWindow", "online_favorite_rows",
     "the favourites strip shows favorite_devices, online and offline together"},
    {"MainWindow", "offline_favorite_rows",
     "the favourites strip shows favorite_devices, online and offline together"},
    {"MainWindow", "selected_target_status", kRefreshOnly},
    {"MainWindow", "send_pairing_creating", kRefreshOnly},
    {"MainWindow", "active_pairing_text", kRefreshOnly},
    {"MainWindow", "send_pairing_ready", kRefreshOnly},
    {"MainWindow", "received_text", kRefreshOnly},
    {"MainWindow", "tasks_failed", kRefreshOnly},
    {"MainWindow", "tasks_window_open", kRefreshOnly},
    {"MainWindow", "preview_title",
     "the preview shows no file name; the copy and save handlers read the shown image's path "
     "from it"},
    {"MainWindow", "preview_index",
     "the preview counts no images; the step handler keeps the place of the image shown"},
    {"MainWindow", "lan_firewall_rule_present",
     "the enhanced-discovery switch already shows the rule's state: the setting follows the rule "
     "at start-up and after every request"},
    {"MainWindow", "rename_target",
     "the dialog names one device at a time and save_rename carries only the name; the desktop "
     "keeps whose name it is"},
    {"MainWindow", "rename_is_favorite",
     "both of the dialog's uses name a favourite under the favourite rules, so it changes "
     "nothing the dialog shows"},
    {"MainWindow", "stop_device_job",
     "a device card's one running job is its send pairing, which close_send_pairing stops"},
    {"MainWindow", "clear_history_selection",
     "the history page empties the selection with end_history_selection, which the interface "
     "gives the same effect"},
    {"MainWindow", "toggle_lan_receive_service", kNoElement},
    {"MainWindow", "open_logs_folder", kNoElement},
    {"TransferTasksWindow", "has_failed_task", kRefreshOnly},
};

// The list has to match the unnamed members exactly, so adding a member, or its first use in QML,
// can call for an edit of kKeptMembers. The scan does not know which facade a word belongs to: one
// use counts for each facade with a member of that name.
TEST(QmlMemberUse, EveryMemberNoQmlFileNamesIsListedWithItsReason) {
  std::string qml;
  // KORVA_SOURCE_DIR comes from the build. If the folder cannot be opened, the iterator throws and
  // the test fails.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           std::filesystem::path(KORVA_SOURCE_DIR) / "ui")) {
    if (entry.path().extension() != ".qml") continue;
    std::ifstream in(entry.path());
    std::ostringstream text;
    text << in.rdbuf();
    qml += text.str();
    // Keeps the last word of one file from joining the first word of the next.
    qml += '\n';
  }
  // With no text at all, every member would look unnamed, so the test stops here with one failure
  // and not a long list.
  ASSERT_FALSE(qml.empty());
  const std::set<std::string> named = names_in_qml(qml);

  std::set<std::string> unnamed;
  for (const FacadeKind& kind : all_facade_kinds()) {
    for (const FacadeMember& m : kind.members) {
      if (!named.contains(std::string(m.name)))
        unnamed.insert(kind.name + "." + std::string(m.name));
    }
  }
  std::set<std::string> kept;
  for (const KeptMember& k : kKeptMembers) {
    EXPECT_FALSE(k.reason.empty()) << k.member;
    kept.insert(std::string(k.facade) + "." + std::string(k.member));
  }
  for (const std::string& m : unnamed) {
    EXPECT_TRUE(kept.contains(m)) << m << " is named by no QML file: use it, remove it or list it";
  }
  // The other direction: an entry left behind after QML starts using the member, or after the
  // member is removed, fails here.
  for (const std::string& m : kept) {
    EXPECT_TRUE(unnamed.contains(m))
        << m << " is listed as unnamed, yet QML names it (or it is gone)";
  }
}

// The scan finds the names QML uses for members, and only those.
TEST(QmlMemberUse, NamesInQmlAreReadsCallsBindingsAndHandlers) {
  // facade is found because of root.facade, while root only stands before a dot. busy is merely
  // declared, and property and Binding are bare words with neither a dot nor quotes around them.
  const std::set<std::string> names = names_in_qml(
      "Item { text: root.facade.send_summary; onClicked: facade.navigate(\"send\")\n"
      "  Binding { property: \"dark_mode\" } Connections { function onHide_clicked() {} }\n"
      "  function onAllow_lan_discoveryChanged() {} property int busy: 0 }");
  for (const char* name : {"facade", "send_summary", "navigate", "send", "dark_mode",
                           "hide_clicked", "allow_lan_discovery"}) {
    EXPECT_TRUE(names.contains(name)) << name;
  }
  for (const char* name : {"Item", "text", "root", "busy", "property", "Binding"}) {
    EXPECT_FALSE(names.contains(name)) << name;
  }
}

}  // namespace
}  // namespace korva::desktop::facades::test
