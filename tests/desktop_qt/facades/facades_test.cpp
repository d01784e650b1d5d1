/*
 * Checks the facade objects of the desktop window against their member tables. The parameterized
 * tests take each kind from all_facade_kinds(), build a facade with its make function, compare the
 * table with Qt's meta-object in both directions, then write through set_member and watch notify
 * signals and reads. The remaining tests cover installed handlers, shared list models, clamp_count
 * and utf8_size with fixed inputs. different_value supplies the changed values; it stands outside
 * the unnamed namespace, so another test file can link to it.
 */
#include "desktop/gui/facades/facades.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPointF>
#include <QSignalSpy>
#include <cstdint>
#include <set>
#include <string>

#include "desktop_qt/facades/facade_kinds.hpp"

namespace korva::desktop::facades::test {

// Picks the new value by the runtime type of current: 4 becomes 5, 1.5 becomes 2.0, true becomes
// false. Images are handled first because reading one gives an address string while writing one
// takes a QImage. A type without a case fails the test and returns current unchanged, so a new
// property type needs a case here.
QVariant different_value(const FacadeMember& member, const QVariant& current, int serial) {
  if (member.kind == MemberKind::image) {
    QImage image(2, 2, QImage::Format_ARGB32);
    // The serial sits in the low bits of an opaque pixel: serial 1 fills with 0xFF000001, serial 2
    // with 0xFF000002, so successive images differ in content.
    image.fill(QColor::fromRgb(static_cast<QRgb>(0xFF000000u | static_cast<unsigned>(serial))));
    return image;
  }
  switch (current.metaType().id()) {
    case QMetaType::QString:
      return current.toString() + QStringLiteral("·x");
    case QMetaType::Bool:
      return !current.toBool();
    case QMetaType::Int:
      return current.toInt() + 1;
    case QMetaType::Double:
      return current.toDouble() + 0.5;
    case QMetaType::QColor:
      // Flipping all 24 color bits can never give the same color back: 0xFF102030 becomes
      // 0xFFEFDFCF.
      return QColor::fromRgb(current.value<QColor>().rgb() ^ 0x00FFFFFFu);
    case QMetaType::QPointF:
      return current.toPointF() + QPointF(1, 1);
    default:
      ADD_FAILURE() << "no test value for " << member.name << " of type " << member.type;
      return current;
  }
}

namespace {

// The store belongs to the fixture and each facade is a local of the test body, so the store
// outlives the facade that points at it.
class Facades : public testing::TestWithParam<FacadeKind> {
 protected:
  models::ImageStore store_;
};

std::string lookup_name(const FacadeMember& m) { return std::string(m.name); }

// Qt numbers inherited entries first, so starting at the base counts leaves out what FacadeBase
// and its parents bring.
TEST_P(Facades, TheMemberTableIsTheWholeInterface) {
  auto facade = GetParam().make(&store_);
  const QMetaObject* meta = facade->metaObject();
  const QMetaObject& base = FacadeBase::staticMetaObject;
  std::set<std::string> in_table;
  for (const FacadeMember& m : GetParam().members) {
    const std::string name = lookup_name(m);
    EXPECT_TRUE(in_table.insert(name).second) << "declared twice: " << name;
    if (m.kind == MemberKind::callback || m.kind == MemberKind::call) {
      bool found = false;
      for (int i = base.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        // The loop goes on after a match, so overloads sharing the name must each be of the
        // expected method type.
        if (method.name() != name.c_str()) continue;
        found = true;
        EXPECT_EQ(method.methodType(),
                  m.kind == MemberKind::callback ? QMetaMethod::Signal : QMetaMethod::Method)
            << name;
      }
      EXPECT_TRUE(found) << "callback missing: " << name;
    } else {
      // An unknown name has index -1 and an inherited property lies below the base count, so both
      // fail this one comparison.
      EXPECT_GE(meta->indexOfProperty(name.c_str()), base.propertyCount())
          << "property missing: " << name;
    }
  }
  // Nothing reaches QML that the table does not declare.
  for (int i = base.propertyCount(); i < meta->propertyCount(); ++i) {
    EXPECT_TRUE(in_table.contains(meta->property(i).name())) << meta->property(i).name();
  }
  for (int i = base.methodCount(); i < meta->methodCount(); ++i) {
    std::string name(meta->method(i).name().constData());
    // A notify signal is its property's name plus the seven characters of Changed: titleChanged is
    // looked up as title. Other methods are looked up whole.
    if (name.ends_with("Changed")) {
      const std::string property = name.substr(0, name.size() - 7);
      EXPECT_TRUE(in_table.contains(property)) << name;
    } else {
      EXPECT_TRUE(in_table.contains(name)) << name;
    }
  }
}

// For callbacks and calls the index is -1 and p is invalid, which does no harm because neither
// branch looks at it.
TEST_P(Facades, OnlyInPropertiesAreReadOnlyToQml) {
  auto facade = GetParam().make(&store_);
  for (const FacadeMember& m : GetParam().members) {
    // data() is passed as a C string, so the names in the table have to end with a terminator.
    const QMetaProperty p =
        facade->metaObject()->property(facade->metaObject()->indexOfProperty(m.name.data()));
    if (m.kind == MemberKind::property) {
      EXPECT_EQ(p.isWritable(), m.direction != "in") << m.name;
    } else if (m.kind == MemberKind::image || m.kind == MemberKind::model) {
      EXPECT_FALSE(p.isWritable()) << m.name;
    }
  }
}

// Writes go through set_member, not p.write, so properties that are read-only to QML are covered
// too.
TEST_P(Facades, SettersNotifyOnlyOnARealChange) {
  auto facade = GetParam().make(&store_);
  int serial = 1;
  for (const FacadeMember& m : GetParam().members) {
    if (m.kind != MemberKind::property && m.kind != MemberKind::image) continue;
    const QMetaProperty p =
        facade->metaObject()->property(facade->metaObject()->indexOfProperty(m.name.data()));
    ASSERT_TRUE(p.hasNotifySignal()) << m.name;
    // Each member gets its own spy starting at zero, so the counts 0, 1 and 1 below belong to this
    // member alone.
    QSignalSpy spy(facade.get(), p.notifySignal());
    const QVariant current = p.read(facade.get());

    // Images skip the rewrite of current, which for them is an address string and not a QImage.
    if (m.kind == MemberKind::property) {
      ASSERT_TRUE(GetParam().set_member(facade.get(), m.name, current)) << m.name;
      EXPECT_EQ(spy.count(), 0) << "rewriting the same value notified: " << m.name;
    }
    const QVariant next = different_value(m, current, serial++);
    ASSERT_TRUE(GetParam().set_member(facade.get(), m.name, next)) << m.name;
    EXPECT_EQ(spy.count(), 1) << m.name;
    ASSERT_TRUE(GetParam().set_member(facade.get(), m.name, next)) << m.name;
    EXPECT_EQ(spy.count(), 1) << "rewriting the new value notified: " << m.name;
    if (m.kind == MemberKind::property) {
      EXPECT_EQ(p.read(facade.get()), next) << m.name;
    } else {
      EXPECT_TRUE(p.read(facade.get()).toString().startsWith(QStringLiteral("image://korva/")));
    }
  }
  // An unknown name must be refused with false; otherwise the assertions on set_member above would
  // prove nothing.
  EXPECT_FALSE(GetParam().set_member(facade.get(), "no_such_member", QVariant(1)));
}

// The results start as true and "unset", so a call that never writes its result fails as well.
TEST_P(Facades, CallsAnswerTheZeroValueWithoutAHandler) {
  auto facade = GetParam().make(&store_);
  for (const FacadeMember& m : GetParam().members) {
    if (m.kind != MemberKind::call) continue;
    const QMetaObject* meta = facade->metaObject();
    QMetaMethod method;
    for (int i = 0; i < meta->methodCount(); ++i) {
      if (meta->method(i).name() == m.name.data()) method = meta->method(i);
    }
    ASSERT_TRUE(method.isValid()) << m.name;
    const QString text = QStringLiteral("abc");
    // Two shapes are covered: bool with no argument or one string, and string with one string. For
    // another signature invoke returns false and the assertion stops the test.
    if (method.returnMetaType().id() == QMetaType::Bool) {
      bool result = true;
      const bool invoked =
          method.parameterCount() == 0
              ? method.invoke(facade.get(), Q_RETURN_ARG(bool, result))
              : method.invoke(facade.get(), Q_RETURN_ARG(bool, result), Q_ARG(QString, text));
      ASSERT_TRUE(invoked) << m.name;
      EXPECT_FALSE(result) << m.name;
    } else {
      QString result = QStringLiteral("unset");
      ASSERT_TRUE(method.invoke(facade.get(), Q_RETURN_ARG(QString, result), Q_ARG(QString, text)))
          << m.name;
      EXPECT_EQ(result, QString()) << m.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(All, Facades, testing::ValuesIn(all_facade_kinds()), kind_name);

// The first handler is reached by name through the meta-object, the second by a direct C++ call.
// The null store is enough because no image is written.
TEST(MainWindowFacade, CallsReachTheInstalledHandler) {
  MainWindow window(nullptr);
  window.set_normalize_pairing_code_handler([](const QString& t) { return t.toUpper(); });
  window.set_paste_clipboard_image_handler([] { return true; });
  QString code;
  ASSERT_TRUE(QMetaObject::invokeMethod(&window, "normalize_pairing_code",
                                        Q_RETURN_ARG(QString, code),
                                        Q_ARG(QString, QStringLiteral("ab12"))));
  EXPECT_EQ(code, QStringLiteral("AB12"));
  EXPECT_TRUE(window.paste_clipboard_image());
}

TEST(MainWindowFacade, AliasesShowTheSameModelObject) {
  MainWindow window(nullptr);
  EXPECT_EQ(window.property("send_page_rows").value<QObject*>(),
            window.property("clipboard_image_rows").value<QObject*>());
  EXPECT_EQ(window.property("settings_page_rows").value<QObject*>(), window.custom_relays_model());
}

// Sharing the same list twice must notify once. The row is then written through main alone and
// shows in tasks, since both give out the same model pointer. Declaring main first makes it
// outlive tasks.
TEST(TransferTasksWindowFacade, SharesTheMainWindowsPendingList) {
  models::ImageStore store;
  MainWindow main(&store);
  TransferTasksWindow tasks(&store);
  QSignalSpy spy(&tasks, &TransferTasksWindow::pending_requestsChanged);
  tasks.share_pending_requests(main.incoming_requests_model());
  tasks.share_pending_requests(main.incoming_requests_model());
  EXPECT_EQ(spy.count(), 1);
  main.write_incoming_requests({models::PendingRequestRow{.job_key = QStringLiteral("recv:1")}});
  auto* shown = tasks.property("pending_requests").value<QAbstractListModel*>();
  ASSERT_EQ(shown, main.incoming_requests_model());
  EXPECT_EQ(shown->rowCount(), 1);
}

TEST(ClampCount, LargeCountsArriveClamped) {
  struct Case {
    std::int64_t in;
    int out;
  };
  // 2147483648 is the first count that no longer fits a 32-bit int and must come out as
  // 2147483647.
  for (Case c : {Case{0, 0}, Case{5, 5}, Case{2147483647, 2147483647},
                 Case{2147483648LL, 2147483647}, Case{INT64_MAX, 2147483647}}) {
    EXPECT_EQ(clamp_count(c.in), c.out) << c.in;
  }
}

// The send page's byte counter: what the text takes in UTF-8, surrogate
// pairs as one four-byte character and a stray half as Qt encodes it.
TEST(Utf8Size, CountsAsTheEncodingWould) {
  // The two halves of U+1F600. In the text with a and b around it they make 4 units but 1 + 4 + 1
  // = 6 bytes; the last case puts a stray half right before a valid pair.
  const QChar high(char16_t(0xD83D)), low(char16_t(0xDE00));
  const QString cases[] = {QString(),
                           QStringLiteral("abc"),
                           QString::fromUtf8("\u00e9\u00df"),
                           QString::fromUtf8("\u4f20\u8f93"),
                           QString::fromUtf8("a\U0001F600b"),
                           QString(high) + QStringLiteral("x"),
                           QString(low),
                           QString(high),
                           QString(low) + QString(high) + QString(low)};
  for (const QString& text : cases) {
    EXPECT_EQ(utf8_size(text), text.toUtf8().size()) << text.size() << " units";
  }
}

}  // namespace
}  // namespace korva::desktop::facades::test
