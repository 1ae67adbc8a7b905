// Everything of the asynchronous runtime in one include.
#pragma once

#include "async/future.h"
#include "async/guard.h"
#include "async/lock.h"
#include "async/microtask.h"
#include "async/stream.h"
#include "async/timer.h"
#include "async/worker.h"
