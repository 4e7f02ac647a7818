#include "tests/support/async.h"
