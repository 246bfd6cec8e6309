#pragma once

// A low layer that reaches up: the check must refuse it.
#include "high/High.h"
#include "low/LowToo.h"
