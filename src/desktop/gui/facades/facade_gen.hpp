/*
 * Turns one member table into three pieces of code by expanding it with different macro sets: the
 * class body, the list returned by members(), and the name lookup in set_member(). A table calls
 * its six macro parameters by position, so each set must supply them in the same order and with
 * the same argument counts. KORVA_FACADE_COMMON declares what KORVA_FACADE_DEFINE later defines.
 * Writes from the desktop, from QML and from set_member() meet in the same write_ setters, which
 * decide whether a change signal goes out.
 */
#pragma once

// Expands a window's member table into its facade class. Property `x` is
// written by write_x (notifying only on a change), model `x` by
// write_x(rows). A table is a macro taking six macro arguments, one per kind
// of member:
//   PROP(type, name, direction, default)   property; direction in, out, inout or window
//   IMAGE(name, direction)                 image property; QML sees a provider URL
//   MODEL(Row, name)                       list model of Row records
//   ALIAS(name, target)                    a second name for the model object `target`
//   SIGNAL(name, (params))                 callback without a result
//   CALL(result, name, (params), (args), zero)
//                                          callback with a result, answered by the
//                                          handler the desktop installs (zero without one)

#include <QAbstractListModel>
#include <QVariant>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "desktop/gui/facades/facade_base.hpp"
#include "desktop/gui/models/row_model.hpp"
#include "desktop/gui/models/rows.hpp"

// clang-format off
// "in" properties are read-only to QML; the desktop writes them.
#define KORVA_FACADE_QPROP_in(type, name) Q_PROPERTY(type name READ name NOTIFY name##Changed)
// WRITE names the same setter the desktop calls, so an assignment from QML gets the same
// comparison and change signal.
#define KORVA_FACADE_QPROP_out(type, name) \
  Q_PROPERTY(type name READ name WRITE write_##name NOTIFY name##Changed)
// Identical to out for QML; the difference survives only as the direction text in members().
#define KORVA_FACADE_QPROP_inout(type, name) KORVA_FACADE_QPROP_out(type, name)
#define KORVA_FACADE_QPROP_window(type, name) KORVA_FACADE_QPROP_out(type, name)

// The dir argument is pasted onto KORVA_FACADE_QPROP_, so a direction without such a macro does
// not compile. The setter stores before it emits, so a slot or binding that runs on the signal
// already reads the new value. The early return also ends the loop when a binding writes the
// received value back. With task_count at 0, write_task_count(0) does nothing, while
// write_task_count(3) stores 3 and emits task_countChanged.
#define KORVA_FACADE_PROP(type, name, dir, def)                     \
  KORVA_FACADE_QPROP_##dir(type, name)                              \
 public:                                                            \
  const type& name() const { return name##_; }                      \
  void write_##name(const type& value) {                            \
    if (::korva::desktop::facades::same_value(name##_, value)) return; \
    name##_ = value;                                                \
    Q_EMIT name##Changed();                                         \
  }                                                                 \
  Q_SIGNAL void name##Changed();                                    \
                                                                    \
 private:                                                           \
  type name##_ = def;

// The image is stored before the URLs are compared, so the C++ getter returns the latest image
// even when the URL is unchanged and no signal goes out. QML reads name_url() under the plain
// property name, so only a different URL makes it reload.
#define KORVA_FACADE_IMAGE(name, dir)                           \
  Q_PROPERTY(QString name READ name##_url NOTIFY name##Changed) \
 public:                                                        \
  const QImage& name() const { return name##_; }                \
  const QString& name##_url() const { return name##_url_; }     \
  void write_##name(const QImage& image) {                      \
    name##_ = image;                                            \
    QString url = image_url(image);                             \
    if (url == name##_url_) return;                             \
    name##_url_ = url;                                          \
    Q_EMIT name##Changed();                                     \
  }                                                             \
  Q_SIGNAL void name##Changed();                                \
                                                                \
 private:                                                       \
  QImage name##_;                                               \
  QString name##_url_;

// The property has the untemplated base type, while C++ gets the typed model through name_model().
// The initial model is a child of the facade and is deleted with it; its initializer may call
// image_store() because the base class is constructed first. write_ replaces rows inside the
// current model, so the pointer stays and nameChanged is not emitted. After share_, write_ fills
// the shared model too, and the facade's own model stays allocated as its child. A null or already
// shown model is ignored.
#define KORVA_FACADE_MODEL(Row, name)                                                           \
  Q_PROPERTY(korva::desktop::models::RowModelBase* name READ name##_object NOTIFY               \
                 name##Changed)                                                                 \
 public:                                                                                        \
  ::korva::desktop::models::RowModel<::korva::desktop::models::Row>* name##_model() const {     \
    return name##_;                                                                             \
  }                                                                                             \
  ::korva::desktop::models::RowModelBase* name##_object() const { return name##_; }             \
  void write_##name(std::vector<::korva::desktop::models::Row> rows) {                          \
    name##_->set_rows(std::move(rows));                                                         \
  }                                                                                             \
  /* Shows `model` (owned elsewhere, outliving this facade) instead of its own. */              \
  void share_##name(::korva::desktop::models::RowModel<::korva::desktop::models::Row>* model) { \
    if (model == nullptr || model == name##_) return;                                           \
    name##_ = model;                                                                            \
    Q_EMIT name##Changed();                                                                     \
  }                                                                                             \
  Q_SIGNAL void name##Changed();                                                                \
                                                                                                \
 private:                                                                                       \
  ::korva::desktop::models::RowModel<::korva::desktop::models::Row>* name##_ =                  \
      new ::korva::desktop::models::RowModel<::korva::desktop::models::Row>(image_store(), this);

// Adds no storage or setter. It borrows the target's getter and signal, so the target must be a
// MODEL of the same table, and sharing another model there refreshes the alias too.
#define KORVA_FACADE_ALIAS(name, target) \
  Q_PROPERTY(korva::desktop::models::RowModelBase* name READ target##_object NOTIFY target##Changed)

// The params argument carries its own parentheses and is placed straight after the name:
// (navigate, (const QString& page)) becomes void navigate(const QString& page).
#define KORVA_FACADE_SIGNAL(name, params) \
 public:                                  \
  Q_SIGNAL void name params;

// The args list repeats the parameter names in parentheses so it can follow the handler as a call:
// (text) gives normalize_pairing_code_handler_(text). The handler runs synchronously and its
// result goes straight back to QML. Installing an empty function brings the zero answer back.
#define KORVA_FACADE_CALL(result, name, params, args, zero)                                \
 public:                                                                                   \
  Q_INVOKABLE result name params { return name##_handler_ ? name##_handler_ args : zero; } \
  void set_##name##_handler(std::function<result params> handler) {                        \
    name##_handler_ = std::move(handler);                                                  \
  }                                                                                        \
                                                                                           \
 private:                                                                                  \
  std::function<result params> name##_handler_;

// The members every facade class declares besides its table.
#define KORVA_FACADE_COMMON(Class)                                                         \
 public:                                                                                  \
  explicit Class(::korva::desktop::models::ImageStore* store, QObject* parent = nullptr); \
  /* The member table, in table order. */                                                 \
  static std::span<const ::korva::desktop::facades::FacadeMember> members();              \
  /* Writes a property or image member by name through its setter; false when */         \
  /* there is no such member. */                                                          \
  bool set_member(std::string_view member, const QVariant& value);

// Out-of-line parts of a facade generated from TABLE (in one .cpp).
#define KORVA_FACADE_INFO_PROP(type, name, dir, def) {#name, MemberKind::property, #type, #dir},
#define KORVA_FACADE_INFO_IMAGE(name, dir) {#name, MemberKind::image, "QImage", #dir},
#define KORVA_FACADE_INFO_MODEL(Row, name) {#name, MemberKind::model, #Row, ""},
// An alias is listed with kind model too, but its type text is the target's name: send_page_rows
// shows clipboard_image_rows where send_items shows SendItemRow.
#define KORVA_FACADE_INFO_ALIAS(name, target) {#name, MemberKind::model, #target, ""},
#define KORVA_FACADE_INFO_SIGNAL(name, params) {#name, MemberKind::callback, #params, ""},
// Only the result type is recorded; unlike for a signal, the parameter list is left out.
#define KORVA_FACADE_INFO_CALL(result, name, params, args, zero) \
  {#name, MemberKind::call, #result, ""},
// True means the name matched, not that the value converted: a QVariant that cannot become the
// type yields a default-constructed value, such as 0 for int, and that is written. The direction
// is not checked, so out properties can be set here as well.
#define KORVA_FACADE_WRITE_PROP(type, name, dir, def) \
  if (member == #name) {                              \
    write_##name(value.value<type>());                \
    return true;                                      \
  }
#define KORVA_FACADE_WRITE_IMAGE(name, dir) \
  if (member == #name) {                    \
    write_##name(value.value<QImage>());    \
    return true;                            \
  }
// Models, aliases and signals have two arguments and calls have five; a parenthesized parameter
// list counts as one. These expand to nothing, so set_member() returns false for those names.
#define KORVA_FACADE_IGNORE_2(a, b)
#define KORVA_FACADE_IGNORE_5(a, b, c, d, e)

// Use it inside korva::desktop::facades, since FacadeBase, FacadeMember and MemberKind are
// unqualified. The table is a function-local static, so the returned span stays valid after the
// call. set_member() becomes a chain of name comparisons in table order, ending in false when none
// matches.
#define KORVA_FACADE_DEFINE(Class, TABLE)                                                          \
  Class::Class(::korva::desktop::models::ImageStore* store, QObject* parent)                       \
      : FacadeBase(store, parent) {}                                                               \
  std::span<const FacadeMember> Class::members() {                                                 \
    static const FacadeMember table[] = {TABLE(KORVA_FACADE_INFO_PROP, KORVA_FACADE_INFO_IMAGE,    \
                                               KORVA_FACADE_INFO_MODEL, KORVA_FACADE_INFO_ALIAS,   \
                                               KORVA_FACADE_INFO_SIGNAL, KORVA_FACADE_INFO_CALL)}; \
    return table;                                                                                  \
  }                                                                                                \
  bool Class::set_member(std::string_view member, const QVariant& value) {                         \
    TABLE(KORVA_FACADE_WRITE_PROP, KORVA_FACADE_WRITE_IMAGE, KORVA_FACADE_IGNORE_2,                \
          KORVA_FACADE_IGNORE_2, KORVA_FACADE_IGNORE_2, KORVA_FACADE_IGNORE_5)                     \
    return false;                                                                                  \
  }
// clang-format on
