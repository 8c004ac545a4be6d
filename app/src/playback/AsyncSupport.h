#pragma once

// The time limit for awaited tasks lives in core/, where every layer can use it.
#include "core/TimeLimit.h"
