/*
 * Answers Qt's accessibility queries for Qt Quick items that declare accessible_value. Qt asks the
 * factory for an interface by object; it returns a PickerAccessible for a matching item and null
 * for others, which leaves them to the other factories. The interface keeps no copy of what it
 * reports: role, texts, state and children are read from the item at each call. Parent and
 * children are reached through queryAccessibleInterface(), so they may be of another interface
 * class.
 */
#include "desktop/gui/app/picker_accessibility.hpp"

#include <QAccessible>
#include <QAccessibleObject>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>

namespace korva::desktop {

namespace {

// Finds the object behind QML's Accessible attached property by class name, as that class is
// private to Qt Quick. Null means the item has none.
QObject* accessible_attached(const QQuickItem* item) {
  for (QObject* child : item->children()) {
    if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0) return child;
  }
  return nullptr;
}

bool has_picker_members(const QObject* object) {
  return object->metaObject()->indexOfProperty("accessible_value") >= 0;
}

// The accessible items under `item`, as Qt Quick lists them: hidden and
// ignored items are left out, and an item without a role passes its own on.
void collect_accessible_children(QQuickItem* item, QList<QQuickItem*>& out) {
  for (QQuickItem* child : item->childItems()) {
    if (!child->isVisible()) continue;
    const QObject* attached = accessible_attached(child);
    if (attached != nullptr) {
      // An ignored item drops out with everything below it, whereas an item without an Accessible
      // object is looked through: a plain row holding two accessible buttons yields both buttons.
      if (!attached->property("ignored").toBool()) out.append(child);
    } else {
      collect_accessible_children(child, out);
    }
  }
}

class PickerAccessible : public QAccessibleObject, public QAccessibleActionInterface {
 public:
  explicit PickerAccessible(QQuickItem* item) : QAccessibleObject(item) {}

  // The static cast holds because the constructor takes nothing but a QQuickItem.
  QQuickItem* item() const { return static_cast<QQuickItem*>(object()); }

  QWindow* window() const override { return item()->window(); }

  QRect rect() const override {
    QQuickWindow* w = item()->window();
    if (w == nullptr) return {};
    // Goes from item to scene to screen coordinates: an item at scene position (10, 20) in a
    // window whose content starts at (100, 200) gets a rectangle starting at (110, 220).
    const QRectF scene = item()->mapRectToScene(QRectF(0, 0, item()->width(), item()->height()));
    return QRect(w->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
  }

  QAccessibleInterface* parent() const override {
    QQuickWindow* w = item()->window();
    // Mirrors collect_accessible_children(): ancestors without an Accessible object are skipped,
    // so parent and child agree on the tree. The content item stands for the window itself, so the
    // walk stops there and the window's interface becomes the parent.
    for (QQuickItem* p = item()->parentItem(); p != nullptr; p = p->parentItem()) {
      if (w != nullptr && p == w->contentItem()) break;
      if (accessible_attached(p) != nullptr) return QAccessible::queryAccessibleInterface(p);
    }
    return w == nullptr ? nullptr : QAccessible::queryAccessibleInterface(w);
  }

  int childCount() const override { return children().size(); }
  QAccessibleInterface* child(int index) const override {
    const QList<QQuickItem*> items = children();
    if (index < 0 || index >= items.size()) return nullptr;
    return QAccessible::queryAccessibleInterface(items.at(index));
  }
  int indexOfChild(const QAccessibleInterface* iface) const override {
    // An interface for something other than a Qt Quick item casts to null, which the list never
    // holds, so the result is -1.
    return iface == nullptr ? -1 : int(children().indexOf(qobject_cast<QQuickItem*>(iface->object())));
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    for (QQuickItem* c : children()) {
      QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(c);
      if (iface != nullptr && iface->rect().contains(x, y)) return iface;
    }
    return nullptr;
  }

  QAccessible::Role role() const override {
    const QObject* attached = accessible_attached(item());
    return attached == nullptr ? QAccessible::ComboBox
                               : QAccessible::Role(attached->property("role").toInt());
  }

  QString text(QAccessible::Text t) const override {
    const QObject* attached = accessible_attached(item());
    switch (t) {
      case QAccessible::Name:
        return attached == nullptr ? QString() : attached->property("name").toString();
      case QAccessible::Description:
        return attached == nullptr ? QString() : attached->property("description").toString();
      case QAccessible::Value:
        return item()->property("accessible_value").toString();
      default:
        return {};
    }
  }

  QAccessible::State state() const override {
    QAccessible::State s;
    QQuickItem* i = item();
    s.invisible = !i->isVisible();
    s.disabled = !i->isEnabled();
    s.focusable = i->activeFocusOnTab();
    s.focused = i->hasActiveFocus();
    s.expandable = true;
    s.expanded = i->property("accessible_expanded").toBool();
    s.collapsed = !s.expanded;
    return s;
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    // The action interface is a second base class at its own address, so the pointer is converted
    // before it turns into void*; a plain this would point the caller at the wrong base.
    if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }

  QStringList actionNames() const override {
    if (!item()->isEnabled()) return {};
    return {showMenuAction()};
  }
  void doAction(const QString& name) override {
    // Enabled is tested again because the item may have been disabled since the action names were
    // read.
    if (name == showMenuAction() && item()->isEnabled()) {
      QMetaObject::invokeMethod(item(), "accessible_expand");
    }
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QList<QQuickItem*> children() const {
    QList<QQuickItem*> out;
    collect_accessible_children(item(), out);
    return out;
  }
};

QAccessibleInterface* picker_factory(const QString&, QObject* object) {
  auto* item = qobject_cast<QQuickItem*>(object);
  if (item == nullptr || !has_picker_members(item) || accessible_attached(item) == nullptr) {
    return nullptr;
  }
  return new PickerAccessible(item);
}

}  // namespace

void install_picker_accessibility() {
  // Qt ignores the installation of a factory it already holds, so without the removal a second
  // call would leave this one at its old place.
  QAccessible::removeFactory(picker_factory);
  QAccessible::installFactory(picker_factory);
}

}  // namespace korva::desktop
