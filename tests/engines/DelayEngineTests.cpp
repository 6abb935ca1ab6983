#include "engines/DelayEngine.h"
#include <gtest/gtest.h>
TEST (DelayEngine, Placeholder) { EXPECT_TRUE (zevrin::DelayEngine::valid ({})); }
