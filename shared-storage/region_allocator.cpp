#include "region_allocator.h"
