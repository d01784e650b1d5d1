#pragma once

#include "core/code.hpp"

namespace korva::room {

// Codes are normalised the same way wherever they are typed or stored.
using korva::normalize_code;

}  // namespace korva::room
