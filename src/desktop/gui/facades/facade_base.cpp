/*
 * Keeps a plain, unowned pointer to the image store; null is allowed.
 */
#include "desktop/gui/facades/facade_base.hpp"

namespace korva::desktop::facades {

FacadeBase::FacadeBase(models::ImageStore* store, QObject* parent)
    : QObject(parent), store_(store) {}

}  // namespace korva::desktop::facades
