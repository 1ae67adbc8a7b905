#pragma once
// Every model type decoded from the core's JSON.

#include "core/models_addon.h"
#include "core/models_events.h"
#include "core/models_library.h"
#include "core/models_meta.h"
#include "core/models_stream.h"
