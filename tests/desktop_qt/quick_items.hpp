#pragma once

#include <QQuickItem>
#include <QString>

namespace korva::desktop::test {

// The item of that name among the visual descendants (repeated items are not
// QObject children of their view, so findChild misses them).
inline QQuickItem* find_item(QQuickItem* root, const QString& name) {
  if (root == nullptr) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = find_item(child, name)) return found;
  }
  return nullptr;
}

}  // namespace korva::desktop::test
