/*
 * An empty type for Low.h and high/High.h to include from the low layer.
 */
#pragma once

struct LowToo {
};
