// Inputs larger than the memory the program may use, end to end.
#include <gtest/gtest.h>

#include "test_support.h"
