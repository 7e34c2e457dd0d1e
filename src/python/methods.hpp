// The method table of YX.
#pragma once

#include "python/py.hpp"

namespace rir::py {

// Built once from the method rows; lives as long as the process.
PyMethodDef* yx_method_defs();

}  // namespace rir::py
