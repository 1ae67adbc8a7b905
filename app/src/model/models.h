#pragma once
// Every model type decoded from the core's JSON.

#include "model/models_addon.h"
#include "model/models_events.h"
#include "model/models_library.h"
#include "model/models_meta.h"
#include "model/models_stream.h"
