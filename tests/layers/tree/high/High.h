#pragma once

// A high layer on the low one; an include of a folder that is not part of
// the tree (a library's own folder) is not the check's business.
#include "elsewhere/Thing.h"
#include "low/LowToo.h"

struct High {
};
